// msg.cpp - the message catalogue under $SACAUX and the building and writing of messages.
#include <algorithm>
#include <cstdlib>

#include "sac.h"

namespace sac {

// Messages are built in one shared record and their texts come from one shared catalogue. inimsg
// resets both and sacmsg fills `cat` from the file; setmsg then starts a message in `msg`, the
// append routines add pieces at its current line and column, and wrtmsg prints it. Starting a new
// message discards the previous one, so it has to be written first if it is to be seen.
Message msg;
Catalogue cat;

namespace {

// Order follows MsgType: entry k stands for type k + 1, so "warning" matches 'W' at k = 1 and
// gives kMsgWarning (2). setmsg compares first letters alone, so these must stay distinct.
constexpr std::array<std::string_view, 6> kTypeNames = {"ERRORS", "WARNINGS", "OUTPUT",
                                                        "COMMANDS", "MACROS", "PROCESSED"};
constexpr std::string_view kCatalogueFile = "messages";
constexpr std::string_view kNoSacaux = "ERROR: Environmental variable SACAUX not defined.\n";

int line_capacity(int line) { return line == 1 ? kMsgFirstLen : kMsgLen; }
bool catalogue_full() { return cat.count >= kMaxCatalogue; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Builds the message of a catalogue failure and drops it: loading is silent.
void catalogue_failure(int number, std::string_view piece = {}) {
    setmsg("ERROR", number);
    if (!piece.empty()) apcmsg(piece);
}

}  // namespace

void inimsg() {
    for (std::size_t k = 0; k < kTypeNames.size(); ++k) msg.typenm[k] = kTypeNames[k];
    for (auto& l : msg.line) l = std::string_view();
    msg.number = 0;
    msg.type = kMsgOutput;
    msg.nlines = 1;
    msg.nchars = 0;
    // Must precede sacmsg, which appends after the entries already held.
    cat.count = 0;
    int nerr = kSuccess;
    sacmsg(nerr);
}

void sacmsg(int& nerr) {
    nerr = kSuccess;
    int nun = 0;
    zgtfun(nun, nerr);
    if (nerr != kSuccess) return;

    const char* env = std::getenv("SACAUX");
    // Does not come back, so `env` is non-null below.
    if (env == nullptr) textio::abend(1, std::string(kNoSacaux));
    const std::string_view value(env);
    if (value.size() > static_cast<std::size_t>(kSacauxLen)) {  // would not fit its field
        nerr = kCataloguePathTooLong;
        catalogue_failure(nerr);
        return;
    }
    const textio::FText<kSacauxLen> kdir(value);

    // Directory, "/", "messages": must fit the same 128-character field.
    const int ndir = indexb(kdir.view());
    // "/messages" takes 9 characters, so a directory of 119 just fits (119 + 1 + 8 = 128). This
    // test also keeps the copies into `path` within bounds.
    if (ndir + 1 + static_cast<int>(kCatalogueFile.size()) > kSacauxLen) {
        nerr = kCataloguePathTooLong;
        catalogue_failure(nerr);
        return;
    }
    std::array<char, kSacauxLen> path;
    std::size_t n = 0;
    for (int k = 0; k < ndir; ++k) path[n++] = kdir.c[k];
    path[n++] = '/';
    for (char c : kCatalogueFile) path[n++] = c;
    const std::string_view kpath(path.data(), n);

    zopen(nun, kpath, "ROTEXT", nerr);
    if (nerr != kSuccess) return;

    int number = 0;
    textio::FText<kMsgLen> text;
    for (;;) {
        // Tested before each read, so the stores below never index past the last entry.
        if (catalogue_full()) {
            nerr = kCatalogueFull;
            catalogue_failure(nerr);
            break;
        }
        const textio::Rd rd = textio::fread(nun, "(i4,1x,a)", {&number, &text}, textio::kBoth);
        if (rd == textio::Rd::End) break;
        if (rd == textio::Rd::Error) {
            nerr = kBadCatalogueRecord;
            catalogue_failure(nerr);
            break;
        }
        cat.number[cat.count] = number;
        cat.text[cat.count] = text;
        ++cat.count;
    }
    // The breaks on a full catalogue or a bad record arrive here too, so the unit is released and
    // the entries already read stay usable.
    zclose(nun);
}

void setmsg(std::string_view ktype, int number) {
    for (auto& l : msg.line) l = std::string_view();
    msg.nlines = 1;
    msg.nchars = 0;
    const char first = upper(ktype.empty() ? ' ' : ktype[0]);
    msg.type = kMsgOutput;
    for (std::size_t k = 0; k < kTypeNames.size(); ++k) {
        if (kTypeNames[k][0] == first) {
            msg.type = static_cast<int>(k) + 1;
            break;
        }
    }
    msg.number = number;
    // Has to follow the reset above, because the text is appended at the current line and column.
    if (number > 99) apcmsgnum(number);
}

void apcmsg(std::string_view kalpha) {
    const int n = std::min(indexb(kalpha), kMsgLen);
    if (msg.nchars + n + 1 > line_capacity(msg.nlines)) {
        if (msg.nlines < kMsgLines) {
            ++msg.nlines;
        } else {
            // Blanked because a shorter piece would otherwise leave the tail of the old text
            // showing.
            msg.line[kMsgLines - 1] = std::string_view();
        }
        msg.nchars = 0;
    }
    // A fresh line starts at column 1 and n <= kMsgLen, so the piece always fits.
    auto& line = msg.line[msg.nlines - 1];
    for (int k = 0; k < n && msg.nchars + k < kMsgLen; ++k) line.c[msg.nchars + k] = kalpha[k];
    // Counts the blank as well: "ab" leaves nchars at 3, so "cd" lands there and the line reads
    // "ab cd".
    msg.nchars += n + 1;
}

void apimsg(int integer) {
    textio::FText<8> field;
    textio::fwrite_text(field.span(), "(i8)", {integer});
    // The field is right-justified, so 42 arrives behind six blanks; apcmsg ignores only trailing
    // ones.
    std::string_view v = field.view();
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    apcmsg(v);
}

void apcmsgnum(int number) {
    textio::FText<kMsgLen> text;
    getmsg(number, text);
    apcmsg(text.view());
}

void getmsg(int number, textio::FText<kMsgLen>& kmsg) {
    for (int k = 0; k < cat.count; ++k) {
        if (cat.number[k] == number) {
            kmsg = cat.text[k];
            return;
        }
    }
    textio::fwrite_text(kmsg.span(), "('Number',i5)", {number});
}

void wrtmsg(int nunit) {
    // Prefix (at most 9 characters) and one line of at most kMsgLen characters.
    std::array<char, 9 + kMsgLen> out;
    std::size_t n = 0;
    std::string_view prefix;
    if (msg.type == kMsgError) prefix = "\aERROR: ";
    if (msg.type == kMsgWarning) prefix = "WARNING: ";
    for (char c : prefix) out[n++] = c;
    const auto& first = msg.line[0];
    const int len = indexb(first.view());
    for (int k = 0; k < len; ++k) out[n++] = first.c[k];
    textio::fwrite(nunit, "(a)", {std::string_view(out.data(), n)});
    for (int l = 1; l < msg.nlines; ++l) {
        const auto& line = msg.line[l];
        textio::fwrite(nunit, "(a)", {line.view().substr(0, indexb(line.view()))});
    }
}

}  // namespace sac
