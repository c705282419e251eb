// peterson.cpp - Peterson's low and high noise models from their coefficient table, and where
// that table is found.
#include "psdcorr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "fields.h"

// The installed data folder relative to the installed programs' folder, and the table's path
// fixed at build time (CMake sets both from the install layout).
#ifndef PETERSON_INSTALLED_DIR
#define PETERSON_INSTALLED_DIR "../share/noisekit"
#endif
#ifndef PETERSON_FIXED_PATH
#define PETERSON_FIXED_PATH ""
#endif

namespace psdcorr {

// Skips blanks from p, returns the field found there and leaves p just past it, so repeated calls
// walk along the line. At the end of the line it returns an empty view and p stays at the end.
static std::string_view token(std::string_view line, std::size_t& p) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    std::size_t a = p;
    while (p < line.size() && line[p] != ' ' && line[p] != '\t') ++p;
    return line.substr(a, p - a);
}

bool readmodels(std::string_view text, std::string_view name, Models& m, std::string& err) {
    m.lo.n = 0;
    m.hi.n = 0;
    std::size_t pos = 0;
    std::string_view line;
    int lineno = 0;
    while (formats::next_line(text, pos, line)) {
        ++lineno;
        // Comment and empty lines are skipped only after lineno has counted them, so messages give
        // the line's true place in the file.
        std::size_t p = 0;
        std::string_view t0 = token(line, p);
        if (t0.empty() || t0.front() == '#') continue;
        std::string at = std::string(name) + " line " + std::to_string(lineno) + ": ";
        Model* md = t0 == "NLNM" ? &m.lo : t0 == "NHNM" ? &m.hi : nullptr;
        std::string_view t1 = token(line, p), t2 = token(line, p), t3 = token(line, p);
        double per, a, b;
        if (md == nullptr || !formats::double_field(t1, per) || !formats::double_field(t2, a) ||
            !formats::double_field(t3, b) || !formats::is_blank(line.substr(p))) {
            err = at + "expected \"NLNM|NHNM period A B\", found " + formats::quoted(line);
            return false;
        }
        // The comparisons are negated so that a NaN period fails too. Rising periods are what the
        // search in modeldb relies on: after a row at 0.1, a second row at 0.1 is rejected.
        if (!(per > 0.0) || (md->n > 0 && !(per > md->per[md->n - 1])) || !(per < kModelEnd)) {
            err = at + "the periods of a model must rise from above 0 to below 100000 s";
            return false;
        }
        // Tested before the store, since n is the index of the next free row: 32 rows fit and a
        // 33rd is refused.
        if (md->n == kMaxModelRows) {
            err = at + "a model has more than " + std::to_string(kMaxModelRows) + " rows";
            return false;
        }
        md->per[md->n] = per;
        md->a[md->n] = a;
        md->b[md->n] = b;
        ++md->n;
    }
    if (m.lo.n == 0 || m.hi.n == 0) {
        err = std::string(name) + " lacks the " + (m.lo.n == 0 ? "NLNM" : "NHNM") +
              " rows: not a noise model table";
        return false;
    }
    return true;
}

// Both ends of the range are included and a NaN period is refused. The n == 0 test must come
// first, as per[0] holds nothing in an empty model.
bool modeldb(const Model& m, double t, double& db) {
    if (m.n == 0 || !(t >= m.per[0]) || !(t <= kModelEnd)) return false;
    // Walks down from the last row to the one whose period is at or below t; the check against
    // per[0] guarantees that it stops. With rows at 0.1, 0.17 and 0.4, t = 0.2 steps from row 2 to
    // row 1.
    int i = m.n - 1;
    while (t < m.per[i]) --i;
    db = m.a[i] + m.b[i] * std::log10(t);
    return true;
}

std::string this_program() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::vector<std::string> model_places(const std::string& exe) {
    namespace fs = std::filesystem;
    std::vector<std::string> places;
    // Normalizing first lets different spellings of one place compare equal: from /opt/x/bin/prog,
    // the default folder gives /opt/x/share/noisekit for both of the first two places, and the
    // second is dropped.
    auto add = [&](const fs::path& p) {
        const std::string s = p.lexically_normal().string();
        if (!s.empty() && std::find(places.begin(), places.end(), s) == places.end())
            places.push_back(s);
    };
    if (!exe.empty()) {
        const fs::path dir = fs::path(exe).parent_path();
        add(dir / "../share/noisekit" / kModelFileName);
        add(dir / PETERSON_INSTALLED_DIR / kModelFileName);
    }
    add(PETERSON_FIXED_PATH);
    return places;
}

bool find_models(const std::string& given, const std::string& exe, std::string& path,
                 std::string& err) {
    if (!given.empty()) {
        path = given;
        return true;
    }
    std::string tried;
    for (const std::string& p : model_places(exe)) {
        struct stat st;
        const char* why = nullptr;
        // errno is turned into text at once, before another call can change it. The reason is kept
        // for each place and reported only if no place serves.
        if (::stat(p.c_str(), &st) != 0) why = std::strerror(errno);
        else if (!S_ISREG(st.st_mode)) why = "not a regular file";
        else if (::access(p.c_str(), R_OK) != 0) why = std::strerror(errno);
        if (why == nullptr) {
            path = p;
            return true;
        }
        tried += (tried.empty() ? "" : ", ") + p + " (" + why + ")";
    }
    err = "no noise model table found: tried " + (tried.empty() ? std::string("no place") : tried) +
          "; --models names one";
    return false;
}

}  // namespace psdcorr
