// analysis.cpp - every file of the network view from one reading of the store.
#include "analysis.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "changes.h"
#include "grid.h"

namespace survey {

int run_analysis(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg) {
    const std::string who = "noisesurvey analysis";
    Analysis a;
    int status = analyse_store(opt, true, who, a, msg);
    if (status == 2) return 2;
    ChangeReport r;
    find_channel_changes(a, opt, r);
    std::ostringstream metrics, changes, dead, attention;
    write_metrics(a, opt, metrics);
    write_changes(r, changes);
    write_dead(r, dead);
    write_attention(r, attention);
    std::string err;
    const std::filesystem::path dir(opt.out);
    if (!make_folder(opt.out, err) || !write_file((dir / "metrics.tsv").string(), metrics.str(), err) ||
        !write_file((dir / "changes.tsv").string(), changes.str(), err) ||
        !write_file((dir / "dead.tsv").string(), dead.str(), err) ||
        !write_file((dir / "attention.tsv").string(), attention.str(), err)) {
        msg << who << ": " << err << '\n';
        return 2;
    }
    int drawn = 0;
    const int grids = write_grids(make_grids(a, 0), opt, who, msg, drawn);
    if (grids == 2) return 2;
    status = std::max(status, grids);
    out << "analysis of " << a.channels.size() << " channels: " << r.changes.size() << " changes, " << r.dead.size()
        << " dead stretches, " << r.attention.size() << " items need attention, " << drawn << " grid pictures; files in "
        << opt.out << '\n';
    return r.attention.empty() ? status : 3;
}

}  // namespace survey
