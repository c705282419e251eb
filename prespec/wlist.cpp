// wlist.cpp - windowcut's window list: the window records, the times files and the rdseed script.
#include "wlist.h"

#include <array>
#include <string>

#include "julday.h"

namespace prespec {

namespace {

// A time cut to its minute, packed for rdseed: year,day,hour:minute; eight to a record.
constexpr std::string_view kTimesLayout = "(8(i4,',',i3,',',i2,':',i2,';'))";

[[noreturn]] void badmonth(std::string_view filein, const Windows& w, int rec,
                           std::string_view which, int mo) {
    tio::abend(1, tio::cat({"windowcut: window list ", filein.substr(0, tio::len_trim(filein)),
                            ", window record ",
                            std::to_string(rec), " (station ", w.sta.trimmed(), "): ", which,
                            " month ", std::to_string(mo), " is outside 1 to 12\n"}));
}

// One request of up to eight windows: the answers to rdseed's questions in its order.
void writeblock(int unit, std::string_view seedvol, std::string_view chan, const Windows& w) {
    tio::fwrite(unit, "(a)", {seedvol});
    tio::fwrite(unit, "(a)", {"datalist"});
    tio::fwrite(unit, "(a)", {"1"});
    tio::fwrite(unit, "(a)", {"d"});
    tio::fwrite(unit, "(a)", {""});
    // A three-letter station must not carry a blank into rdseed's station answer.
    if (w.sta.at(4) == ' ')
        tio::fwrite(unit, "(a)", {w.sta.sub(1, 3)});
    else
        tio::fwrite(unit, "(a)", {w.sta});
    tio::fwrite(unit, "(a)", {chan});
    tio::fwrite(unit, "(a)", {""});
    tio::fwrite(unit, "(a)", {"1"});
    tio::fwrite(unit, "(a)", {"N"});
    tio::fwrite(unit, "(a)", {"0"});
    tio::fwrite(unit, "(a)", {w.linestr});
    tio::fwrite(unit, "(a)", {w.lineend});
    tio::fwrite(unit, "(a)", {"200000"});
    tio::fwrite(unit, "(a)", {"N"});
}

}  // namespace

void readlist(int unit, std::string_view filein, Windows& w) {
    tio::open(unit, filein, tio::Mode::Read);
    tio::fread(unit, "(8(/))", {});
    int i = 0;
    while (i < kMaxWindows) {
        tio::Rd rd = tio::ldread(unit,
                                 {&w.sta, &w.net, &w.yrs[i], &w.ms[i], &w.dys[i], &w.hrs[i],
                                  &w.mns[i], &w.scs[i], &w.yre[i], &w.me[i], &w.dye[i], &w.hre[i],
                                  &w.mne[i], &w.sce[i]},
                                 tio::kEnd);
        if (rd == tio::Rd::End) break;
        w.yrs[i] = fullyear(w.yrs[i]);
        w.yre[i] = fullyear(w.yre[i]);
        w.leap = leapflag(w.yrs[i]);
        if (!julday(w.leap, w.ms[i], w.dys[i], w.jdys[i])) badmonth(filein, w, i + 1, "start", w.ms[i]);
        w.leap = leapflag(w.yre[i]);
        if (!julday(w.leap, w.me[i], w.dye[i], w.jdye[i])) badmonth(filein, w, i + 1, "end", w.me[i]);
        ++i;
    }
    w.n = i;
    tio::close(unit);
}

void writetimes(int unit, const char* name, const int* yr, const int* jday, const int* hr,
                const int* mn, int n) {
    static std::array<tio::WItem, 4 * kMaxWindows> items;
    if (n > kMaxWindows) n = kMaxWindows;  // the table holds 160 windows
    for (int i = 0; i < n; ++i) {
        items[4 * i] = yr[i];
        items[4 * i + 1] = jday[i];
        items[4 * i + 2] = hr[i];
        items[4 * i + 3] = mn[i];
    }
    tio::open(unit, name, tio::Mode::Write);
    tio::fwrite(unit, kTimesLayout, tio::WList(items.data(), static_cast<std::size_t>(4 * n)));
    tio::close(unit);
}

void writescript(int script_unit, int start_unit, int end_unit, std::string_view fileout,
                 std::string_view seedvol, std::string_view chan, Windows& w, int nn) {
    tio::open(script_unit, fileout, tio::Mode::Write);
    tio::open(start_unit, "strtimes", tio::Mode::Read);
    tio::open(end_unit, "endtimes", tio::Mode::Read);
    for (int k = 1; k <= nn && w.n > 0; ++k) {
        // With n a multiple of 8 the last pass finds no line; nothing can follow that end.
        if (tio::fread(start_unit, "(a)", {&w.linestr}, tio::kEnd) == tio::Rd::End) break;
        tio::fread(end_unit, "(a)", {&w.lineend});
        writeblock(script_unit, seedvol, chan, w);
    }
    tio::fwrite(script_unit, "(a)", {"quit"});
    tio::close(start_unit);
    tio::close(end_unit);
    tio::close(script_unit);
}

}  // namespace prespec
