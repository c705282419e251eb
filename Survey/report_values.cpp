// report_values.cpp - the report's statistics of band values: percentiles and summaries of values
// held in memory, the same distribution found in passes over values that are not held, and the
// scratch table (ValueSpill) that keeps a report's values on disk between those passes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "report.h"

namespace survey {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLevels[5] = {0.05, 0.10, 0.50, 0.90, 0.95};

// The p-quantile of n values from its rank p (n - 1), given the order statistics k = floor(rank)
// and k + 1 (`next`, read only when k + 1 < n): the one formula of percentile() and distribution().
double interpolate(double rank, std::size_t k, std::size_t n, double at_k, double next) {
    if (k + 1 >= n) return at_k;
    return at_k + (rank - static_cast<double>(k)) * (next - at_k);
}

double rank_of(double p, std::size_t n) { return p * static_cast<double>(n - 1); }
std::size_t floor_rank(double rank) { return static_cast<std::size_t>(std::floor(rank)); }

// Finite doubles in the order of unsigned integers: the sign bit flipped for positive values,
// every bit for negative ones.  -0 is taken as +0, as a sort takes them as equal.
std::uint64_t order_key(double x) {
    const auto u = std::bit_cast<std::uint64_t>(x + 0.0);
    return (u >> 63) ? ~u : u | (std::uint64_t{1} << 63);
}
double key_value(std::uint64_t k) {
    return std::bit_cast<double>((k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k);
}

// Counts per 1 dB bin [floor(x), floor(x) + 1): a dense run of bins around the values seen, and
// a map for bins so far from them that the run would grow past kDenseBins.
class DbBins {
public:
    void add(double x) {
        const double bin = std::floor(x);
        if (counts_.empty()) {
            base_ = bin;
            counts_.assign(1, 0);
        }
        const double at = bin - base_;
        if (at >= 0 && at < static_cast<double>(counts_.size())) {
            ++counts_[static_cast<std::size_t>(at)];
            return;
        }
        const double lo = std::min(base_, bin);
        const double hi = std::max(base_ + static_cast<double>(counts_.size()) - 1, bin);
        if (hi - lo + 1 > kDenseBins) {
            ++far_[bin];
            return;
        }
        if (at < 0) {
            counts_.insert(counts_.begin(), static_cast<std::size_t>(-at), 0);
            base_ = bin;
            ++counts_.front();
        } else {
            counts_.resize(static_cast<std::size_t>(at) + 1, 0);
            ++counts_.back();
        }
    }
    // The occupied bins in ascending order.
    std::vector<std::pair<double, std::int64_t>> occupied() const {
        std::vector<std::pair<double, std::int64_t>> out;
        auto far = far_.begin();
        for (; far != far_.end() && far->first < base_; ++far) out.push_back(*far);
        for (std::size_t i = 0; i < counts_.size(); ++i)
            if (counts_[i]) out.emplace_back(base_ + static_cast<double>(i), counts_[i]);
        for (; far != far_.end(); ++far) out.push_back(*far);
        return out;
    }

private:
    static constexpr double kDenseBins = 4096;
    double base_ = 0;
    std::vector<std::int64_t> counts_;
    std::map<double, std::int64_t> far_;
};

// A range of ordered keys [lo, hi] that holds the order statistics `ranks` (0-based over all
// finite values; `below` values lie under the range, `count` inside it).  A pass either counts
// its values into buckets of 2^shift keys or, when few, keeps them.
struct Probe {
    std::uint64_t lo = 0, hi = 0;
    std::int64_t below = 0, count = 0;
    std::vector<std::int64_t> ranks;
    bool keep = false;
    int shift = 0;
    std::vector<std::uint32_t> buckets;
    std::vector<double> kept;
};

constexpr int kBucketBits = 12;

}  // namespace

double percentile(std::span<const double> sorted, double p) {
    const double rank = rank_of(p, sorted.size());
    const std::size_t k = floor_rank(rank);
    return interpolate(rank, k, sorted.size(), sorted[std::min(k, sorted.size() - 1)],
                       k + 1 < sorted.size() ? sorted[k + 1] : 0.0);
}

BandSummary summarize(std::vector<double>& db) {
    BandSummary s;
    std::vector<double>::iterator end =
        std::partition(db.begin(), db.end(), [](double x) { return std::isfinite(x); });
    std::sort(db.begin(), end);
    std::sort(end, db.end(), [](double a, double b) {  // keeps -inf, +inf, NaN apart, NaN last
        return !std::isnan(a) && (std::isnan(b) || a < b);
    });
    const std::span<const double> v(db.data(), static_cast<std::size_t>(end - db.begin()));
    s.count = static_cast<std::int64_t>(v.size());
    if (v.empty()) {
        s.p5 = s.p10 = s.p50 = s.p90 = s.p95 = s.mode = s.mean = kNaN;
        return s;
    }
    s.p5 = percentile(v, 0.05);
    s.p10 = percentile(v, 0.10);
    s.p50 = percentile(v, 0.50);
    s.p90 = percentile(v, 0.90);
    s.p95 = percentile(v, 0.95);
    // Sorted, so the bins come in rising order and the first of equal counts is the lowest.
    double best_bin = std::floor(v.front()), bin = best_bin;
    std::int64_t best = 0, run = 0;
    for (double x : v) {
        if (std::floor(x) != bin) {
            bin = std::floor(x);
            run = 0;
        }
        if (++run > best) {
            best = run;
            best_bin = bin;
        }
    }
    s.mode = best_bin + 0.5;
    // Mean of the powers, scaled by the largest so that no power under- or overflows.
    const double top = v.back();
    double sum = 0;
    for (double x : v) sum += std::pow(10.0, (x - top) / 10.0);
    s.mean = top + 10.0 * std::log10(sum / static_cast<double>(v.size()));
    return s;
}

bool distribution(const ValuePass& pass, BandDistribution& out, std::size_t held) {
    held = std::max<std::size_t>(held, 1);
    BandSummary& s = out.summary;
    s = BandSummary{};
    // First pass: the count, the 1 dB bins and the range of keys.
    DbBins bins;
    std::int64_t n = 0;
    std::uint64_t kmin = ~std::uint64_t{0}, kmax = 0;
    bool ok = pass([&](std::span<const double> block) {
        for (double x : block) {
            if (!std::isfinite(x)) continue;
            ++n;
            bins.add(x);
            const std::uint64_t k = order_key(x);
            kmin = std::min(kmin, k);
            kmax = std::max(kmax, k);
        }
    });
    if (!ok) return false;
    out.bins = bins.occupied();
    s.count = n;
    if (n == 0) {
        s.p5 = s.p10 = s.p50 = s.p90 = s.p95 = s.mode = s.mean = kNaN;
        return true;
    }
    std::int64_t best = 0;
    for (const auto& [lo, count] : out.bins)
        if (count > best) {
            best = count;
            s.mode = lo + 0.5;
        }

    // The order statistics the percentiles need, then ranges narrowed around them.
    const std::size_t size = static_cast<std::size_t>(n);
    std::vector<std::int64_t> wanted;
    for (double p : kLevels) {
        const std::size_t k = floor_rank(rank_of(p, size));
        wanted.push_back(static_cast<std::int64_t>(k));
        if (k + 1 < size) wanted.push_back(static_cast<std::int64_t>(k + 1));
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::map<std::int64_t, double> found;
    std::vector<Probe> probes(1);
    probes[0].lo = kmin;
    probes[0].hi = kmax;
    probes[0].count = n;
    probes[0].ranks = wanted;

    const double top = key_value(kmax);
    double sum = 0, carry = 0;  // Neumaier's compensated sum of the powers below the largest
    bool first = true;
    while (first || !probes.empty()) {
        for (Probe& p : probes) {
            p.keep = p.lo != p.hi && static_cast<std::uint64_t>(p.count) <= held;
            if (p.lo == p.hi || p.keep) continue;
            const int width = std::bit_width(p.hi - p.lo);
            p.shift = std::max(0, width - kBucketBits);
            p.buckets.assign(static_cast<std::size_t>(((p.hi - p.lo) >> p.shift) + 1), 0);
        }
        ok = pass([&](std::span<const double> block) {
            for (double x : block) {
                if (!std::isfinite(x)) continue;
                if (first) {
                    const double term = std::pow(10.0, (x - top) / 10.0);
                    const double t = sum + term;
                    carry += std::fabs(sum) >= term ? (sum - t) + term : (term - t) + sum;
                    sum = t;
                }
                const std::uint64_t k = order_key(x);
                for (Probe& p : probes) {
                    if (k < p.lo || k > p.hi || p.lo == p.hi) continue;
                    if (p.keep) p.kept.push_back(x);
                    else ++p.buckets[static_cast<std::size_t>((k - p.lo) >> p.shift)];
                }
            }
        });
        if (!ok) return false;
        first = false;
        std::vector<Probe> next;
        for (Probe& p : probes) {
            if (p.lo == p.hi) {
                for (std::int64_t r : p.ranks) found[r] = key_value(p.lo);
                continue;
            }
            if (p.keep) {
                std::sort(p.kept.begin(), p.kept.end());
                for (std::int64_t r : p.ranks)
                    found[r] = p.kept[static_cast<std::size_t>(r - p.below)];
                continue;
            }
            std::int64_t below = p.below;
            std::size_t r = 0;
            for (std::size_t b = 0; b < p.buckets.size() && r < p.ranks.size(); ++b) {
                const std::int64_t in = p.buckets[b];
                if (p.ranks[r] >= below + in) {
                    below += in;
                    continue;
                }
                Probe& q = next.emplace_back();
                q.lo = p.lo + (static_cast<std::uint64_t>(b) << p.shift);
                q.hi = q.lo + std::min(p.hi - q.lo, (std::uint64_t{1} << p.shift) - 1);
                q.below = below;
                q.count = in;
                while (r < p.ranks.size() && p.ranks[r] < below + in) q.ranks.push_back(p.ranks[r++]);
                below += in;
            }
        }
        probes = std::move(next);
    }

    const double* v[5][2];
    double at[5];
    for (int i = 0; i < 5; ++i) {
        const double rank = rank_of(kLevels[i], size);
        const std::size_t k = floor_rank(rank);
        v[i][0] = &found.at(static_cast<std::int64_t>(k));
        v[i][1] = k + 1 < size ? &found.at(static_cast<std::int64_t>(k + 1)) : v[i][0];
        at[i] = interpolate(rank, k, size, *v[i][0], *v[i][1]);
    }
    s.p5 = at[0];
    s.p10 = at[1];
    s.p50 = at[2];
    s.p90 = at[3];
    s.p95 = at[4];
    s.mean = top + 10.0 * std::log10((sum + carry) / static_cast<double>(n));
    return true;
}

// --- the scratch table -----------------------------------------------------------------------

ValueSpill::~ValueSpill() {
    if (fd_ >= 0) ::close(fd_);
}

bool ValueSpill::open(const std::string& dir, std::size_t columns, std::size_t flags,
                      std::string& err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rows_ = 0;
    std::string name = (std::filesystem::path(dir) / ".noisesurvey-values.XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        err = "cannot make a scratch file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    ::unlink(name.c_str());
    dir_ = dir;
    columns_ = std::max<std::size_t>(columns, 1);
    nflags_ = flags;
    times_.assign(kBlockRows, 0);
    values_.assign(kBlockRows * columns_, 0.0);
    flags_.assign(kBlockRows * nflags_, 0);
    return true;
}

std::size_t ValueSpill::block_bytes() const {
    return kBlockRows * (sizeof(Time) + columns_ * sizeof(double) + nflags_);
}

bool ValueSpill::add(Time t, const double* values, const std::uint8_t* flags, std::string& err) {
    const std::size_t r = static_cast<std::size_t>(rows_) % kBlockRows;
    times_[r] = t;
    for (std::size_t c = 0; c < columns_; ++c) values_[c * kBlockRows + r] = values[c];
    for (std::size_t c = 0; c < nflags_; ++c) flags_[c * kBlockRows + r] = flags[c];
    ++rows_;
    return r + 1 < kBlockRows || flush(err);
}

// Writes the full block just gathered at its place in the file.
bool ValueSpill::flush(std::string& err) {
    const std::size_t b = static_cast<std::size_t>(rows_ - 1) / kBlockRows;
    const struct {
        const void* data;
        std::size_t bytes;
    } parts[] = {{times_.data(), times_.size() * sizeof(Time)},
                 {values_.data(), values_.size() * sizeof(double)},
                 {flags_.data(), flags_.size()}};
    off_t at = static_cast<off_t>(b * block_bytes());
    for (const auto& part : parts) {
        const char* p = static_cast<const char*>(part.data);
        std::size_t left = part.bytes;
        while (left > 0) {
            const ssize_t n = ::pwrite(fd_, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = "cannot write a scratch file in " + dir_ + ": " +
                      std::strerror(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

// Reads `bytes` at `offset` within block b: from the file for a written block, from memory for
// the block still being gathered.
bool ValueSpill::read_at(std::size_t b, std::size_t offset, std::size_t bytes, void* to,
                         std::string& err) const {
    const bool gathering = static_cast<std::int64_t>((b + 1) * kBlockRows) > rows_;
    if (gathering) {
        const char* base;
        if (offset < kBlockRows * sizeof(Time)) {
            base = reinterpret_cast<const char*>(times_.data());
        } else if (offset < kBlockRows * (sizeof(Time) + columns_ * sizeof(double))) {
            base = reinterpret_cast<const char*>(values_.data());
            offset -= kBlockRows * sizeof(Time);
        } else {
            base = reinterpret_cast<const char*>(flags_.data());
            offset -= kBlockRows * (sizeof(Time) + columns_ * sizeof(double));
        }
        std::memcpy(to, base + offset, bytes);
        return true;
    }
    char* p = static_cast<char*>(to);
    off_t at = static_cast<off_t>(b * block_bytes() + offset);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd_, p, bytes, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = "cannot read a scratch file in " + dir_ + ": " +
                  (n < 0 ? std::strerror(errno) : "it is shorter than written");
            return false;
        }
        p += n;
        at += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {
std::size_t rows_in(std::int64_t rows, std::size_t b) {
    const std::int64_t from = static_cast<std::int64_t>(b * ValueSpill::kBlockRows);
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(rows - from, 0, static_cast<std::int64_t>(ValueSpill::kBlockRows)));
}
}  // namespace

bool ValueSpill::times(std::size_t b, std::vector<Time>& out, std::string& err) const {
    out.resize(rows_in(rows_, b));
    return read_at(b, 0, out.size() * sizeof(Time), out.data(), err);
}

bool ValueSpill::values(std::size_t b, std::size_t column, std::vector<double>& out,
                        std::string& err) const {
    out.resize(rows_in(rows_, b));
    return read_at(b, kBlockRows * (sizeof(Time) + column * sizeof(double)),
                   out.size() * sizeof(double), out.data(), err);
}

bool ValueSpill::flags(std::size_t b, std::size_t column, std::vector<std::uint8_t>& out,
                       std::string& err) const {
    out.resize(rows_in(rows_, b));
    return read_at(b, kBlockRows * (sizeof(Time) + columns_ * sizeof(double)) + kBlockRows * column,
                   out.size(), out.data(), err);
}

ValuePass ValueSpill::column_pass(std::size_t column, std::string& err) const {
    return [this, column, &err](const std::function<void(std::span<const double>)>& visit) {
        std::vector<double> block;
        for (std::size_t b = 0; b < blocks(); ++b) {
            if (!values(b, column, block, err)) return false;
            visit(block);
        }
        return true;
    };
}

}  // namespace survey
