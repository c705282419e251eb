// driver_pieces.cpp - building a piece from SAC files (the file questions and their reports) and
// counting the sections that fit into it.
#include <cmath>
#include <span>
#include <string>

#include "noisedens.h"
#include "sac.h"

namespace noisedens {

namespace {

// Notes in p the first non-finite sample of the piece and its largest finite one, for the file
// `name` whose n samples x join the piece after its first `before` samples.
void survey_samples(const float* x, int n, int before, const Text80& name, Piece& p) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            if (p.nbad == 0) {
                p.nbad = before + i + 1;
                p.nbadf = i + 1;
                p.xbad = x[i];
                p.badfil = name;
            }
        } else if (std::fabs(x[i]) > p.big) {
            p.big = std::fabs(x[i]);
            p.nbigf = i + 1;
            p.bigfil = name;
        }
    }
}

}  // namespace

void read_piece(int nn, float* data, Piece& p, Deltas& d) {
    textio::ldwrite(6, {"Write number of SAC files to read for ", "piece number: ", nn});
    textio::ldread(5, {&p.nfil});
    p.npts = 0;
    p.nbad = 0;
    p.big = -1.0f;
    for (p.nnn = 1; p.nnn <= p.nfil; ++p.nnn) {
        textio::ldwrite(6, {"Input SAC filename ", p.nnn, " for piece", nn});
        textio::fread(5, "(a)", {&p.sacfil});
        do {
            textio::ldwrite(6, {"Input the number of points to read"});
            textio::ldread(5, {&p.nptsr});
        } while (p.nptsr > kMaxSamples);
        // Never past the end of data: the reader gets the room left when that is the smaller.
        int room = kMaxSamples - p.npts;
        int maxpts = p.nptsr < room ? p.nptsr : room;
        sac::rsac1(p.sacfil.view(), std::span<float>(data + p.npts, static_cast<std::size_t>(room)),
                   p.nlen, p.beg, p.dt, maxpts, p.nerr);
        if (room < p.nptsr && p.nerr == sac::kShortRead) {
            note("Piece " + std::to_string(nn) + " is full: " + std::string(p.sacfil.trimmed()) +
                 " was cut to " + std::to_string(p.nlen) + " samples (at most " +
                 std::to_string(kMaxSamples) + " samples per piece).");
        }
        textio::ldwrite(6, {"Begining time = ", p.beg, "npts read =", p.nlen, " dt = ", p.dt});
        if (p.nlen != 0 && p.nerr <= 0) {
            survey_samples(data + p.npts, p.nlen, p.npts, p.sacfil, p);
            note_delta(p.dt, p.sacfil, d);
            p.npts += p.nlen;
        }
    }
    textio::ldwrite(6, {p.npts, " Data values input for piece ", nn});
}

void note_delta(float dt, const Text80& file, Deltas& d) {
    if (!d.have) {
        d.have = true;
        d.first = dt;
        d.file = file;
        return;
    }
    // Tiny differences (clock corrections, rounding of the header) are not worth a word.
    const double a = d.first, b = dt;
    if (d.mixed || std::fabs(a - b) <= 0.01 * std::fmax(std::fabs(a), std::fabs(b))) return;
    d.mixed = true;
    note("The files of this run have different sampling intervals: DELTA " + num(d.first) + " s in " +
         std::string(d.file.trimmed()) + ", " + num(dt) + " s in " + std::string(file.trimmed()) +
         "; a frequency in cycles per sample is not the same frequency in both.");
}

int section_count(int npts, float xnfft, float offs) {
    // Single precision in this order: the boundary counts depend on the rounding of 1 - offs.
    float r = static_cast<float>(npts) / xnfft;
    float a = 1.0f - offs;
    float v = (r - a) / offs;
    int n = static_cast<int>(v);
    // A piece too short for one section contributes none; nsect never moves backwards.
    return n > 0 ? n : 0;
}

}  // namespace noisedens
