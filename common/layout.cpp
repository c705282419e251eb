// layout.cpp - record layouts: the parser (with a cache of parsed layouts) and the one walk over
// a parsed layout that drives formatted writes and reads on units, text variables and strings.
#include "textio_impl.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace textio {
namespace {

using detail::Xfer;

enum class Op : unsigned char { I, F, E, D, G, A, X, T, TL, TR, Lit, Slash, Colon, Open, Close };

struct Node {
    Op op;
    int rep = 1;       // repeat count (groups, data descriptors, slashes)
    int w = 0, d = 0, e = 0, m = 0;
    bool has_w = false;
    int src = 0;       // offset of the descriptor in the layout text (reports)
    int lit_off = 0, lit_len = 0;
    int match = 0;     // Open: index of its Close; Close: index of its Open
};

struct Layout {
    std::string text;
    std::vector<Node> nodes;  // body of the outer parentheses
    std::string lits;         // literal texts, undoubled
    int revert = 0;           // where reversion starts: last top-level group, else 0
    bool has_data = false;
    int err_pos = -1;         // parse failure: offset of the fault
};

bool is_data(Op op) {
    return op == Op::I || op == Op::F || op == Op::E || op == Op::D || op == Op::G || op == Op::A;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Widths, counts and positions in a layout beyond this are faults, not requests for huge records.
constexpr long kMaxNumber = 32767;

// Parentheses nest at most this deep, the layout's own pair included; the parser refuses deeper
// layouts, so the executor's stack of open groups (one fewer) never overflows.
constexpr int kMaxNesting = 60;

class Parser {
public:
    explicit Parser(Layout& l) : L(l), s(l.text) {}

    void run() {
        skip();
        if (i >= s.size() || s[i] != '(') return fault();
        ++i;
        if (!list(1)) return;
        ++i;  // outer ')'
        skip();
        if (i != s.size()) return fault();
    }

private:
    void fault() {
        if (L.err_pos < 0) L.err_pos = static_cast<int>(i < s.size() ? i : s.size());
    }
    void skip() { while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i; }
    bool digits(int& v) {
        skip();
        std::size_t b = i;
        long acc = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (acc < 100000000) acc = acc * 10 + (s[i] - '0');
            ++i;
        }
        v = static_cast<int>(acc);
        if (acc > kMaxNumber) fault();
        return i > b;
    }
    bool need_digits(int& v) {
        if (!digits(v)) { fault(); return false; }
        return true;
    }

    // Parses items up to the ')' that closes the current level (1: the outer parentheses); leaves i
    // on it.
    bool list(int level) {
        if (level > kMaxNesting) { fault(); return false; }
        for (;;) {
            skip();
            while (i < s.size() && (s[i] == ',' || s[i] == ' ')) ++i;
            if (i >= s.size()) { fault(); return false; }
            if (s[i] == ')') return true;
            Node n{};
            n.src = static_cast<int>(i);
            int rep = 0;
            bool has_rep = digits(rep);
            skip();
            if (i >= s.size()) { fault(); return false; }
            if (has_rep && rep <= 0) { fault(); return false; }
            n.rep = has_rep ? rep : 1;
            char c = lower(s[i]);
            if (c == '(') {
                ++i;
                n.op = Op::Open;
                int open = static_cast<int>(L.nodes.size());
                if (level == 1) L.revert = open;
                L.nodes.push_back(n);
                if (!list(level + 1)) return false;
                Node cl{};
                cl.op = Op::Close;
                cl.src = static_cast<int>(i);
                cl.match = open;
                ++i;
                L.nodes[static_cast<std::size_t>(open)].match = static_cast<int>(L.nodes.size());
                L.nodes.push_back(cl);
                continue;
            }
            if (c == '\'' || c == '"') {
                if (has_rep) { fault(); return false; }
                char q = s[i++];
                n.op = Op::Lit;
                n.lit_off = static_cast<int>(L.lits.size());
                for (;;) {
                    if (i >= s.size()) { fault(); return false; }
                    char ch = s[i++];
                    if (ch == q) {
                        if (i < s.size() && s[i] == q) { L.lits.push_back(q); ++i; continue; }
                        break;
                    }
                    L.lits.push_back(ch);
                }
                n.lit_len = static_cast<int>(L.lits.size()) - n.lit_off;
                L.nodes.push_back(n);
                continue;
            }
            ++i;
            switch (c) {
                case '/': n.op = Op::Slash; break;
                case ':':
                    if (has_rep) { fault(); return false; }
                    n.op = Op::Colon;
                    break;
                case 'x':
                    n.op = Op::X;
                    n.w = n.rep;
                    n.rep = 1;
                    break;
                case 't': {
                    n.op = Op::T;
                    if (i < s.size() && lower(s[i]) == 'l') { n.op = Op::TL; ++i; }
                    else if (i < s.size() && lower(s[i]) == 'r') { n.op = Op::TR; ++i; }
                    if (!need_digits(n.w)) return false;
                    if (n.op == Op::T && n.w < 1) { fault(); return false; }
                    if (has_rep) { fault(); return false; }
                    break;
                }
                case 'i':
                    n.op = Op::I;
                    n.has_w = digits(n.w);
                    skip();
                    if (n.has_w && i < s.size() && s[i] == '.') { ++i; if (!need_digits(n.m)) return false; }
                    break;
                case 'a':
                    n.op = Op::A;
                    n.has_w = digits(n.w);
                    if (n.has_w && n.w == 0) { fault(); return false; }
                    break;
                case 'f': case 'e': case 'd': case 'g':
                    n.op = c == 'f' ? Op::F : c == 'e' ? Op::E : c == 'd' ? Op::D : Op::G;
                    if (!need_digits(n.w)) return false;
                    n.has_w = true;
                    skip();
                    if (i >= s.size() || s[i] != '.') { fault(); return false; }
                    ++i;
                    if (!need_digits(n.d)) return false;
                    skip();
                    if ((n.op == Op::E || n.op == Op::G) && i < s.size() && lower(s[i]) == 'e') {
                        ++i;
                        if (!need_digits(n.e)) return false;
                        if (n.e == 0) { fault(); return false; }
                    }
                    if (n.w == 0) { fault(); return false; }
                    break;
                default:
                    --i;
                    fault();
                    return false;
            }
            if (is_data(n.op)) L.has_data = true;
            L.nodes.push_back(n);
        }
    }

    Layout& L;
    std::string_view s;
    std::size_t i = 0;
};

// Parsed layouts by text; programs quote a few dozen layouts at most, each parsed once.
const Layout& get_layout(std::string_view text) {
    static std::unordered_map<std::string_view, std::unique_ptr<Layout>> cache;
    static const Layout* last = nullptr;
    if (last && last->text == text) return *last;
    auto it = cache.find(text);
    if (it == cache.end()) {
        auto l = std::make_unique<Layout>();
        l->text.assign(text);
        Parser(*l).run();
        std::string_view key = l->text;
        it = cache.emplace(key, std::move(l)).first;
    }
    last = it->second.get();
    return *last;
}

const Layout& checked_layout(std::string_view text, Xfer& x) {
    const Layout& L = get_layout(text);
    x.form = Xfer::Form::Formatted;
    x.layout = L.text;
    if (L.err_pos >= 0) {
        x.layout_pos = static_cast<std::size_t>(L.err_pos);
        detail::fail(x, detail::eLayout, 0);
    }
    return L;
}

// The one walk over a parsed layout, shared by formatted writes and reads.  It owns the layout's
// control: groups and their repeat counts, the colon, positioning (X, T, TL, TR), slashes,
// reversion, and the end of the walk when the items or the layout run out.  `Transfer` does the
// rest at each step:
//   std::size_t pos() const                 the column reached in the record (0-based);
//   void move_to(std::size_t p, bool fill)  go to column p; fill for X and TR (blanks on output);
//   void literal(std::string_view text)     a quoted text;
//   Rd data(const Node& nd, std::size_t k)  the data descriptor nd with item k;
//   Rd next_record()                        a record boundary: a slash, or a reversion's start.
// Returns Ok when the walk ends, or the first other outcome of a step (the walk stops there).
// A reversion that reaches no data descriptor, or a layout without one while items remain, ends
// the run with the report.
template <class Transfer>
Rd execute(const Layout& L, std::size_t items, Xfer& x, Transfer& t) {
    struct Frame { std::size_t open; int left; };
    Frame stack[kMaxNesting - 1];  // open groups; the outer parentheses are not one
    int depth = 0;
    std::size_t idx = 0, k = 0;
    bool data_since_revert = true;
    for (;;) {
        if (idx == L.nodes.size()) {
            if (k >= items) return Rd::Ok;
            if (!L.has_data || !data_since_revert) {
                x.layout_pos = L.text.size() - 1;
                detail::fail(x, detail::eNoData, 0);
            }
            if (Rd r = t.next_record(); r != Rd::Ok) return r;
            idx = static_cast<std::size_t>(L.revert);
            depth = 0;
            data_since_revert = false;
            continue;
        }
        const Node& nd = L.nodes[idx];
        x.layout_pos = static_cast<std::size_t>(nd.src);
        const auto w = static_cast<std::size_t>(nd.w);
        switch (nd.op) {
            case Op::Open:
                stack[depth++] = {idx, nd.rep};
                break;
            case Op::Close: {
                Frame& f = stack[depth - 1];
                if (--f.left > 0) idx = f.open;
                else --depth;
                break;
            }
            case Op::Lit:
                t.literal(std::string_view(L.lits).substr(static_cast<std::size_t>(nd.lit_off),
                                                          static_cast<std::size_t>(nd.lit_len)));
                break;
            case Op::X:
            case Op::TR: t.move_to(t.pos() + w, true); break;
            case Op::TL: t.move_to(t.pos() > w ? t.pos() - w : 0, false); break;
            case Op::T: t.move_to(w - 1, false); break;
            case Op::Slash:
                for (int r = 0; r < nd.rep; ++r)
                    if (Rd got = t.next_record(); got != Rd::Ok) return got;
                break;
            case Op::Colon:
                if (k >= items) return Rd::Ok;
                break;
            default:
                for (int r = 0; r < nd.rep; ++r) {
                    if (k >= items) return Rd::Ok;
                    if (Rd got = t.data(nd, k); got != Rd::Ok) return got;
                    ++k;
                    data_since_revert = true;
                }
                break;
        }
        ++idx;
    }
}

// ---------------------------------------------------------------------------------------------
// Formatted write
// ---------------------------------------------------------------------------------------------

class Writer {
public:
    Writer(const Layout& l, detail::Sink& sink, Xfer& x) : L(l), sink_(sink), x_(x) {}

    void run(WList items) {
        items_ = items.data();
        rec_.clear();
        pos_ = 0;
        (void)execute(L, items.size(), x_, *this);
        end_record();
    }

    // Steps of the walk (see execute).
    std::size_t pos() const { return pos_; }

    // X and TR write blanks up to the new position; T and TL only move.
    void move_to(std::size_t p, bool fill) {
        if (fill && p > rec_.size()) rec_.resize(p, ' ');
        pos_ = p;
    }

    void literal(std::string_view text) { place(text); }

    Rd data(const Node& nd, std::size_t k) {
        edit(nd, items_[k]);
        return Rd::Ok;
    }

    Rd next_record() {
        end_record();
        return Rd::Ok;
    }

private:
    void end_record() {
        x_.rec = rec_;
        sink_.emit(sink_, rec_);
        rec_.clear();
        pos_ = 0;
    }

    void place(std::string_view f) {
        if (pos_ > rec_.size()) rec_.resize(pos_, ' ');
        if (pos_ == rec_.size()) {
            rec_.append(f);
        } else {
            std::size_t end = pos_ + f.size();
            if (end > rec_.size()) rec_.resize(end, ' ');
            rec_.replace(pos_, f.size(), f);
        }
        pos_ += f.size();
    }

    void mismatch() { detail::fail(x_, detail::eMismatch, 0); }

    void edit(const Node& nd, const WItem& v) {
        field_.clear();
        double val = 0.0;
        bool real = false;
        switch (v.kind) {
            case WItem::Kind::Real: val = v.r; real = true; break;
            case WItem::Kind::Double: val = v.d; real = true; break;
            default: break;
        }
        switch (nd.op) {
            case Op::I:
                if (v.kind != WItem::Kind::Int) return mismatch();
                detail::edit_int(field_, v.i, nd.has_w ? nd.w : 0, nd.m);
                break;
            case Op::F:
                if (!real) return mismatch();
                detail::edit_f(field_, val, nd.w, nd.d);
                break;
            case Op::E:
            case Op::D:
                if (!real) return mismatch();
                detail::edit_e(field_, val, nd.w, nd.d, nd.e);
                if (nd.op == Op::D)
                    for (char& c : field_) if (c == 'E') c = 'D';
                break;
            case Op::G:
                if (v.kind == WItem::Kind::Int) detail::edit_int(field_, v.i, nd.w, 0);
                else if (v.kind == WItem::Kind::Text) text_field(v.text, nd.w);
                else detail::edit_g(field_, val, nd.w, nd.d, nd.e);
                break;
            case Op::A:
                if (v.kind != WItem::Kind::Text) return mismatch();
                if (!nd.has_w) { place(v.text); return; }
                text_field(v.text, nd.w);
                break;
            default: break;
        }
        place(field_);
    }

    void text_field(std::string_view t, int w) {
        std::size_t uw = static_cast<std::size_t>(w);
        if (uw > t.size()) {
            field_.append(uw - t.size(), ' ');
            field_.append(t);
        } else {
            field_.append(t.substr(0, uw));
        }
    }

    const Layout& L;
    detail::Sink& sink_;
    Xfer& x_;
    const WItem* items_ = nullptr;
    std::size_t pos_ = 0;
    static inline std::string rec_, field_;
};

// ---------------------------------------------------------------------------------------------
// Formatted read
// ---------------------------------------------------------------------------------------------

class Reader : detail::InputRead {
public:
    Reader(const Layout& l, detail::Source& src, Xfer& x, RList items, unsigned handled)
        : InputRead(src, x, items, handled), L(l) {}

    Rd run() {
        Rd got = next_record();
        if (got == Rd::Ok) got = execute(L, n_, x_, *this);
        if (got == Rd::Ok) commit();
        return got;
    }

    // Steps of the walk (see execute).  A read only moves over literal texts and blanks.
    std::size_t pos() const { return pos_; }
    void move_to(std::size_t p, bool) { pos_ = p; }
    void literal(std::string_view text) { pos_ += text.size(); }
    Rd data(const Node& nd, std::size_t k) { return field(nd, items_[k], k); }
    Rd next_record() { return take_record() ? Rd::Ok : end_of_input(); }

private:
    // Characters of a numeric field: w at most, ended early by a comma (consumed) or the record end.
    std::string_view numeric(std::size_t w) {
        std::size_t b = pos_ < rec_.size() ? pos_ : rec_.size();
        std::size_t e = b;
        std::size_t lim = pos_ + w < rec_.size() ? pos_ + w : rec_.size();
        while (e < lim && rec_[e] != ',') ++e;
        std::string_view f = rec_.substr(b, e - b);
        pos_ = (e < lim && rec_[e] == ',') ? e + 1 : pos_ + w;
        if (e >= rec_.size() && pos_ > rec_.size()) pos_ = rec_.size();
        return f;
    }

    Rd mismatch() { return detail::fail(x_, detail::eMismatch, 0); }

    Rd field(const Node& nd, const RItem& v, std::size_t k) {
        x_.rec_pos = pos_;
        detail::Staged s{k};
        bool to_int = v.kind == RItem::Kind::Int;
        bool to_real = v.kind == RItem::Kind::Real || v.kind == RItem::Kind::Double;
        switch (nd.op) {
            case Op::I:
                if (!to_int) return mismatch();
                return int_field(nd.has_w ? static_cast<std::size_t>(nd.w) : 12, s);
            case Op::F:
            case Op::E:
            case Op::D:
            case Op::G: {
                if (nd.op == Op::G && to_int) return int_field(static_cast<std::size_t>(nd.w), s);
                if (nd.op == Op::G && v.kind == RItem::Kind::Text) return text_field(v, nd.w, s);
                if (!to_real) return mismatch();
                std::string_view f = numeric(static_cast<std::size_t>(nd.w));
                return stage_real(detail::parse_real_field(f, nd.d, v.kind == RItem::Kind::Double,
                                                           s.dv, s.fv),
                                  s);
            }
            case Op::A:
                if (v.kind != RItem::Kind::Text) return mismatch();
                return text_field(v, nd.has_w ? nd.w : static_cast<int>(v.text.size()), s);
            default: break;
        }
        return Rd::Ok;
    }

    Rd int_field(std::size_t w, detail::Staged& s) {
        return stage_int(detail::parse_int_field(numeric(w), s.iv), s);
    }

    // Aw: w characters (blanks past the record end); the rightmost ones when w exceeds the
    // variable, blank-padded when it is shorter.
    Rd text_field(const RItem& v, int w, detail::Staged& s) {
        std::size_t uw = static_cast<std::size_t>(w), len = v.text.size();
        std::size_t skip = uw > len ? uw - len : 0;
        s.toff = texts_.size();
        s.tlen = len;
        for (std::size_t j = 0; j < len; ++j) {
            std::size_t at = pos_ + skip + j;
            texts_.push_back(j < uw && at < rec_.size() ? rec_[at] : ' ');
        }
        pos_ += uw;
        staged_.push_back(s);
        return Rd::Ok;
    }

    const Layout& L;
};

// Sinks for text variables and strings.
struct TextCtx {
    std::span<char> rec;
    Xfer* x;
};

void text_emit(detail::Sink& s, std::string_view rec) {
    auto* c = static_cast<TextCtx*>(s.ctx);
    ++s.records;
    if (s.records > 1 || rec.size() > c->rec.size()) {
        c->x->rec = rec;
        detail::fail(*c->x, detail::eRecOverflow, 0);
    }
    std::size_t i = 0;
    for (; i < rec.size(); ++i) c->rec[i] = rec[i];
    for (; i < c->rec.size(); ++i) c->rec[i] = ' ';
}

void string_emit(detail::Sink& s, std::string_view rec) {
    auto* out = static_cast<std::string*>(s.ctx);
    if (s.records++ > 0) out->push_back('\n');
    out->append(rec);
}

}  // namespace

void fwrite(int unit, std::string_view layout, WList items) {
    Xfer x;
    x.unit = unit;  // a bad layout is reported with its unit and direction
    x.write = true;
    const Layout& L = checked_layout(layout, x);
    detail::Sink s = detail::unit_sink(unit, x);
    Writer(L, s, x).run(items);
}

Rd fread(int unit, std::string_view layout, RList items, unsigned handled) {
    Xfer x;
    x.unit = unit;
    const Layout& L = checked_layout(layout, x);
    detail::Source s = detail::unit_source(unit, x);
    return Reader(L, s, x, items, handled).run();
}

void fwrite_text(std::span<char> rec, std::string_view layout, WList items) {
    Xfer x;
    x.write = true;
    const Layout& L = checked_layout(layout, x);
    TextCtx c{rec, &x};
    detail::Sink s{text_emit, &c};
    Writer(L, s, x).run(items);
}

Rd fread_text(std::string_view rec, std::string_view layout, RList items, unsigned handled) {
    Xfer x;
    const Layout& L = checked_layout(layout, x);
    detail::Source s = detail::text_source(rec);
    return Reader(L, s, x, items, handled).run();
}

std::string format(std::string_view layout, WList items) {
    Xfer x;
    x.write = true;
    const Layout& L = checked_layout(layout, x);
    std::string out;
    detail::Sink s{string_emit, &out};
    Writer(L, s, x).run(items);
    return out;
}

}  // namespace textio
