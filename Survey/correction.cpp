// correction.cpp - the survey's instrument correction: a response file read once for its channels,
// each channel's epochs calibrated with their digests and notes, an epoch chosen by time, and the
// power factors at the estimator's frequencies.
#include "correction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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
    if (resp::is_ground_motion(r.input.cls)) return "(m/s^2)^2/Hz";
    if (r.input.cls == resp::UnitClass::Pressure) return "Pa^2/Hz";
    return "(" + (r.input.name.empty() ? std::string("input units") : resp::printable(r.input.name)) + ")^2/Hz";
}

resp::ChannelCode code_of(const ChannelId& c) { return resp::ChannelCode{c.net, c.sta, c.loc, c.cha}; }

// The file and channel of an epoch, and the epoch with its line, for the notes.
std::string owner(const resp::Response& r) {
    return r.channel.cha.empty() ? r.file : r.file + ", " + r.channel.text();
}
std::string span(const resp::Response& r) {
    std::string s = resp::time_text(r.start) + " to " + resp::time_text(r.end);
    if (r.line > 0) s += " (line " + std::to_string(r.line) + ")";
    return s;
}

// Epochs that overlap or start together: with the epochs in order of start (and of the file), each
// one that begins before the latest end so far is named once, beside the epoch holding that end.
void overlap_notes(const std::vector<resp::Response>& e, std::vector<std::string>& notes) {
    std::vector<std::size_t> order(e.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return e[a].start < e[b].start; });
    std::size_t reach = 0;  // the epoch that ends last among those before
    for (std::size_t k = 0; k < order.size(); ++k) {
        const resp::Response& b = e[order[k]];
        if (k > 0 && b.start < e[order[reach]].end) {
            const resp::Response& a = e[order[reach]];
            if (a.start == b.start)
                notes.push_back(owner(b) + ": two epochs start at " + resp::time_text(b.start) + ", " + span(a) +
                                " and " + span(b) + "; where both cover a window, the one later in the file is used");
            else
                notes.push_back(owner(b) + ": the epochs " + span(a) + " and " + span(b) +
                                " overlap; where both cover a window, the one that starts later is used");
        }
        if (k == 0 || b.end > e[order[reach]].end) reach = k;
    }
}

}  // namespace

bool ResponseSource::load(ResponseKind kind, const std::string& path, std::string& err, const ChannelId* only) {
    *this = ResponseSource();
    kind_ = kind;
    file_ = path;
    if (kind == ResponseKind::None) return true;
    const resp::ChannelCode code = only ? code_of(*only) : resp::ChannelCode{};
    const resp::ChannelCode* filter = only ? &code : nullptr;
    std::vector<resp::Refusal> refused;
    std::vector<resp::Refusal>* refusals = only ? nullptr : &refused;
    // For one channel, the list of the channels the file holds (a few hundred bytes each: a tenth
    // of a big document) is made only when the message that names them is needed, by a second
    // reading.
    std::string text;
    auto read = [&](std::vector<resp::ChannelCode>* held) {
        if (kind == ResponseKind::StationXml) return resp::read_stationxml_file(path, filter, epochs_, err, held, refusals);
        return resp::read_resp(text, path, filter, epochs_, err, held, refusals);
    };
    bool ok = false;
    switch (kind) {
        case ResponseKind::StationXml:
        case ResponseKind::Resp:
            ok = (kind == ResponseKind::StationXml ||
                  resp::load_file(path.c_str(), resp::kMaxRespBytes, "RESP file", text, err)) &&
                 read(only ? nullptr : &held_);
            if (ok && only && epochs_.empty()) ok = read(&held_);
            break;
        default:
            ok = resp::load_file(path.c_str(), resp::kMaxTableBytes, "pole-zero table", text, err) &&
                 resp::read_table(text, path, epochs_, err);
            break;
    }
    if (!ok) {
        *this = ResponseSource();
        return false;
    }
    if (only) only_ = resp::channel_key(code);
    for (resp::Refusal& r : refused) refused_.emplace(resp::channel_key(r.channel), std::move(r.err));
    if (kind != ResponseKind::Table)
        for (std::size_t i = 0; i < epochs_.size(); ++i) by_channel_[resp::channel_key(epochs_[i].channel)].push_back(i);
    return true;
}

bool ResponseSource::set_for(const ChannelId& channel, ResponseSet& out, std::string& err) const {
    ResponseSet set;
    set.kind = kind_;
    set.file = file_;
    if (kind_ == ResponseKind::None) {
        out = std::move(set);
        return true;
    }
    if (kind_ == ResponseKind::Table) {
        set.epochs = epochs_;
    } else {
        const std::string key = resp::channel_key(code_of(channel));
        if (!only_.empty() && key != only_) {
            err = file_ + ": read for one channel, not for " + channel_text(channel);
            return false;
        }
        if (auto r = refused_.find(key); r != refused_.end()) {
            err = r->second;
            return false;
        }
        if (auto it = by_channel_.find(key); it != by_channel_.end())
            for (std::size_t i : it->second) set.epochs.push_back(epochs_[i]);
    }
    if (set.epochs.empty()) {
        err = file_ + ": no response of channel " + channel_text(channel) +
              (held_.empty() ? std::string(" (it holds none)") : " (it holds " + resp::list_channels(held_) + ")");
        return false;
    }
    set.cal.resize(set.epochs.size());
    for (std::size_t i = 0; i < set.epochs.size(); ++i) {
        if (!resp::calibrate(set.epochs[i], resp::Stages::All, set.cal[i], err)) return false;
        set.digests.push_back(resp::digest(set.epochs[i]));
    }
    for (const resp::Response& r : set.epochs)
        for (const resp::Stage& s : r.stages)
            if (s.a0_derived) set.notes.push_back(resp::describe_epoch(r) + ": " + resp::a0_note(s));
    for (std::size_t i = 0; i < set.epochs.size(); ++i)
        if (!resp::gains_agree(set.cal[i]))
            set.notes.push_back(resp::describe_epoch(set.epochs[i]) + ": " + resp::gains_note(set.epochs[i], set.cal[i]));
    overlap_notes(set.epochs, set.notes);
    out = std::move(set);
    return true;
}

bool load_responses(ResponseKind kind, const std::string& path, const ChannelId& channel,
                    ResponseSet& out, std::string& err) {
    ResponseSource source;
    return source.load(kind, path, err, &channel) && source.set_for(channel, out, err);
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

std::string epoch_digest(const ResponseSet& set, int index) {
    if (index < 0 || set.kind == ResponseKind::None || static_cast<std::size_t>(index) >= set.epochs.size())
        return "";
    // A set made by hand may lack its digests.
    const std::size_t i = static_cast<std::size_t>(index);
    return i < set.digests.size() ? set.digests[i] : resp::digest(set.epochs[i]);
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
        // Counts per SI unit of the input: per m/s rather than per nm/s, per Pa rather than per hPa.
        const double a = std::abs(resp::response(r, c, f)) / r.input.per_si;
        const double r2 = a * a;
        out.factor[i] = std::isfinite(r2) && r2 > 0 ? psdcorr::corrpow(1.0, r2, units, f)
                                                     : std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace survey
