// sources.cpp - reading an input file whole within its size limit, the pole-zero table as a
// response, and the choice of an epoch by time.
#include "response.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace resp {

// Gets file bytes into memory under a size cap, turns pole-zero table epochs into the common
// Response form, and picks one epoch out of many by time. Table text goes through read_table,
// which converts each parsed epoch with from_table_epoch; choose_epoch then works on the resulting
// vector and returns an index into it, so the vector must not be reordered in between. The last
// two functions keep and print lists of distinct channel codes. Nothing here holds state between
// calls.
bool load_file(const char* path, std::size_t limit, const char* kind, std::string& text,
               std::string& err) {
    text.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        err = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so the size belongs to the very file that
    // will be read.
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > limit) {
        std::fclose(f);
        err = std::string(path) + " is larger than " + std::to_string(limit >> 20) +
              " MiB, more than any " + kind + " holds";
        return false;
    }
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    std::size_t n;
    bool big = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // A pipe or a device has no size to check beforehand.
        if (text.size() + n > limit) {
            big = true;
            break;
        }
        text.append(buf, n);
    }
    // A directory opens on Linux but fails on the first read.
    bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno and so spoil the reason given in the message.
    int e = errno;
    std::fclose(f);
    if (big) {
        text.clear();
        err = std::string(path) + " is larger than " + std::to_string(limit >> 20) +
              " MiB, more than any " + kind + " holds";
        return false;
    }
    if (bad) {
        err = std::string("cannot read ") + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

namespace {

// Splits a date packed as YYYYMMDD: 20240315 gives 2024, then 202403 % 100 = 3, then 15. The
// result is that day's first microsecond.
Time day_start(long long code) {
    return days_from_civil(static_cast<int>(code / 10000), static_cast<int>(code / 100 % 100),
                           static_cast<int>(code % 100)) *
           kDay;
}

}  // namespace

Response from_table_epoch(const formats::PoleZeroEpoch& e, std::string_view name) {
    static const char* const units[] = {"M", "M/S", "M/S**2"};
    Response r;
    r.source = "pole-zero table";
    r.file = std::string(name);
    r.start = day_start(e.bdate);
    // Epoch ends are exclusive, so one day is added to keep the whole of the end day inside.
    r.end = day_start(e.edate) + kDay;
    Stage s;
    s.number = 1;
    s.type = StageType::PolesZeros;
    s.transfer = Transfer::LaplaceRad;
    // A units code outside 0 to 2 is read as 0, displacement in M, which also keeps the index
    // within the array.
    s.input_units = units[e.units >= 0 && e.units <= 2 ? e.units : 0];
    s.a0 = e.nf;
    s.a0_freq = e.fnf;
    for (int k = 0; k < e.nz; ++k) s.zeros.emplace_back(e.zeror[k], e.zeroi[k]);
    for (int k = 0; k < e.np; ++k) s.poles.emplace_back(e.poler[k], e.polei[k]);
    r.stages.push_back(s);
    r.has_sensitivity = true;
    r.sensitivity = e.ds;
    r.sensitivity_freq = e.fds;
    r.input = classify_units(s.input_units);
    return r;
}

bool read_table(std::string_view text, std::string_view name, std::vector<Response>& epochs,
                std::string& err) {
    epochs.clear();
    std::vector<formats::PoleZeroEpoch> t;
    if (!formats::read_pole_zero_table(text, name, t, err)) return false;
    for (const auto& e : t) epochs.push_back(from_table_epoch(e, name));
    return true;
}

int choose_epoch(const std::vector<Response>& epochs, const When& when, int& ncover) {
    ncover = 0;
    int best = -1;
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        const Response& e = epochs[i];
        bool covers = true;
        if (when.given) {
            Time t1 = when.day ? when.t0 + kDay : when.t0;
            // Both intervals are half-open: an epoch ending exactly at the day's midnight does not
            // overlap it, nor does one starting at the next midnight.
            covers = when.day ? (e.start < t1 && e.end > when.t0)
                              : (e.start <= when.t0 && when.t0 < e.end);
            if (covers) ++ncover;
        }
        // With >=, the later entry wins when two epochs start at the same time. Without a time
        // asked every epoch competes, yet ncover stays 0.
        if (covers && (best < 0 || e.start >= epochs[static_cast<std::size_t>(best)].start))
            best = static_cast<int>(i);
    }
    return best;
}

std::string list_channels(const std::vector<ChannelCode>& codes, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < codes.size() && i < most; ++i)
        out += (i ? ", " : "") + codes[i].text();
    // With 12 codes and most = 10, ten are written, then "and 2 more".
    if (codes.size() > most) out += " and " + std::to_string(codes.size() - most) + " more";
    return out;
}

// A linear scan that keeps the first spelling met: a later code differing only in letter case is
// dropped.
void add_channel(std::vector<ChannelCode>& codes, const ChannelCode& c) {
    for (const ChannelCode& k : codes)
        if (same_channel(k, c)) return;
    codes.push_back(c);
}

}  // namespace resp
