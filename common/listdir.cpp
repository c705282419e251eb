// listdir.cpp - list-directed writes (the column-80 rule) and reads (separators, slash, empty
// values, repeat counts, quoted and bare texts), on units and on text variables.
#include "textio_impl.h"

#include <limits>

namespace textio {
namespace {

using detail::Xfer;

// Renders the records of one list-directed write; `emit` receives each finished record.
template <class Emit>
void ld_render(WList items, Emit emit) {
    // Both buffers keep their capacity from one call to the next. Neither carries content over:
    // rec is reset to its leading blank here and field is cleared for each item.
    static std::string rec, field;
    rec.assign(1, ' ');
    for (const WItem& it : items) {
        field.clear();
        std::string_view text;
        int test_len = 0;
        switch (it.kind) {
            case WItem::Kind::Text: text = it.text; test_len = static_cast<int>(text.size()); break;
            case WItem::Kind::Int: test_len = detail::ld_int(field, it.i); text = field; break;
            case WItem::Kind::Real: test_len = detail::ld_real(field, it.r); text = field; break;
            case WItem::Kind::Double: test_len = detail::ld_double(field, it.d); text = field; break;
        }
        // test_len is a nominal width, not the count of characters appended. ld_real returns 7 for
        // a nonzero value but appends 11 or 15, so a record of 73 passes (73 + 7 = 80) and ends at
        // 84 or 88. The size check lets an overlong text go into a fresh record instead of
        // emitting a blank one first.
        if (rec.size() > 1 && rec.size() + static_cast<std::size_t>(test_len) > 80) {
            // The view points into the reused buffer, so emit has to finish with it before
            // returning.
            emit(std::string_view(rec));
            rec.assign(1, ' ');
        }
        rec.append(text);
    }
    // Runs for an empty list too, which gives a record of one blank.
    emit(std::string_view(rec));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A slash ends a bare token as well: 1/2 yields 1, and the slash then ends the read.
bool ends_bare(char c) { return is_blank(c) || c == ',' || c == '/'; }

class LdReader : detail::InputRead {
public:
    LdReader(detail::Source& src, Xfer& x, RList items, unsigned handled)
        : InputRead(src, x, items, handled) {}

    Rd run() {
        if (!take_record()) return end_of_input();
        bool after_comma = true;  // the start of the read counts like a comma for empty values
        std::size_t k = 0;
        while (k < n_) {
            if (!skip_blanks()) return end_of_input();
            char c = rec_[pos_];
            x_.rec_pos = pos_;
            if (c == ',') {
                ++pos_;
                // For "1,,3" the first comma only closes the 1; the second finds after_comma set
                // and skips the second item.
                if (after_comma) ++k;  // empty value: the item keeps its value
                after_comma = true;
                continue;
            }
            // The remaining items keep their values, while those already staged still reach
            // commit().
            if (c == '/') break;
            // Optional repeat count r*.
            std::size_t r = 1;
            std::size_t p = pos_;
            while (p < rec_.size() && rec_[p] >= '0' && rec_[p] <= '9') ++p;
            // Without the '*' pos_ has not moved, so value() reads the same digits again as a
            // plain number.
            if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
                std::int64_t rv = 0;
                if (detail::parse_int_field(rec_.substr(pos_, p - pos_), rv) != detail::Parse::Ok ||
                    rv <= 0 || rv > std::numeric_limits<int>::max())
                    return detail::fail(x_, detail::eBadRepeat, handled_);
                r = static_cast<std::size_t>(rv);
                pos_ = p + 1;
                if (pos_ >= rec_.size() || ends_bare(rec_[pos_])) {
                    // k may pass n_ here, which simply ends the loop. With after_comma false, the
                    // comma in "2*,5" is a mere separator and 5 goes to the third item.
                    k += r;  // r* alone: r items keep their values
                    after_comma = false;
                    continue;
                }
            }
            Rd got = value();
            if (got != Rd::Ok) return got;
            // Repeats beyond the list are dropped. The token is read once but converted per item,
            // so 2*1 can fill an integer and then a real.
            for (std::size_t j = 0; j < r && k < n_; ++j, ++k) {
                Rd s = stage(k);
                if (s != Rd::Ok) return s;
            }
            after_comma = false;
        }
        commit();
        return Rd::Ok;
    }

private:
    // Skips blanks and record ends; false at the end of the input.
    bool skip_blanks() {
        for (;;) {
            while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
            if (pos_ < rec_.size()) return true;
            // A record end acts as a blank, and after_comma survives it, so a comma opening the
            // next record still closes the value before it.
            if (!take_record()) return false;
        }
    }

    // Reads one value token: a quoted text (which may continue over record ends) or a bare one.
    Rd value() {
        tok_start_ = pos_;
        char q = rec_[pos_];
        if (q == '\'' || q == '"') {
            quoted_ = true;
            // An offset is kept rather than a pointer, because texts_ may reallocate as later
            // tokens are added.
            tok_off_ = texts_.size();
            ++pos_;
            for (;;) {
                if (pos_ >= rec_.size()) {
                    // The text continues in the next record with nothing inserted at the join.
                    if (!take_record()) return end_of_input();
                    continue;
                }
                char c = rec_[pos_++];
                if (c == q) {
                    // A doubled quote stands for one, so 'it''s' gives it's. Both must lie in the
                    // same record; a quote in the last column closes the text.
                    if (pos_ < rec_.size() && rec_[pos_] == q) {
                        texts_.push_back(q);
                        ++pos_;
                        continue;
                    }
                    break;
                }
                texts_.push_back(c);
            }
            tok_len_ = texts_.size() - tok_off_;
            return Rd::Ok;
        }
        quoted_ = false;
        // run() has already ruled out a separator or record end at pos_, so the token holds at
        // least one character.
        std::size_t e = pos_;
        while (e < rec_.size() && !ends_bare(rec_[e])) ++e;
        tok_off_ = texts_.size();
        texts_.append(rec_.substr(pos_, e - pos_));
        tok_len_ = e - pos_;
        pos_ = e;
        return Rd::Ok;
    }

    Rd stage(std::size_t k) {
        const RItem& it = items_[k];
        std::string_view tok(texts_.data() + tok_off_, tok_len_);
        detail::Staged s{k};
        s.toff = tok_off_;
        s.tlen = tok_len_;
        // value() has moved past the token, so the position goes back to its start before a
        // conversion can fail.
        x_.rec_pos = tok_start_;
        switch (it.kind) {
            case RItem::Kind::Int:
                if (quoted_) return detail::fail(x_, detail::eBadInt, handled_);
                return stage_int(detail::parse_int_token(tok, s.iv), s);
            case RItem::Kind::Real:
            case RItem::Kind::Double:
                if (quoted_) return detail::fail(x_, detail::eBadReal, handled_);
                return stage_real(
                    detail::parse_real_token(tok, it.kind == RItem::Kind::Double, s.dv, s.fv), s);
            case RItem::Kind::Text: break;
        }
        staged_.push_back(s);
        return Rd::Ok;
    }

    std::size_t tok_start_ = 0, tok_off_ = 0, tok_len_ = 0;
    bool quoted_ = false;
};

}  // namespace

void ldwrite(int unit, WList items) {
    Xfer x;
    x.form = Xfer::Form::List;
    detail::Sink s = detail::unit_sink(unit, x);
    ld_render(items, [&](std::string_view rec) { s.emit(s, rec); });
}

std::string ldformat(WList items) {
    std::string out;
    ld_render(items, [&](std::string_view rec) {
        // Each record starts with a blank, so out is empty only before the first one; newlines
        // fall between records, with none at the end.
        if (!out.empty()) out.push_back('\n');
        out.append(rec);
    });
    return out;
}

Rd ldread(int unit, RList items, unsigned handled) {
    Xfer x;
    x.form = Xfer::Form::List;
    detail::Source s = detail::unit_source(unit, x);
    return LdReader(s, x, items, handled).run();
}

Rd ldread_text(std::string_view rec, RList items, unsigned handled) {
    Xfer x;
    x.form = Xfer::Form::List;
    detail::Source s = detail::text_source(rec);
    return LdReader(s, x, items, handled).run();
}

}  // namespace textio
