// correction.h - the instrument correction of the survey: a response file read once for the epochs
// of any of its channels, the epoch of each window chosen by time, each epoch's digest, and the
// power factors that turn a raw estimate in counts into ground acceleration, pascal for pressure
// (or the response's own input units) at each frequency.
#pragma once

#include <string>
#include <unordered_map>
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
    std::vector<std::string> digests;    // entry i for epochs[i]: resp::digest
    // What the operator should know of these epochs, one whole message line each, without the
    // program's prefix, in this order: an A0 derived (once per stage and epoch), stage gains more
    // than 5 % from the stated sensitivity (once per epoch), epochs of the channel that overlap or
    // start together (each epoch named once).  The run says them once.
    std::vector<std::string> notes;
};

// ResponseSource: a response file read once, for the epochs of any of its channels.
class ResponseSource {
public:
    // load: reads the file (kind as ResponseKind; None: no response, every channel gets an empty
    // set).  A StationXML document is read block by block (resp::read_stationxml_file), RESP files
    // and tables whole within their limits.
    //   kind, path (in) the source.
    //   err  (out) one line naming the file when the call returns false: the file cannot be read, or
    //              it is malformed as a whole.  A fault of one channel's epochs does not fail the
    //              load: set_for reports it for that channel.
    //   only (in)  when not null, only this channel's epochs are kept (and a fault of them fails the
    //              load): the reading of a survey run, which needs one channel; set_for then answers
    //              for it alone.
    bool load(ResponseKind kind, const std::string& path, std::string& err,
              const ChannelId* only = nullptr);
    // set_for: the channel's epochs, calibrated, with digests and notes, as load_responses gives them;
    // false (err as load_responses writes it) when the file holds no epoch of the channel or one cannot
    // be calibrated.  A pole-zero table names no channel: its epochs serve every channel.
    //   channel (in);  out (out) replaced on success, untouched on failure.
    // Each call finds the channel's epochs in a hash table: calls for all the channels of a file
    // take time linear in the number of its epochs.
    bool set_for(const ChannelId& channel, ResponseSet& out, std::string& err) const;
    ResponseKind kind() const { return kind_; }
    const std::string& file() const { return file_; }

private:
    ResponseKind kind_ = ResponseKind::None;
    std::string file_;
    std::vector<resp::Response> epochs_;  // in file order
    std::unordered_map<std::string, std::vector<std::size_t>> by_channel_;  // resp::channel_key
    std::unordered_map<std::string, std::string> refused_;                  // resp::channel_key
    std::vector<resp::ChannelCode> held_;  // every channel named (read for one: only when it lacks it)
    std::string only_;                     // the channel read for alone (resp::channel_key), or ""
};

// load_responses: reads the channel's epochs from a StationXML document, a RESP file or a
// pole-zero table (a table names no channel: all its epochs are taken), and calibrates each
// (ResponseSource::load for the channel alone, then set_for).
//   kind, path (in) the source;  channel (in) the channel;  out (out) the epochs, their
//             calibrations, digests and notes.
//   err (out) one line naming the file when the call returns false: the file cannot be read or is
//             malformed, holds no epoch of the channel (naming the channels it holds), or an epoch
//             cannot be calibrated.
bool load_responses(ResponseKind kind, const std::string& path, const ChannelId& channel,
                    ResponseSet& out, std::string& err);

// epoch_at: the index of the epoch in force at time t (start <= t < end; of several, the one
// that starts last, and of those the last in the file), or -1.
int epoch_at(const ResponseSet& set, Time t);

// epoch_key: what identifies an epoch in the store: its source kind, channel and start, such as
// "StationXML IU.ULN.00.LH1 2014-10-29T00:00:00"; empty without a response.
std::string epoch_key(const ResponseSet& set, int index);

// epoch_digest: the digest of epoch `index` (resp::digest: 16 hexadecimal digits of every
// parameter the correction takes); "" for index -1 or without a response.
std::string epoch_digest(const ResponseSet& set, int index);

// The power factors of one epoch at the frequencies of one section length.
struct Correction {
    std::vector<double> factor;  // multiplies a raw estimate (counts^2/Hz) at frequency i
    double cutoff = 0;           // Hz above which the digital stages have taken the signal; 0: none
    std::string units;           // of the corrected power: "(m/s^2)^2/Hz", "Pa^2/Hz", "(V)^2/Hz"
};

// correction_for: the factors accfactor(f) / |R(f)|^2, R in counts per SI unit of the input, at
// freqs[i]; ground motion ends as acceleration, pressure in pascal ("Pa^2/Hz"), other input units
// stay as they are ("(NAME)^2/Hz").  A frequency where the response is zero or not finite gets a
// NaN factor.  index -1 gives factors of 1 and "counts^2/Hz".
void correction_for(const ResponseSet& set, int index, const std::vector<double>& freqs, Correction& out);

}  // namespace survey
