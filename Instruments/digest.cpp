// digest.cpp - the digest of a response: what a correction takes from it, as bytes that are the same
// on every host, hashed with 64-bit FNV-1a.
#include "response.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace resp {

namespace {

class Fnv {
public:
    void byte(unsigned char c) {
        h_ ^= c;
        h_ *= 1099511628211ull;
    }
    // Least significant byte first, whatever the host's byte order.
    void u64(std::uint64_t v) {
        for (int k = 0; k < 8; ++k) byte(static_cast<unsigned char>(v >> (8 * k)));
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void flag(bool b) { byte(b ? 1 : 0); }
    // -0 is 0, and every NaN one NaN, so that equal values give equal bytes.
    void real(double v) {
        if (v == 0.0) v = 0.0;
        if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
        u64(std::bit_cast<std::uint64_t>(v));
    }
    void reals(const std::vector<double>& v) {
        i64(static_cast<std::int64_t>(v.size()));
        for (double x : v) real(x);
    }
    void roots(const std::vector<std::complex<double>>& v) {
        i64(static_cast<std::int64_t>(v.size()));
        for (const auto& z : v) {
            real(z.real());
            real(z.imag());
        }
    }
    std::string hex() const {
        char b[17];
        std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h_));
        return b;
    }

private:
    std::uint64_t h_ = 14695981039346656037ull;
};

}  // namespace

std::string digest(const Response& r) {
    Fnv h;
    // The layout's version: a digest of another layout never equals one of this.
    h.i64(1);
    h.i64(static_cast<std::int64_t>(r.stages.size()));
    for (const Stage& s : r.stages) {
        h.i64(static_cast<std::int64_t>(s.type));
        h.i64(static_cast<std::int64_t>(s.transfer));
        h.real(s.a0);
        h.real(s.a0_freq);
        h.flag(s.a0_derived);
        h.roots(s.zeros);
        h.roots(s.poles);
        h.reals(s.numerator);
        h.reals(s.denominator);
        h.flag(s.has_decimation);
        h.real(s.input_rate);
        h.i64(s.factor);
        h.flag(s.has_gain);
        h.real(s.gain);
        h.real(s.gain_freq);
    }
    h.flag(r.has_sensitivity);
    h.real(r.sensitivity);
    h.real(r.sensitivity_freq);
    h.i64(static_cast<std::int64_t>(r.input.cls));
    h.real(r.input.per_si);
    return h.hex();
}

}  // namespace resp
