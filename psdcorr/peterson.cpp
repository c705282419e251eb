// peterson.cpp - Peterson's low and high noise models from their coefficient table.
#include "psdcorr.h"

#include <cmath>

#include "fields.h"

namespace psdcorr {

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
        if (!(per > 0.0) || (md->n > 0 && !(per > md->per[md->n - 1])) || !(per < kModelEnd)) {
            err = at + "the periods of a model must rise from above 0 to below 100000 s";
            return false;
        }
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

bool modeldb(const Model& m, double t, double& db) {
    if (m.n == 0 || !(t >= m.per[0]) || !(t <= kModelEnd)) return false;
    int i = m.n - 1;
    while (t < m.per[i]) --i;
    db = m.a[i] + m.b[i] * std::log10(t);
    return true;
}

}  // namespace psdcorr
