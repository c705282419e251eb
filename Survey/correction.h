// correction.h - the instrument correction of the survey: a channel's response epochs read once,
// the epoch of each window chosen by time, and the power factors that turn a raw estimate in counts
// into ground acceleration (or the response's own input units) at each frequency.
#pragma once

#include <string>
#include <vector>

#include "response.h"
#include "survey_input.h"

namespace survey {

enum class ResponseKind { None, StationXml, Resp, Table };

// The epochs of one channel's response with what is computed once per epoch.
struct ResponseSet {
    ResponseKind kind = ResponseKind::None;
    std::string file;
    std::vector<resp::Response> epochs;
    std::vector<resp::Calibration> cal;  // entry i for epochs[i], every stage taken
};

// load_responses: reads the channel's epochs from a StationXML document, a RESP file or a
// pole-zero table (a table names no channel: all its epochs are taken), and calibrates each.
//   kind, path (in) the source;  channel (in) the channel;  out (out) the epochs.
//   err (out) one line naming the file when the call returns false: the file cannot be read or is
//             malformed, holds no epoch of the channel (naming the channels it holds), or an epoch
//             cannot be calibrated.
bool load_responses(ResponseKind kind, const std::string& path, const ChannelId& channel,
                    ResponseSet& out, std::string& err);

// epoch_at: the index of the epoch in force at time t (start <= t < end; of several, the one
// that starts last), or -1.
int epoch_at(const ResponseSet& set, Time t);

// epoch_key: what identifies an epoch in the store: its source kind, channel and start, such as
// "StationXML IU.ULN.00.LH1 2014-10-29T00:00:00"; empty without a response.
std::string epoch_key(const ResponseSet& set, int index);

// The power factors of one epoch at the frequencies of one section length.
struct Correction {
    std::vector<double> factor;  // multiplies a raw estimate (counts^2/Hz) at frequency i
    double cutoff = 0;           // Hz above which the digital stages have taken the signal; 0: none
    std::string units;           // of the corrected power, such as "(m/s^2)^2/Hz"
};

// correction_for: the factors accfactor(f) / |R(f)|^2, R in counts per SI unit of the input, at
// freqs[i]; ground motion ends as acceleration, other input units stay as they are.  A frequency
// where the response is zero or not finite gets a NaN factor.  index -1 gives factors of 1 and
// "counts^2/Hz".
void correction_for(const ResponseSet& set, int index, const std::vector<double>& freqs, Correction& out);

}  // namespace survey
