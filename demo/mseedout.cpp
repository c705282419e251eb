// mseedout.cpp - writes one channel's samples as miniSEED 2 records through libmseed 2, as they
// arrive, in Steim-1/2, 32-bit integers or 32/64-bit floats.
#include "noisesim.h"

#include <libmseed.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace noisesim {

namespace {

// Ties an encoding to its name on the command line and its code in libmseed. A new encoding needs
// a row here and a look at the switches in record_capacity(), pack() and write(), whose default
// branch stores integers.
struct EncodingName {
    Encoding e;
    const char* name;
    int code;
};
constexpr EncodingName kEncodings[] = {
    {Encoding::Steim1, "steim1", DE_STEIM1},   {Encoding::Steim2, "steim2", DE_STEIM2},
    {Encoding::Int32, "int32", DE_INT32},      {Encoding::Float32, "float32", DE_FLOAT32},
    {Encoding::Float64, "float64", DE_FLOAT64},
};

const EncodingName& entry(Encoding e) {
    for (const EncodingName& n : kEncodings)
        if (n.e == e) return n;
    // Falls back to Steim-2, the second row, so the order of the table matters.
    return kEncodings[1];
}

// The most samples a record of `reclen` bytes can hold: Steim-2 packs up to seven per word.
long record_capacity(const MseedFormat& f) {
    // The header is not taken off, so the result is an upper bound: 4096 bytes are 1024 words, or
    // 7168 samples in Steim-2. write() relies on it never being too small.
    long words = f.reclen / 4;
    switch (f.encoding) {
        case Encoding::Steim1: return 4 * words;
        case Encoding::Steim2: return 7 * words;
        case Encoding::Int32:
        case Encoding::Float32: return words;
        case Encoding::Float64: return words / 2;
    }
    return words;
}

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and clamps what does not fit. The first
// test is written as a negation because a comparison with NaN is false.
std::int32_t rounded_count(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    if (!(v > lo)) return std::numeric_limits<std::int32_t>::min();  // NaN too
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::llround(v));
}

// What write_record() needs to know. The callback returns nothing to libmseed, so a failed write
// is kept in the flag, which pack() reads afterwards. The file is only borrowed.
struct Sink {
    std::FILE* f;
    bool failed;
};

void write_record(char* rec, int len, void* data) {
    Sink* s = static_cast<Sink*>(data);
    if (std::fwrite(rec, 1, static_cast<std::size_t>(len), s->f) != static_cast<std::size_t>(len))
        s->failed = true;
}

// dst needs room for 11 bytes: longer codes are cut to 10 characters, and memcpy adds no
// terminator.
void copy_code(char* dst, const std::string& src) {
    std::size_t n = src.size() < 10 ? src.size() : 10;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

bool parse_encoding(std::string_view s, Encoding& e) {
    for (const EncodingName& n : kEncodings) {
        if (s == n.name) {
            e = n.e;
            return true;
        }
    }
    return false;
}

const char* encoding_name(Encoding e) { return entry(e).name; }

bool valid_record_length(long bytes) {
    // A power of two has a single bit set: 4096 & 4095 is 0, 5000 & 4999 is not. The lower limit
    // already keeps out 0 and negative numbers.
    return bytes >= 256 && bytes <= MAXRECLEN && (bytes & (bytes - 1)) == 0;
}

MseedWriter::MseedWriter(const Station& st, double sps, MseedFormat fmt)
    : st_(st), sps_(sps), fmt_(fmt) {}

// Closes the file without packing, so samples still held are lost unless close() was called.
MseedWriter::~MseedWriter() {
    if (file_) std::fclose(file_);
}

// Starts a new file with record numbers from 1. Call close() on the previous one first: here it is
// closed without packing what is held.
bool MseedWriter::open(const std::string& path, std::string& err) {
    if (file_) std::fclose(file_);
    path_ = path;
    held_ = 0;
    seq_ = 1;
    write_failed_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Packs the held samples into full records (all of them, the last one short, when `flush`), and
// keeps the rest at the front of the buffers.
bool MseedWriter::pack(bool flush, std::string& err) {
    if (held_ == 0) return true;
    MSRecord* msr = msr_init(nullptr);
    if (!msr) {
        err = path_ + ": no memory for a record";
        return false;
    }
    copy_code(msr->network, st_.net);
    copy_code(msr->station, st_.sta);
    copy_code(msr->location, st_.loc);
    copy_code(msr->channel, st_.cha);
    msr->dataquality = 'D';
    msr->starttime = run_start_;
    msr->samprate = sps_;
    msr->encoding = static_cast<std::int8_t>(entry(fmt_.encoding).code);
    msr->reclen = fmt_.reclen;
    msr->byteorder = 1;
    msr->sequence_number = seq_;
    msr->numsamples = held_;
    switch (fmt_.encoding) {
        case Encoding::Float32: msr->datasamples = floats_.data(); msr->sampletype = 'f'; break;
        case Encoding::Float64: msr->datasamples = doubles_.data(); msr->sampletype = 'd'; break;
        default: msr->datasamples = ints_.data(); msr->sampletype = 'i'; break;
    }
    Sink sink{file_, false};
    std::int64_t packed = 0;
    int records = msr_pack(msr, write_record, &sink, &packed, flush ? 1 : 0, 0);
    msr->datasamples = nullptr;  // the buffers are ours
    msr_free(&msr);
    if (records < 0) {
        err = path_ + ": libmseed could not pack the samples as " + encoding_name(fmt_.encoding);
        return false;
    }
    if (sink.failed) {
        err = path_ + ": write failed";
        return false;
    }
    // Record numbers have six digits and run from 1 to 999999: after 999999 comes 999998 + 1,
    // which leaves remainder 0, hence 1 again.
    seq_ = static_cast<std::int32_t>((seq_ - 1 + records) % 999999 + 1);
    auto drop = [packed](auto& v) { v.erase(v.begin(), v.begin() + packed); };
    switch (fmt_.encoding) {
        case Encoding::Float32: drop(floats_); break;
        case Encoding::Float64: drop(doubles_); break;
        default: drop(ints_); break;
    }
    // The run now starts at the first sample kept: 7168 samples packed at 20 samples/s move it on
    // by 358.4 s. write() computes the time due from this value and held_, so both must change
    // together.
    run_start_ += static_cast<Time>(std::llround(static_cast<double>(packed) * kSecond / sps_));
    held_ -= static_cast<long>(packed);
    return true;
}

bool MseedWriter::write(Time start, const double* x, long n, std::string& err) {
    if (!file_) {
        err = path_ + ": not open";
        return false;
    }
    if (n <= 0) return true;
    // Time at which the next sample is due if the data go on without a break. A start more than
    // half a sample off, 25 ms at 20 samples/s, ends the run: the held samples are flushed, so no
    // record spans the gap.
    const double due = static_cast<double>(run_start_) + held_ * (kSecond / sps_);
    if (held_ > 0 && std::fabs(static_cast<double>(start) - due) > 0.5 * kSecond / sps_) {
        if (!pack(true, err)) return false;
    }
    // Must follow the flush above, which empties the buffer and so lets the new run take its own
    // start time.
    if (held_ == 0) run_start_ = start;
    for (long i = 0; i < n; ++i) {
        switch (fmt_.encoding) {
            case Encoding::Float32: floats_.push_back(static_cast<float>(x[i])); break;
            case Encoding::Float64: doubles_.push_back(x[i]); break;
            default: ints_.push_back(rounded_count(x[i])); break;
        }
        // Packing from time to time keeps the buffers to about two records.
        if (++held_ >= 2 * record_capacity(fmt_) && !pack(false, err)) return false;
    }
    return true;
}

// Packs the last, short record. The file is closed even if that fails, and the first error is the
// one reported.
bool MseedWriter::close(std::string& err) {
    if (!file_) return true;
    bool ok = pack(true, err);
    if (std::fclose(file_) != 0 && ok) {
        err = path_ + ": write failed";
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

}  // namespace noisesim
