// correction.cpp - the survey's instrument correction: reading the epochs, choosing one by time,
// and the power factors at the estimator's frequencies.
#include "correction.h"

#include <cmath>
#include <limits>

#include "psdcorr.h"

namespace survey {

namespace {

const char* source_name(ResponseKind k) {
    switch (k) {
        case ResponseKind::StationXml: return "StationXML";
        case ResponseKind::Resp: return "RESP";
        case ResponseKind::Table: return "pole-zero table";
        default: return "none";
    }
}

std::string power_units(const resp::Response& r) {
    switch (r.input.cls) {
        case resp::UnitClass::Displacement:
        case resp::UnitClass::Velocity:
        case resp::UnitClass::Acceleration: return "(m/s^2)^2/Hz";
        default: return "(" + (r.input.name.empty() ? std::string("input units") : resp::printable(r.input.name)) + ")^2/Hz";
    }
}

}  // namespace

bool load_responses(ResponseKind kind, const std::string& path, const ChannelId& channel,
                    ResponseSet& out, std::string& err) {
    ResponseSet set;
    set.kind = kind;
    set.file = path;
    if (kind == ResponseKind::None) {
        out = std::move(set);
        return true;
    }
    resp::ChannelCode code{channel.net, channel.sta, channel.loc, channel.cha};
    std::vector<resp::ChannelCode> held;
    std::string text;
    bool ok = false;
    switch (kind) {
        case ResponseKind::StationXml:
            ok = resp::load_file(path.c_str(), resp::kMaxStationXmlBytes, "StationXML document", text, err) &&
                 resp::read_stationxml(text, path, &code, set.epochs, err, &held);
            break;
        case ResponseKind::Resp:
            ok = resp::load_file(path.c_str(), resp::kMaxRespBytes, "RESP file", text, err) &&
                 resp::read_resp(text, path, &code, set.epochs, err, &held);
            break;
        default:
            ok = resp::load_file(path.c_str(), resp::kMaxTableBytes, "pole-zero table", text, err) &&
                 resp::read_table(text, path, set.epochs, err);
            break;
    }
    if (!ok) return false;
    if (set.epochs.empty()) {
        err = path + ": no response of channel " + channel_text(channel) +
              (held.empty() ? std::string(" (it holds none)") : " (it holds " + resp::list_channels(held) + ")");
        return false;
    }
    set.cal.resize(set.epochs.size());
    for (std::size_t i = 0; i < set.epochs.size(); ++i)
        if (!resp::calibrate(set.epochs[i], resp::Stages::All, set.cal[i], err)) return false;
    out = std::move(set);
    return true;
}

int epoch_at(const ResponseSet& set, Time t) {
    int best = -1;
    for (std::size_t i = 0; i < set.epochs.size(); ++i) {
        const resp::Response& r = set.epochs[i];
        if (r.start <= t && t < r.end && (best < 0 || r.start >= set.epochs[best].start)) best = static_cast<int>(i);
    }
    return best;
}

std::string epoch_key(const ResponseSet& set, int index) {
    if (index < 0 || set.kind == ResponseKind::None) return "";
    const resp::Response& r = set.epochs[index];
    std::string who = set.kind == ResponseKind::Table ? std::string("epoch ") + std::to_string(index + 1)
                                                      : r.channel.text();
    return std::string(source_name(set.kind)) + " " + who + " " + resp::time_text(r.start);
}

void correction_for(const ResponseSet& set, int index, const std::vector<double>& freqs, Correction& out) {
    out.factor.assign(freqs.size(), 1.0);
    out.cutoff = 0;
    out.units = "counts^2/Hz";
    if (index < 0 || set.kind == ResponseKind::None) return;
    const resp::Response& r = set.epochs[index];
    const resp::Calibration& c = set.cal[index];
    const int units = psdcorr::unitcode(r.input.cls);
    out.units = power_units(r);
    out.cutoff = c.cutoff;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double f = freqs[i];
        const double a = std::abs(resp::response(r, c, f)) / r.input.per_si;
        const double r2 = a * a;
        out.factor[i] = std::isfinite(r2) && r2 > 0 ? psdcorr::corrpow(1.0, r2, units, f)
                                                     : std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace survey
