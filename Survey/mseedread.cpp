// mseedread.cpp - miniSEED 2 files read through libmseed 2: channel names, the record scanner
// that names corrupt records by byte offset and resumes after them, file ordering and the
// streaming read of one channel.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <algorithm>

#include <libmseed.h>

#include "sac_input.h"
#include "survey_input.h"

namespace survey {

namespace {

constexpr std::size_t kFieldMax = 10;  // libmseed's longest network, station, location, channel

// libmseed's own messages (a failed decoding says why) are kept for the note of the record at
// fault instead of going to standard error on their own.
std::string& libmseed_said() {
    static std::string text;
    return text;
}
void keep_libmseed_message(char* m) {
    std::string& t = libmseed_said();
    if (!t.empty()) t += "; ";
    t += m;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
}
void capture_libmseed_messages() {
    ms_loginit(keep_libmseed_message, nullptr, keep_libmseed_message, nullptr);
    libmseed_said().clear();
}
std::string take_libmseed_message() {
    std::string t = std::move(libmseed_said());
    libmseed_said().clear();
    return t;
}

bool valid_field(std::string_view f) {
    return f.size() <= kFieldMax && f.find_first_of(" \t\r\n") == std::string_view::npos;
}

// Steim frames open with the first sample (X0) and the last (Xn) as the encoder wrote them, in the
// data's word order: samples that do not start on X0 and end on Xn were decoded from damaged frames.
bool steim_intact(const MSRecord& m) {
    if ((m.encoding != DE_STEIM1 && m.encoding != DE_STEIM2) || m.sampletype != 'i' || m.numsamples <= 0)
        return true;
    const std::size_t off = m.fsdh->data_offset;
    if (off + 12 > static_cast<std::size_t>(m.reclen)) return false;
    const bool big = (m.Blkt1000 ? m.Blkt1000->byteorder : m.byteorder) != 0;
    auto word = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(m.record) + at;
        std::uint32_t v = big ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                              : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
        return static_cast<std::int32_t>(v);
    };
    const auto* x = static_cast<const std::int32_t*>(m.datasamples);
    return x[0] == word(off + 4) && x[m.numsamples - 1] == word(off + 8);
}

// Reads one file's records in order through a buffer of at most one largest record.
class RecordScanner {
public:
    // decode (in) false: headers only (the samples are left undecoded, as a plan's scan needs).
    explicit RecordScanner(const std::string& path, bool decode = true)
        : path_(path), f_(std::fopen(path.c_str(), "rb")), dataflag_(decode ? 1 : 0) {}
    ~RecordScanner() {
        if (f_) std::fclose(f_);
        if (msr_) msr_free(&msr_);
    }
    RecordScanner(const RecordScanner&) = delete;
    RecordScanner& operator=(const RecordScanner&) = delete;

    bool opened() const { return f_ != nullptr; }
    // Bytes of the file consumed so far.
    std::int64_t consumed() const { return base_ + static_cast<std::int64_t>(pos_); }

    // next: the next record with its samples decoded, or nullptr at the end of the file.  A record
    // that cannot be read adds a note naming the file and its byte offset; reading resumes at the
    // next 128-byte boundary where a record parses.
    MSRecord* next(ReadReport& report) {
        bool resyncing = false;
        for (;;) {
            std::size_t avail = len_ - pos_;
            if (avail == 0) {
                if (!refill()) return nullptr;
                continue;
            }
            const std::int64_t offset = base_ + static_cast<std::int64_t>(pos_);
            char* rec = buf_.data() + pos_;
            const int n = static_cast<int>(avail);
            libmseed_said().clear();
            int rc = msr_parse(rec, n, &msr_, -1, dataflag_, 0);
            if (rc > 0 && !eof_) {  // more bytes needed
                if (refill()) continue;
            }
            if (rc > 0 && eof_ && ms_detect(rec, n) == 0) {
                // A last record without blockette 1000: its length is what is left, in whole
                // powers of two.
                int len = MINRECLEN;
                while (len * 2 <= n) len *= 2;
                if (n >= MINRECLEN) rc = msr_parse(rec, n, &msr_, len, dataflag_, 0);
            }
            const bool parsed = rc == 0 && msr_ && msr_->reclen > 0 && static_cast<std::size_t>(msr_->reclen) <= avail;
            if (parsed && !steim_intact(*msr_)) {
                rc = -1;
                keep_libmseed_message(const_cast<char*>("Steim frames do not end on the last sample they state"));
            } else if (parsed) {
                pos_ += static_cast<std::size_t>(msr_->reclen);
                std::string said = take_libmseed_message();
                if (!said.empty())
                    report.notes.push_back(path_ + ": record at byte " + std::to_string(offset) + ": " + said);
                return msr_;
            }
            if (!resyncing) {
                std::string said = take_libmseed_message();
                std::string why = parsed ? "damaged data" : rc > 0 ? "truncated record" : "not a readable miniSEED record";
                if (!said.empty()) why += " (" + said + ")";
                report.notes.push_back(path_ + ": corrupt record at byte " + std::to_string(offset) + ": " +
                                       why + "; skipped");
                report.corrupt = true;
                resyncing = true;
            }
            // A record whose header was read is skipped whole; otherwise the next boundary is sought.
            pos_ += std::min<std::size_t>(parsed ? static_cast<std::size_t>(msr_->reclen) : MINRECLEN, avail);
        }
    }

private:
    // Moves the unread bytes to the front and reads more; false when nothing more came.
    bool refill() {
        if (eof_ || !f_) {
            eof_ = true;
            return false;
        }
        if (buf_.empty()) buf_.resize(MAXRECLEN);
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        base_ += static_cast<std::int64_t>(pos_);
        len_ -= pos_;
        pos_ = 0;
        std::size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
        len_ += got;
        if (len_ < buf_.size()) eof_ = true;
        return got > 0;
    }

    std::string path_;
    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0;
    std::int64_t base_ = 0;  // byte offset in the file of buf_[0]
    bool eof_ = false;
    flag dataflag_;
    MSRecord* msr_ = nullptr;
};

bool is_channel(const MSRecord& m, const ChannelId& id) {
    return id.net == m.network && id.sta == m.station && id.loc == m.location && id.cha == m.channel;
}

// The record's samples in double precision; false for text records.
bool samples_of(const MSRecord& m, std::vector<double>& out) {
    const auto n = static_cast<std::size_t>(m.numsamples > 0 ? m.numsamples : 0);
    out.resize(n);
    switch (m.sampletype) {
        case 'i': {
            const auto* s = static_cast<const std::int32_t*>(m.datasamples);
            for (std::size_t k = 0; k < n; ++k) out[k] = s[k];
            return true;
        }
        case 'f': {
            const auto* s = static_cast<const float*>(m.datasamples);
            for (std::size_t k = 0; k < n; ++k) out[k] = s[k];
            return true;
        }
        case 'd': {
            const auto* s = static_cast<const double*>(m.datasamples);
            std::copy(s, s + n, out.begin());
            return true;
        }
        default:
            out.clear();
            return n == 0;
    }
}

// A SAC file rather than miniSEED: its first bytes are no miniSEED header and its header version
// reads as SAC's.
bool sac_not_mseed(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[MINRECLEN];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n >= 48 && ms_detect(head, static_cast<int>(n)) >= 0) return false;
    return is_sac_file(path);
}

// A SAC file read whole; one the reader refuses is a note and marks the read corrupt.
bool read_sac_noted(const std::string& path, SacBlock& b, ReadReport& report) {
    std::string err;
    if (read_sac(path, b, err)) return true;
    report.notes.push_back(err);
    report.corrupt = true;
    return false;
}

// A file the scanner cannot open is a note and marks the read corrupt.
bool opened_noted(const RecordScanner& scan, const std::string& path, ReadReport& report) {
    if (scan.opened()) return true;
    report.notes.push_back(path + ": cannot open: " + std::strerror(errno));
    report.corrupt = true;
    return false;
}

}  // namespace

bool parse_channel(std::string_view text, ChannelId& id, std::string& err) {
    std::string f[4];
    std::size_t k = 0, at = 0;
    for (; k < 4; ++k) {
        std::size_t dot = text.find('.', at);
        if (k == 3) {
            if (dot != std::string_view::npos) break;
            f[k] = std::string(text.substr(at));
            break;
        }
        if (dot == std::string_view::npos) break;
        f[k] = std::string(text.substr(at, dot - at));
        at = dot + 1;
    }
    bool good = k == 3 && !f[0].empty() && !f[1].empty() && !f[3].empty();
    for (const std::string& s : f) good = good && valid_field(s);
    if (!good) {
        err = "channel \"" + std::string(text) +
              "\" is not NET.STA.LOC.CHA (an empty location is written NET.STA..CHA)";
        return false;
    }
    id = {f[0], f[1], f[2], f[3]};
    return true;
}

std::string channel_text(const ChannelId& id) { return id.net + "." + id.sta + "." + id.loc + "." + id.cha; }

std::string time_text(Time t) {
    char s[40];
    ms_hptime2isotimestr(t, s, 1);
    return s;
}

std::vector<std::string> order_files(const std::vector<std::string>& files) {
    capture_libmseed_messages();
    constexpr Time kNone = INT64_MAX;
    std::vector<Time> first(files.size(), kNone);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (sac_not_mseed(files[i])) {
            SacBlock b;
            std::string ignored;
            if (read_sac(files[i], b, ignored)) first[i] = b.start;
            continue;
        }
        RecordScanner scan(files[i]);
        ReadReport ignored;  // read_channel names these records when it reaches them
        if (!scan.opened()) continue;
        if (MSRecord* m = scan.next(ignored)) first[i] = m->starttime;
    }
    std::vector<std::size_t> idx(files.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    std::vector<std::string> out;
    for (std::size_t i : idx) out.push_back(files[i]);
    return out;
}

bool read_channel(const std::vector<std::string>& files, const ChannelId& channel, SegmentSink& sink,
                  ReadReport& report, const ReadProgress& progress) {
    capture_libmseed_messages();
    SegmentAssembler assembler(sink);
    std::vector<double> values;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        if (progress) progress(i, 0);
        if (sac_not_mseed(path)) {
            SacBlock b;
            if (read_sac_noted(path, b, report) && b.channel == channel) {
                ++report.records;
                if (assembler.add(b.start, b.rate, b.samples) == Joined::repeat) ++report.repeats;
            }
            continue;
        }
        RecordScanner scan(path);
        if (!opened_noted(scan, path, report)) continue;
        while (MSRecord* m = scan.next(report)) {
            if (progress) progress(i, scan.consumed());
            if (!is_channel(*m, channel)) continue;
            if (!samples_of(*m, values)) {
                report.notes.push_back(path + ": a record of text samples at " + time_text(m->starttime) +
                                       " skipped");
                continue;
            }
            ++report.records;
            // libmseed's start time already carries the header's time correction unless the
            // header's activity flags say it was applied before the record was written.
            if (assembler.add(m->starttime, m->samprate, values) == Joined::repeat) ++report.repeats;
        }
    }
    assembler.finish();
    if (report.records == 0) {
        report.ok = false;
        report.failure = "no record of channel " + channel_text(channel) + " in " + std::to_string(files.size()) +
                         (files.size() == 1 ? " file" : " files");
    }
    return report.ok;
}

bool scan_records(const std::string& path, const RecordSeen& seen, ReadReport& report) {
    capture_libmseed_messages();
    if (sac_not_mseed(path)) {
        SacBlock b;
        if (!read_sac_noted(path, b, report)) return false;
        ++report.records;
        if (!b.samples.empty() && b.rate > 0)
            seen(b.channel, b.start, b.rate, static_cast<std::int64_t>(b.samples.size()));
        return true;
    }
    RecordScanner scan(path, false);
    if (!opened_noted(scan, path, report)) return false;
    while (MSRecord* m = scan.next(report)) {
        ++report.records;
        if (m->samplecnt <= 0 || !(m->samprate > 0) || !std::isfinite(m->samprate)) continue;
        seen(ChannelId{m->network, m->station, m->location, m->channel}, m->starttime, m->samprate,
             static_cast<std::int64_t>(m->samplecnt));
    }
    return true;
}

}  // namespace survey
