// respfile.cpp - the reader of RESP files: every stage of every channel epoch, with the
// dictionary blockettes that abbreviated files refer to.
#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_set>

#include "fields.h"
#include "response.h"

namespace resp {

namespace {

// What a block of lines describes.
enum class Block {
    // Marks a slot of StageParts that is still empty; file_part and assemble test for it.
    None,
    Pz,        // 53, or dictionary 43
    Coef,      // 54, or dictionary 44
    Fir,       // 61, or dictionary 41
    Dec,       // 57, or dictionary 47
    Gain,      // 58, or dictionary 48
    Refused,   // 55, 56, 62 and dictionaries 42, 45, 46, 49
    Ref,       // 60
};

// One blockette field line taken apart.
struct Field {
    // The text after the tag is a view into the caller's buffer, so a Field is of use just as long
    // as that text lives.
    int line = 0;
    int blk = 0, fld = 0;
    std::string_view rest;  // everything after the tag
    std::string_view value() const {
        // Cuts at the first colon, so the colons inside a time survive: "Start date:
        // 1999,001,00:00:00" gives "1999,001,00:00:00". Without a colon the value is empty, and
        // callers that must tell the two cases apart ask labelled().
        std::size_t c = rest.find(':');
        return formats::trimmed(c == std::string_view::npos ? std::string_view() : rest.substr(c + 1));
    }
    bool labelled() const { return rest.find(':') != std::string_view::npos; }
};

// A stage's filter, decimation or gain as one block gives it, and where.
struct Part {
    Block kind = Block::None;
    int line = 0;
    // Holds defaults in the fields its block does not set, so assemble copies the decimation and
    // gain fields one by one instead of the whole Stage.
    Stage s;               // the fields the block sets
    std::string refused;   // for Block::Refused: what the stage is
};

// file_part fills each slot at most once, from the blockette itself or from a dictionary entry it
// refers to.
struct StageParts {
    Part filter, dec, gain;
};

// One stage of a blockette 60 with the dictionary keys listed for it. The keys are looked up in
// assemble, after the whole text is read, so an entry may stand after its use.
struct RefGroup {
    int line = 0;
    int stage = 0;
    std::vector<int> keys;
};

struct Epoch {
    Response r;
    // The map keeps stages in ascending number whatever their order in the file, and the gap check
    // in assemble relies on that.
    std::map<int, StageParts> stages;
    std::vector<RefGroup> refs;
    // Set once a stage blockette or a reference is opened; the next header field then starts a new
    // epoch instead of changing this one.
    bool content = false;
    int sens_line = 0;
};

std::string_view first_token(std::string_view v) {
    v = formats::trimmed(v);
    std::size_t e = 0;
    while (e < v.size() && v[e] != ' ' && v[e] != '\t') ++e;
    return v.substr(0, e);
}

std::vector<std::string_view> tokens(std::string_view v) {
    std::vector<std::string_view> t;
    std::size_t p = 0;
    while (p < v.size()) {
        while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
        std::size_t a = p;
        while (p < v.size() && v[p] != ' ' && v[p] != '\t') ++p;
        if (p > a) t.push_back(v.substr(a, p - a));
    }
    return t;
}

// The unit name of a "units lookup" value: "M/S - Velocity in Meters Per Second" gives "M/S".
std::string unit_name(std::string_view v) {
    v = formats::trimmed(v);
    // The blank before the hyphen is part of the match, so a hyphen inside a unit name does not
    // cut it.
    std::size_t d = v.find(" -");
    if (d != std::string_view::npos) v = v.substr(0, d);
    else if (v == "-") v = {};
    return printable(formats::trimmed(v));
}

// Parses the text; collects epochs and dictionary entries; reports the first fault.
class Reader {
public:
    // Keeps views and a reference, so the text, the name and err must outlive the reader. assemble
    // reports through the same object after run has ended.
    Reader(std::string_view text, std::string_view name, std::string& err)
        : text_(text), name_(name), err_(err) {}

    // Goes line by line: tag takes the line apart, field decides whether it opens a block or
    // continues one, and close files the finished block. The first fault ends the run with err set
    // and leaves the output partly filled.
    bool run(std::vector<Epoch>& epochs, std::map<int, Part>& dict) {
        epochs_ = &epochs;
        dict_ = &dict;
        std::size_t pos = 0;
        std::string_view line;
        int no = 0;
        while (formats::next_line(text_, pos, line)) {
            // Counted before blank and comment lines are skipped, so that messages give the line's
            // place in the file.
            ++no;
            std::string_view t = formats::trimmed(line);
            if (t.empty() || t.front() == '#') continue;
            Field f;
            f.line = no;
            if (!tag(t, f)) return fail(no, "expected a blockette field such as \"B053F04 ...\", found " +
                                                formats::quoted(t));
            if (!field(f)) return false;
        }
        // A block is otherwise closed by what follows it, so the last one must be filed here or it
        // would be lost.
        return close();
    }

    std::string at(int line) const {
        return std::string(name_) + " line " + std::to_string(line) + ": ";
    }
    bool fail(int line, const std::string& msg) {
        err_ = at(line) + msg;
        return false;
    }

private:
    // "B053F15-18 0 -4.4 4.4" gives blockette 53, field 15 and the rest from the blank on. The end
    // of the range is checked for form and then dropped, so a row goes by its first field.
    static bool tag(std::string_view t, Field& f) {
        auto digits = [&](std::size_t a, std::size_t n, int& v) {
            if (t.size() < a + n) return false;
            v = 0;
            for (std::size_t i = a; i < a + n; ++i) {
                if (t[i] < '0' || t[i] > '9') return false;
                v = v * 10 + (t[i] - '0');
            }
            return true;
        };
        if (t.size() < 7 || t[0] != 'B' || t[4] != 'F') return false;
        if (!digits(1, 3, f.blk) || !digits(5, 2, f.fld)) return false;
        std::size_t p = 7;
        int to;  // the last field of a row's range
        if (p < t.size() && t[p] == '-') {
            if (!digits(p + 1, 2, to)) return false;
            p += 3;
        }
        // A tag must end at a blank or at the end of the line; "B053F031" is refused, not read as
        // field 3.
        if (p < t.size() && t[p] != ' ' && t[p] != '\t') return false;
        f.rest = t.substr(p);
        return true;
    }

    Epoch& epoch() {
        // A text that starts with stage blockettes and no header still gets an epoch to file them
        // in.
        if (epochs_->empty()) epochs_->emplace_back();
        return epochs_->back();
    }

    // --- values ---
    bool number(const Field& f, std::string_view tok, const char* what, double& v) {
        if (!formats::double_field(tok, v))
            return fail(f.line, std::string("expected a number for ") + what + ", found " +
                                    formats::quoted(tok));
        return true;
    }
    bool number(const Field& f, const char* what, double& v) {
        if (!f.labelled()) return fail(f.line, std::string("expected \"label: value\" for ") + what);
        return number(f, first_token(f.value()), what, v);
    }
    bool count(const Field& f, const char* what, int& v) {
        std::string_view tok = first_token(f.value());
        // A missing label is tested first, so v stays unset then. Text after the number is
        // ignored, and a negative count is refused because -1 means "not given" in the reader's
        // fields.
        if (!f.labelled() || !formats::int_field(tok, v) || v < 0)
            return fail(f.line, std::string("expected a count for ") + what + ", found " +
                                    formats::quoted(f.labelled() ? f.value() : f.rest));
        return true;
    }
    // A row "i value value ...": the index must be the next one.
    bool row(const Field& f, const char* what, std::size_t have, int needed, int values,
             std::vector<double>& out) {
        std::vector<std::string_view> t = tokens(f.rest);
        int i;
        // One token for the index and one for each value are required; tokens beyond them, such as
        // the errors after a root, are ignored.
        if (t.size() < static_cast<std::size_t>(values) + 1 || !formats::int_field(t[0], i))
            return fail(f.line, std::string("expected a row \"i ") + what + "\", found " +
                                    formats::quoted(f.rest));
        // Rows count from 0, so the next index equals the number already kept. A skipped, repeated
        // or swapped row stops here.
        if (i != static_cast<int>(have))
            return fail(f.line, std::string("expected ") + what + " " + std::to_string(have) +
                                    ", found row " + std::to_string(i));
        // With 2 announced, rows 0 and 1 pass, and a row 2 finds have = 2 and is refused.
        if (static_cast<int>(have) >= needed)
            return fail(f.line, std::string("more ") + what + " rows than the " +
                                    std::to_string(needed) + " announced");
        out.clear();
        for (int k = 1; k <= values; ++k) {
            double v;
            if (!number(f, t[static_cast<std::size_t>(k)], what, v)) return false;
            out.push_back(v);
        }
        return true;
    }

    // --- blocks ---
    static bool starts(int blk, int fld) {
        // Field 3 is the mark of a new block. It separates two blockettes of the same number that
        // follow each other, which the change of number alone would run together.
        switch (blk) {
            case 53: case 54: case 57: case 58: case 61: case 55: case 56: case 62:
            case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49:
            case 60:
                return fld == 3;
            default: return false;
        }
    }

    bool field(const Field& f) {
        // Headers go past the block logic: they write straight into the epoch and leave no block
        // open.
        if (f.blk == 50 || f.blk == 52) return header(f);
        if (f.blk != cur_blk_ || starts(f.blk, f.fld)) {
            if (!close()) return false;
            if (!open(f)) return false;
        }
        // open resets the number to 0 for a blockette it does not know, so the fields of such a
        // blockette are passed over without a complaint.
        if (cur_blk_ == 0) return true;  // a blockette without a part in responses
        return body(f);
    }

    bool header(const Field& f) {
        // Must come before a new epoch is added: close files the part under the last epoch, which
        // is still the one the part belongs to.
        if (!close()) return false;
        cur_blk_ = 0;
        // A header field after stages, or a second station line, begins the next epoch.
        if (epochs_->empty() || epoch().content ||
            (f.blk == 50 && f.fld == 3 && !epoch().r.channel.sta.empty())) {
            epochs_->emplace_back();
            epoch().r.line = f.line;
        }
        Epoch& e = epoch();
        if (e.r.line == 0) e.r.line = f.line;
        std::string_view v = f.value();
        if (f.blk == 50 && f.fld == 3) e.r.channel.sta = printable(first_token(v));
        if (f.blk == 50 && f.fld == 16) e.r.channel.net = printable(first_token(v));
        if (f.blk == 52 && f.fld == 3) {
            std::string loc = printable(first_token(v));
            // Both spellings of a blank location become the empty string, so the same channel
            // compares equal however the file writes it.
            e.r.channel.loc = (loc == "??" || loc == "--") ? std::string() : loc;
        }
        if (f.blk == 52 && f.fld == 4) e.r.channel.cha = printable(first_token(v));
        if (f.blk == 52 && (f.fld == 22 || f.fld == 23)) {
            Time t;
            std::string lower;
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, which bytes above 127 can be as plain char.
            for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // An end such as "No Ending Time" is accepted in any letter case and whatever follows
            // it. A start has no such form and must be a date.
            if (f.fld == 23 && lower.rfind("no ending", 0) == 0) {
                e.r.end = kOpenEnd;
            } else if (!parse_resp_time(v, t)) {
                return fail(f.line, std::string("expected a date \"YYYY,DDD,hh:mm:ss\" for the ") +
                                        (f.fld == 22 ? "start" : "end") + " date, found " +
                                        formats::quoted(v));
            } else {
                (f.fld == 22 ? e.r.start : e.r.end) = t;
            }
        }
        return true;
    }

    // Clears everything the previous block collected. Counts, key and stage number start at -1, so
    // that close and the row readers can tell "not given" from 0.
    bool open(const Field& f) {
        cur_blk_ = f.blk;
        part_ = Part{};
        part_.line = f.line;
        key_ = -1;
        nz_ = np_ = nnum_ = nden_ = -1;
        rows_.clear();
        switch (f.blk) {
            case 53: case 43:
                part_.kind = Block::Pz;
                part_.s.type = StageType::PolesZeros;
                part_.s.a0 = 0.0;  // no A0 field is an A0 to derive, as one of 0 is
                break;
            case 54: case 44: part_.kind = Block::Coef; part_.s.type = StageType::Coefficients; break;
            case 61: case 41:
                part_.kind = Block::Fir;
                part_.s.type = StageType::Coefficients;
                part_.s.transfer = Transfer::Digital;
                part_.s.fir = true;
                break;
            case 57: case 47: part_.kind = Block::Dec; break;
            case 58: case 48: part_.kind = Block::Gain; break;
            // Kinds that cannot be evaluated are still read and filed. They fail in assemble,
            // where a stage uses them, so an unused dictionary entry of this kind does no harm.
            case 55: case 45: part_.kind = Block::Refused; part_.refused = "a response list"; break;
            case 56: case 46: part_.kind = Block::Refused; part_.refused = "a generic response"; break;
            case 62: case 42: case 49:
                part_.kind = Block::Refused;
                part_.refused = "a polynomial response";
                break;
            case 60: part_.kind = Block::Ref; break;
            // Returns before content is set, so an unknown blockette does not end the current
            // epoch's header.
            default: cur_blk_ = 0; return true;
        }
        part_.refused += part_.kind == Block::Refused
                             ? " (blockette " + std::to_string(f.blk) + ")" : std::string();
        stage_no_ = -1;
        // Dictionary blockettes belong to the file and not to a channel, so they leave the epoch
        // untouched.
        if (f.blk >= 50 || f.blk == 60) epoch().content = true;
        return true;
    }

    bool dictionary() const { return cur_blk_ >= 41 && cur_blk_ <= 49; }

    // Field f of the open block; the dictionary blockettes number their fields one further on
    // from the lookup key.
    bool body(const Field& f) {
        // Each case below first brings a dictionary field to the number its counterpart has
        // outside the dictionary, so that one switch serves both.
        const bool dict = dictionary();
        Stage& s = part_.s;
        int fld = f.fld;
        if (dict && f.fld == 3) return count(f, "the response lookup key", key_);
        if (dict && f.fld == 4) return true;  // the response's name
        switch (part_.kind) {
            case Block::Pz: {
                // B043F05 is B053F03 (the type); from B043F06 on, field n is B053's n - 1.
                if (dict) fld = fld == 5 ? 3 : fld - 1;
                if (!dict && fld == 4) return count(f, "the stage sequence number", stage_no_);
                switch (fld) {
                    case 3: return transfer_type(f);
                    case 5: s.input_units = unit_name(f.value()); return true;
                    case 6: s.output_units = unit_name(f.value()); return true;
                    case 7: return number(f, "the A0 normalization factor", s.a0);
                    case 8: return number(f, "the normalization frequency", s.a0_freq);
                    case 9: return count(f, "the number of zeros", nz_);
                    // The count must come before its rows, since root refuses a row while nz_ is
                    // still -1.
                    case 10: return root(f, "zero", nz_, s.zeros);
                    case 14: return count(f, "the number of poles", np_);
                    case 15: return root(f, "pole", np_, s.poles);
                    default: return true;
                }
            }
            case Block::Coef: {
                if (dict) fld = fld == 5 ? 3 : fld - 1;  // as for B043
                if (!dict && fld == 4) return count(f, "the stage sequence number", stage_no_);
                switch (fld) {
                    case 3: return transfer_type(f);
                    case 5: s.input_units = unit_name(f.value()); return true;
                    case 6: s.output_units = unit_name(f.value()); return true;
                    case 7: return count(f, "the number of numerators", nnum_);
                    case 8: return coefficient(f, "numerator", nnum_, s.numerator);
                    case 10: return count(f, "the number of denominators", nden_);
                    case 11: return coefficient(f, "denominator", nden_, s.denominator);
                    default: return true;
                }
            }
            case Block::Fir: {
                // No shift is made here: from the symmetry in field 5 on, blockettes 41 and 61 use
                // the same numbers. They differ in field 3, which is the stage in one and the
                // lookup key in the other.
                if (!dict && fld == 3) return count(f, "the stage sequence number", stage_no_);
                switch (fld) {
                    case 5: return symmetry(f);
                    case 6: s.input_units = unit_name(f.value()); return true;
                    case 7: s.output_units = unit_name(f.value()); return true;
                    case 8: return count(f, "the number of coefficients", nnum_);
                    // Kept in rows_ and not in the numerators, because the file may hold one half
                    // of a symmetric filter; close checks the count and then expands it.
                    case 9: return coefficient(f, "coefficient", nnum_, rows_);
                    default: return true;
                }
            }
            case Block::Dec: {
                if (dict) fld -= 1;  // B047F05 is B057F04
                if (!dict && fld == 3) return count(f, "the stage sequence number", stage_no_);
                // Set for whichever field of the block arrives, so a decimation without a sample
                // rate is still checked in assemble.
                s.has_decimation = true;
                switch (fld) {
                    case 4: return number(f, "the input sample rate", s.input_rate);
                    case 5: return count(f, "the decimation factor", s.factor);
                    case 6: return count(f, "the decimation offset", s.offset);
                    case 7: return number(f, "the estimated delay", s.delay);
                    case 8: return number(f, "the correction applied", s.correction);
                    default: return true;
                }
            }
            case Block::Gain: {
                if (dict) fld -= 1;  // B048F05 is B058F04
                // In a dictionary block field 3 was already taken as the lookup key above, so a
                // stage number is read from channel blockettes alone.
                if (!dict && fld == 3) return count(f, "the stage sequence number", stage_no_);
                switch (fld) {
                    case 4: s.has_gain = true; return number(f, "the gain", s.gain);
                    case 5: return number(f, "the gain frequency", s.gain_freq);
                    default: return true;
                }
            }
            case Block::Refused: {
                // Blockettes 53 (type C) and 62 give the stage in field 4, 55 and 56 in field 3.
                const int at = cur_blk_ == 53 || cur_blk_ == 62 ? 4 : 3;
                if (!dict && fld == at) return count(f, "the stage sequence number", stage_no_);
                return true;
            }
            case Block::Ref:
                return reference(f);
            default:
                return true;
        }
    }

    // The transfer function type of blockettes 53 and 54; type C (composite) exists for 53 only.
    bool transfer_type(const Field& f) {
        std::string_view v = f.value();
        // The first letter decides, in either case; the description that follows it in the file is
        // not looked at.
        char c = v.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
        if (c == 'A') part_.s.transfer = Transfer::LaplaceRad;
        else if (c == 'B') part_.s.transfer = Transfer::LaplaceHz;
        else if (c == 'D') part_.s.transfer = Transfer::Digital;
        else if (c == 'C' && part_.kind == Block::Pz) {
            // From here on body sends the block's fields to the Refused case, which still finds
            // the stage number in field 4, and close skips the counts of zeros and poles.
            part_.kind = Block::Refused;
            part_.refused = "composite poles and zeros (transfer function type C)";
        } else {
            return fail(f.line, "expected the transfer function type A (rad/s), B (Hz) or D "
                                "(digital), found " + formats::quoted(v));
        }
        return true;
    }

    bool symmetry(const Field& f) {
        std::string_view v = first_token(f.value());
        if (v == "A") part_.s.symmetry = Symmetry::None;
        else if (v == "B") part_.s.symmetry = Symmetry::Odd;
        else if (v == "C") part_.s.symmetry = Symmetry::Even;
        else
            return fail(f.line, "expected the symmetry type A (none), B (odd) or C (even), found " +
                                    formats::quoted(v));
        return true;
    }

    bool root(const Field& f, const char* what, int n, std::vector<std::complex<double>>& out) {
        // A count of -1 would otherwise be reported by row as "more rows than the -1 announced".
        if (n < 0) return fail(f.line, std::string("a ") + what + " row before the number of " + what + "s");
        std::vector<double> v;
        if (!row(f, what, out.size(), n, 2, v)) return false;
        out.emplace_back(v[0], v[1]);
        return true;
    }

    // A coefficient row: "i value", perhaps followed by its error.
    bool coefficient(const Field& f, const char* what, int n, std::vector<double>& out) {
        if (n < 0) return fail(f.line, std::string("a ") + what + " row before their number");
        std::vector<double> v;
        if (!row(f, what, out.size(), n, 1, v)) return false;
        out.push_back(v[0]);
        return true;
    }

    bool reference(const Field& f) {
        Epoch& e = epoch();
        if (f.fld == 3) return true;  // the number of stages: the groups say it again
        if (f.fld == 4) {
            // Each stage number opens its own group, and the keys that follow go to the last group
            // until another number comes.
            e.refs.emplace_back();
            e.refs.back().line = f.line;
            return count(f, "the stage sequence number", e.refs.back().stage);
        }
        if (f.fld == 5) return true;
        if (f.fld == 6) {
            if (e.refs.empty()) return fail(f.line, "a response lookup key before its stage");
            // Keys may follow a label or stand bare, several on a line: "B060F06 1 2 3" adds 1, 2
            // and 3 to the current group.
            std::string_view v = f.labelled() ? f.value() : f.rest;
            std::vector<std::string_view> t = tokens(v);
            if (t.empty()) return fail(f.line, "expected a response lookup key, found nothing");
            for (std::string_view k : t) {
                int key;
                if (!formats::int_field(k, key))
                    return fail(f.line, "expected a response lookup key, found " + formats::quoted(k));
                e.refs.back().keys.push_back(key);
            }
        }
        return true;
    }

    // Checks the counts of the open block and files it.
    bool close() {
        // The number is saved because the member is cleared at once; the checks and messages below
        // use the copy.
        const int blk = cur_blk_;
        cur_blk_ = 0;
        // A reference has written its groups into the epoch as they were read, so nothing is left
        // to file.
        if (blk == 0 || part_.kind == Block::Ref) return true;
        Stage& s = part_.s;
        auto counted = [&](int n, std::size_t got, const char* what) {
            // row has already refused surplus rows, so this mostly catches missing ones: 4
            // announced and 3 read is an error. A count that was not given is not checked.
            if (n >= 0 && got != static_cast<std::size_t>(n))
                return fail(part_.line, "blockette " + std::to_string(blk) + " announces " +
                                            std::to_string(n) + " " + what + ", " +
                                            std::to_string(got) + " follow");
            return true;
        };
        if (part_.kind == Block::Pz && (!counted(nz_, s.zeros.size(), "zeros") ||
                                        !counted(np_, s.poles.size(), "poles")))
            return false;
        if (part_.kind == Block::Coef && (!counted(nnum_, s.numerator.size(), "numerators") ||
                                          !counted(nden_, s.denominator.size(), "denominators")))
            return false;
        if (part_.kind == Block::Fir) {
            if (!counted(nnum_, rows_.size(), "coefficients")) return false;
            // The count above is that of the rows in the file, so the expansion has to come after
            // it: 3 rows of an odd filter pass as 3 and then become 5 numerators.
            s.numerator = expand_fir(s.symmetry, rows_);
        }
        if (blk < 50) {
            if (key_ < 0)
                return fail(part_.line, "blockette " + std::to_string(blk) +
                                            " lacks its response lookup key");
            // Checked before the insertion, since the assignment below would silently replace the
            // first entry.
            if (dict_->count(key_))
                return fail(part_.line, "response lookup key " + std::to_string(key_) +
                                            " is defined twice (first at line " +
                                            std::to_string((*dict_)[key_].line) + ")");
            (*dict_)[key_] = part_;
            return true;
        }
        if (stage_no_ < 0)
            return fail(part_.line, "blockette " + std::to_string(blk) +
                                        " lacks its stage sequence number");
        return file_part(epoch(), stage_no_, part_, *this);
    }

public:
    // Files a part under its stage; a stage gets one filter, one decimation and one gain.
    static bool file_part(Epoch& e, int stage, const Part& p, Reader& rd) {
        // Stage 0 is the channel as a whole. Its gain becomes the sensitivity and does not enter
        // the stages, so chain_response does not multiply it in.
        if (stage == 0) {
            if (p.kind != Block::Gain)
                return rd.fail(p.line, "stage 0 holds only the sensitivity (blockette 58)");
            e.r.has_sensitivity = true;
            e.r.sensitivity = p.s.gain;
            e.r.sensitivity_freq = p.s.gain_freq;
            e.sens_line = p.line;
            return true;
        }
        StageParts& sp = e.stages[stage];
        // Whatever is neither decimation nor gain takes the filter slot, refused kinds included,
        // so a stage cannot hold a refused kind beside a real filter.
        Part* slot = p.kind == Block::Dec ? &sp.dec : p.kind == Block::Gain ? &sp.gain : &sp.filter;
        if (slot->kind != Block::None)
            return rd.fail(p.line, "stage " + std::to_string(stage) + " has its " +
                                       (p.kind == Block::Dec    ? "decimation"
                                        : p.kind == Block::Gain ? "gain"
                                                                : "filter") +
                                       " twice (first at line " + std::to_string(slot->line) + ")");
        *slot = p;
        return true;
    }

private:
    std::string_view text_, name_;
    std::string& err_;
    std::vector<Epoch>* epochs_ = nullptr;
    std::map<int, Part>* dict_ = nullptr;
    int cur_blk_ = 0;
    Part part_;
    int key_ = -1, stage_no_ = -1;
    int nz_ = -1, np_ = -1, nnum_ = -1, nden_ = -1;
    std::vector<double> rows_;
};

// Puts a channel epoch's parts together into its stages and checks them.
bool assemble(Epoch& e, const std::map<int, Part>& dict, Reader& rd) {
    for (const RefGroup& g : e.refs) {
        for (int key : g.keys) {
            auto it = dict.find(key);
            if (it == dict.end())
                return rd.fail(g.line, "stage " + std::to_string(g.stage) +
                                           " refers to response lookup key " + std::to_string(key) +
                                           ", which the file does not define");
            // A copy, because several stages and epochs may refer to one entry. Its line becomes
            // that of the reference, so messages point to the use and not to the definition.
            Part p = it->second;
            p.line = g.line;
            if (!Reader::file_part(e, g.stage, p, rd)) return false;
        }
    }
    Response& r = e.r;
    const std::string ch = r.channel.text();
    int expect = 1;
    for (auto& [no, sp] : e.stages) {
        // Any filled slot will do to place the message; an entry exists because a part was filed,
        // so one of the three is filled.
        const int line = sp.filter.kind != Block::None ? sp.filter.line
                         : sp.dec.kind != Block::None  ? sp.dec.line
                                                       : sp.gain.line;
        // Stages 1 and 3 make expect 2 when no is 3, and the message names stage 2. A file that
        // starts at stage 2 is reported as following stage 0.
        if (no != expect)
            return rd.fail(line, ch + ": the stage sequence has a gap: stage " + std::to_string(no) +
                                     " follows stage " + std::to_string(expect - 1) +
                                     ", stage " + std::to_string(expect) + " is missing");
        ++expect;
        // Tested before anything is merged, because a refused part carries no usable filter and
        // would otherwise pass as a plain stage.
        if (sp.filter.kind == Block::Refused)
            return rd.fail(sp.filter.line, ch + " stage " + std::to_string(no) + " is " +
                                               sp.filter.refused +
                                               ", which the library does not evaluate");
        // A stage with just a gain or a decimation starts from the defaults.
        Stage s = sp.filter.kind != Block::None ? sp.filter.s : Stage{};
        s.number = no;
        if (sp.dec.kind != Block::None) {
            const Stage& d = sp.dec.s;
            s.has_decimation = true;
            s.input_rate = d.input_rate;
            s.factor = d.factor;
            s.offset = d.offset;
            s.delay = d.delay;
            s.correction = d.correction;
        }
        if (sp.gain.kind != Block::None) {
            s.has_gain = true;
            s.gain = sp.gain.s.gain;
            s.gain_freq = sp.gain.s.gain_freq;
        }
        // The variable z needs the rate, and without it stage_response gives NaN. Refusing here
        // names the stage, while calibrate could report just that the response is not finite.
        if (is_digital(s) && !(s.input_rate > 0.0) &&
            (s.type == StageType::PolesZeros || !s.numerator.empty() || !s.denominator.empty()))
            return rd.fail(sp.filter.line, ch + " stage " + std::to_string(no) +
                                               " is digital but no decimation blockette gives "
                                               "its input sample rate");
        // calibrate divides the rate by the factor, so 0 is refused. A rate of 0 passes for a
        // stage that is not digital, and the negated test refuses NaN.
        if (s.has_decimation && (s.factor < 1 || !(s.input_rate >= 0.0)))
            return rd.fail(sp.dec.line, ch + " stage " + std::to_string(no) +
                                            ": the decimation factor must be 1 or more and the "
                                            "input sample rate not negative");
        std::string why;
        // Must follow the merge of the decimation, since a digital stage's factors are evaluated
        // with its input rate.
        if (!derive_a0(s, why))
            return rd.fail(sp.filter.line, ch + " stage " + std::to_string(no) + ": " + why);
        r.stages.push_back(std::move(s));
    }
    // The channel's input units: the first stage that names them.
    for (const Stage& s : r.stages)
        if (!s.input_units.empty()) {
            // classify_units gets the channel's unit from the earliest stage naming one, so a
            // first stage without units does not hide it.
            r.input = classify_units(s.input_units);
            break;
        }
    // Searched from the back, because the channel's output is that of the last stage naming its
    // units.
    for (auto it = r.stages.rbegin(); it != r.stages.rend(); ++it)
        if (!it->output_units.empty()) {
            r.output_units = it->output_units;
            break;
        }
    return true;
}

}  // namespace

// Without a refused list the first fault of a wanted channel empties epochs and fails the call.
// With one, such channels are listed there with their reason and the rest are returned. A fault in
// the lines themselves fails the call either way, as it stops the reading.
bool read_resp(std::string_view text, std::string_view name, const ChannelCode* channel,
               std::vector<Response>& epochs, std::string& err, std::vector<ChannelCode>* held,
               std::vector<Refusal>* refused) {
    epochs.clear();
    if (held) held->clear();
    if (refused) refused->clear();
    std::vector<Epoch> raw;
    std::map<int, Part> dict;
    Reader rd(text, name, err);
    if (!rd.run(raw, dict)) {
        err = printable(err);
        return false;
    }
    std::unordered_set<std::string> held_keys, refused_keys;
    for (Epoch& e : raw) {
        const std::string key = channel_key(e.r.channel);
        // Filled before the channel filter, so held lists each channel once, in file order,
        // including those that were not asked for.
        if (held && held_keys.insert(key).second) held->push_back(e.r.channel);
        // Skipped before assembly, so a fault in the stages of another channel does not fail the
        // request for this one.
        if (channel != nullptr && !same_channel(*channel, e.r.channel)) continue;
        // One refused epoch condemns its channel, so later epochs are not assembled and the
        // channel appears once in refused.
        if (refused_keys.count(key)) continue;
        e.r.source = "RESP";
        e.r.file = std::string(name);
        if (!assemble(e, dict, rd)) {
            err = printable(err);
            if (!refused) {
                epochs.clear();
                return false;
            }
            refused_keys.insert(key);
            refused->push_back(Refusal{e.r.channel, err});
            // The reason now lives in the refusal; err is emptied so that a successful call does
            // not leave a message behind.
            err.clear();
            continue;
        }
        epochs.push_back(std::move(e.r));
    }
    // Epochs accepted before the fault are taken out again: if the second of three is bad, the
    // first is erased here and the third was skipped above. A channel is thus returned whole or
    // not at all.
    if (!refused_keys.empty())
        epochs.erase(std::remove_if(epochs.begin(), epochs.end(),
                                    [&](const Response& r) { return refused_keys.count(channel_key(r.channel)) > 0; }),
                     epochs.end());
    // Also reached when no epoch matches the channel: the result is then empty, without an error,
    // and the caller has to test for it.
    return true;
}

}  // namespace resp
