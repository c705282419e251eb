// wlist.cpp - windowcut's window list: the window records, the times files and the rdseed script.
#include "wlist.h"

#include <array>
#include <string>

#include "julday.h"

namespace prespec {

namespace {

// A time cut to its minute, packed for rdseed: year,day,hour:minute; eight to a record.
constexpr std::string_view kTimesLayout = "(8(i4,',',i3,',',i2,':',i2,';'))";

// The head of a message about window record `rec` of station `sta`.
std::string aboutrecord(std::string_view filein, std::string_view sta, int rec) {
    return textio::cat({"windowcut: window list ", filein.substr(0, textio::len_trim(filein)),
                     ", window record ", std::to_string(rec), " (station ", sta, "): "});
}

// Ends the run for a date that julday refuses (`which` is "start" or "end").
[[noreturn]] void baddate(std::string_view filein, const Windows& w, int rec,
                          std::string_view which, int mo, int dy) {
    std::string fault = month_ok(mo) ? textio::cat({" day ", std::to_string(dy), " is outside 1 to 31"})
                                     : textio::cat({" month ", std::to_string(mo), " is outside 1 to 12"});
    textio::abend(1, textio::cat({aboutrecord(filein, w.sta.trimmed(), rec), which, fault, "\n"}));
}

// Opens the list on `unit` and passes over its nine header lines.
void openlist(int unit, std::string_view filein) {
    textio::open(unit, filein, textio::Mode::Read);
    textio::fread(unit, "(8(/))", {});
}

// One list-directed read of a window record into entry i of the tables (and sta, net).
textio::Rd readwindow(int unit, Windows& w, int i) {
    return textio::ldread(unit,
                       {&w.sta, &w.net, &w.yrs[i], &w.ms[i], &w.dys[i], &w.hrs[i], &w.mns[i],
                        &w.scs[i], &w.yre[i], &w.me[i], &w.dye[i], &w.hre[i], &w.mne[i],
                        &w.sce[i]},
                       textio::kEnd);
}

// The text of the list after its first `nread` window records, its lines joined by line ends.
// The reads that took those records are made again, so the rest starts exactly where the read
// that met the end of the file started.
std::string restoflist(int unit, std::string_view filein, int nread) {
    static Windows scratch;  // the records read again are not kept
    openlist(unit, filein);
    for (int k = 0; k < nread; ++k) readwindow(unit, scratch, 0);
    std::string rest, line;
    while (textio::read_line(unit, line, textio::kEnd) == textio::Rd::Ok) {
        rest += line;
        rest += '\n';
    }
    textio::close(unit);
    return rest;
}

// What the rest of a list holds after its last complete window record, by the list-directed
// rules: blanks and line ends separate values, a quoted text runs on over line ends (which are
// not part of it) until its closing quote, "r*" repeats the value after it.
struct Rest {
    bool blank = true;         // nothing but blanks and line ends
    bool open_quote = false;   // a quoted text has no closing quote before the end of the file
    bool first = false;        // the record starts with a value, not an empty one
    std::string sta;           // that value (the station code), cut to 4 characters
};

Rest scanrest(std::string_view text) {
    auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    auto ends_bare = [&](char c) { return separates(c) || c == ',' || c == '/'; };
    Rest r;
    std::size_t p = 0;
    const std::size_t n = text.size();
    bool at_first = true;
    while (p < n) {
        if (separates(text[p])) {
            ++p;
            continue;
        }
        r.blank = false;
        if (text[p] == ',' || text[p] == '/') {
            ++p;
            at_first = false;
            continue;
        }
        std::size_t d = p;
        while (d < n && text[d] >= '0' && text[d] <= '9') ++d;
        if (d > p && d < n && text[d] == '*') {
            p = d + 1;
            if (p >= n || ends_bare(text[p])) {  // "r*" alone: empty values
                at_first = false;
                continue;
            }
        }
        std::string value;
        const char q = text[p];
        if (q == '\'' || q == '"') {
            ++p;
            for (;;) {
                if (p >= n) {
                    r.open_quote = true;
                    break;
                }
                const char c = text[p++];
                if (c == '\n') continue;
                if (c == q) {
                    if (p < n && text[p] == q) {
                        value += q;
                        ++p;
                        continue;
                    }
                    break;
                }
                value += c;
            }
        } else {
            while (p < n && !ends_bare(text[p])) value += text[p++];
        }
        if (at_first) {
            r.first = true;
            r.sta = textio::FText<4>(value).trimmed();
            at_first = false;
        }
    }
    return r;
}

// One request of up to eight windows: the answers to rdseed's questions in its order.
void writeblock(int unit, std::string_view seedvol, std::string_view chan, const Windows& w) {
    textio::fwrite(unit, "(a)", {seedvol});
    textio::fwrite(unit, "(a)", {"datalist"});
    textio::fwrite(unit, "(a)", {"1"});
    textio::fwrite(unit, "(a)", {"d"});
    textio::fwrite(unit, "(a)", {""});
    // A three-letter station must not carry a blank into rdseed's station answer.
    if (w.sta.at(4) == ' ')
        textio::fwrite(unit, "(a)", {w.sta.sub(1, 3)});
    else
        textio::fwrite(unit, "(a)", {w.sta});
    textio::fwrite(unit, "(a)", {chan});
    textio::fwrite(unit, "(a)", {""});
    textio::fwrite(unit, "(a)", {"1"});
    textio::fwrite(unit, "(a)", {"N"});
    textio::fwrite(unit, "(a)", {"0"});
    textio::fwrite(unit, "(a)", {w.linestr});
    textio::fwrite(unit, "(a)", {w.lineend});
    textio::fwrite(unit, "(a)", {"200000"});
    textio::fwrite(unit, "(a)", {"N"});
}

}  // namespace

bool readlist(int unit, std::string_view filein, Windows& w) {
    openlist(unit, filein);
    int i = 0;
    textio::Rd rd = textio::Rd::Ok;
    while (i < kMaxWindows) {
        rd = readwindow(unit, w, i);
        if (rd == textio::Rd::End) break;
        w.yrs[i] = fullyear(w.yrs[i]);
        w.yre[i] = fullyear(w.yre[i]);
        w.leap = leapflag(w.yrs[i]);
        if (!julday(w.leap, w.ms[i], w.dys[i], w.jdys[i]))
            baddate(filein, w, i + 1, "start", w.ms[i], w.dys[i]);
        w.leap = leapflag(w.yre[i]);
        if (!julday(w.leap, w.me[i], w.dye[i], w.jdye[i]))
            baddate(filein, w, i + 1, "end", w.me[i], w.dye[i]);
        ++i;
    }
    w.n = i;
    textio::close(unit);
    if (rd != textio::Rd::End) return true;  // the 160th window: later records are not read

    const Rest rest = scanrest(restoflist(unit, filein, w.n));
    if (rest.blank) return true;
    std::string note = aboutrecord(filein, rest.first ? rest.sta : w.sta.trimmed(), w.n + 1);
    if (rest.open_quote)
        note += "a quote left open runs to the end of the list; this window and any after it "
                "are not used";
    else
        note += "cut short by the end of the list; the window is not used";
    textio::write_line(0, note);
    return false;
}

void writetimes(int unit, const char* name, const int* yr, const int* jday, const int* hr,
                const int* mn, int n) {
    static std::array<textio::WItem, 4 * kMaxWindows> items;
    if (n > kMaxWindows) n = kMaxWindows;  // the table holds 160 windows
    for (int i = 0; i < n; ++i) {
        items[4 * i] = yr[i];
        items[4 * i + 1] = jday[i];
        items[4 * i + 2] = hr[i];
        items[4 * i + 3] = mn[i];
    }
    textio::open(unit, name, textio::Mode::Write);
    textio::fwrite(unit, kTimesLayout, textio::WList(items.data(), static_cast<std::size_t>(4 * n)));
    textio::close(unit);
}

void writescript(int script_unit, int start_unit, int end_unit, std::string_view fileout,
                 std::string_view seedvol, std::string_view chan, Windows& w, int nn) {
    textio::open(script_unit, fileout, textio::Mode::Write);
    textio::open(start_unit, "strtimes", textio::Mode::Read);
    textio::open(end_unit, "endtimes", textio::Mode::Read);
    for (int k = 1; k <= nn && w.n > 0; ++k) {
        // With n a multiple of 8 the last pass finds no line; nothing can follow that end.
        if (textio::fread(start_unit, "(a)", {&w.linestr}, textio::kEnd) == textio::Rd::End) break;
        textio::fread(end_unit, "(a)", {&w.lineend});
        writeblock(script_unit, seedvol, chan, w);
    }
    textio::fwrite(script_unit, "(a)", {"quit"});
    textio::close(start_unit);
    textio::close(end_unit);
    textio::close(script_unit);
}

}  // namespace prespec
