// stationxml.cpp - the reader of StationXML 1.0 to 1.2 documents (FDSN): the channel epochs and
// every stage of their responses.  The document is cut into elements as it is read - each channel,
// and each station, network and the document itself without what was cut out of them - and each
// is parsed on its own with pugixml, so that time and memory grow with the document's size and
// its largest element only.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_set>

#include "fields.h"
#include "response.h"

namespace resp {

namespace {

// An element's name without a namespace prefix.
std::string_view local(std::string_view v) {
    std::size_t c = v.find(':');
    return c == std::string_view::npos ? v : v.substr(c + 1);
}

pugi::xml_node first(pugi::xml_node parent, const char* name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view text_of(pugi::xml_node n) { return trim(n.child_value()); }

// A name or code as the model keeps it: on one line.
std::string name_of(std::string_view v) { return printable(trim(v)); }

// Element text, CDATA and escapes are all the reader needs: whitespace-only text, comments, the
// declaration and end-of-line or attribute whitespace normalisation are left out.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes;

// What an open element is to the reader.
enum class Kind { Document, Root, Network, Station, Channel, Other };

// The text of one element as it is parsed on its own: the document's bytes from the element's
// start tag to its end tag, without the elements cut out of it, and where each run of them came
// from, so that an offset in the text names its line in the document.
class Piece {
public:
    Piece(Kind kind, std::int64_t line) : kind_(kind), line_(line) {}

    Kind kind() const { return kind_; }
    std::size_t size() const { return text_.size(); }
    std::int64_t first_line() const { return runs_.empty() ? line_ : runs_.front().line; }

    // Appends `s`, the document's bytes from offset `from` (on line `line`); returns the number of
    // line ends in s.
    std::int64_t append(std::string_view s, std::uint64_t from, std::int64_t line) {
        if (runs_.empty() || runs_.back().from + (text_.size() - runs_.back().at) != from)
            runs_.push_back(Run{text_.size(), from, line});
        std::int64_t n = 0;
        for (std::size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', i + 1)) {
            ends_.push_back(static_cast<std::uint32_t>(text_.size() + i));
            ++n;
        }
        text_.append(s);
        return n;
    }

    // The document offset and line of offset `at` of the text.
    std::uint64_t origin(std::size_t at) const {
        const Run& r = run(at);
        return r.from + (at - r.at);
    }
    std::int64_t line_of(std::size_t at) const {
        const Run& r = run(at);
        auto lo = std::lower_bound(ends_.begin(), ends_.end(), r.at);
        auto hi = std::lower_bound(lo, ends_.end(), at);
        return r.line + (hi - lo);
    }
    std::int64_t line_of(pugi::xml_node n) const {
        std::ptrdiff_t o = n.offset_debug();
        return line_of(o < 0 ? 0 : static_cast<std::size_t>(o));
    }

    // Parses the text in place (the line ends stay counted as they were).
    pugi::xml_parse_result parse(pugi::xml_document& doc) {
        return doc.load_buffer_inplace(text_.data(), text_.size(), kParseOptions, pugi::encoding_utf8);
    }

    std::string net, sta;  // the codes of a network's or station's start tag

private:
    struct Run {
        std::size_t at;      // offset in the text
        std::uint64_t from;  // offset in the document
        std::int64_t line;   // line of the document there
    };
    const Run& run(std::size_t at) const {
        static const Run none{0, 0, 1};
        if (runs_.empty()) return none;
        auto it = std::upper_bound(runs_.begin(), runs_.end(), at,
                                   [](std::size_t a, const Run& r) { return a < r.at; });
        return it == runs_.begin() ? *it : *(it - 1);
    }

    Kind kind_;
    std::int64_t line_;  // where the element begins, until text arrives
    std::string text_;
    std::vector<Run> runs_;
    std::vector<std::uint32_t> ends_;  // offsets of the line ends in the text
};

// The document's bytes: the whole of it in memory, or a window into it that `more` moves on.
class Feed {
public:
    explicit Feed(std::string_view all) : view_(all), whole_(true) {}
    Feed(const Pull& pull, std::size_t block) : pull_(&pull), block_(std::max<std::size_t>(block, 1)) {}

    std::string_view view() const { return whole_ ? view_ : std::string_view(buf_); }
    std::uint64_t base() const { return base_; }
    int error() const { return error_; }

    // Drops the bytes before `keep` and reads on: at least a block, and at least as many bytes as
    // are kept, so that a long tag or comment is searched for its end a few times only.  False at
    // the end of the document or on a read error, the window then unchanged.
    bool more(std::uint64_t keep) {
        if (whole_ || done_) return false;
        buf_.erase(0, static_cast<std::size_t>(keep - base_));
        base_ = keep;
        const std::size_t old = buf_.size(), want = std::max(block_, old);
        buf_.resize(old + want);
        long n = (*pull_)(buf_.data() + old, want);
        buf_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return true;
        done_ = true;
        if (n < 0) error_ = errno != 0 ? errno : EIO;
        return false;
    }

private:
    std::string_view view_;
    bool whole_ = false;
    const Pull* pull_ = nullptr;
    std::size_t block_ = 1;
    std::string buf_;
    std::uint64_t base_ = 0;
    bool done_ = false;
    int error_ = 0;
};

// Length of the markup that `s` begins with ('<' first): a comment, CDATA, a processing
// instruction, a declaration, an end tag or a start tag; 0 when `s` ends before the markup does.
std::size_t markup_length(std::string_view s) {
    bool undecided = false;
    auto opens = [&](std::string_view lit) {
        if (s.size() >= lit.size()) return s.substr(0, lit.size()) == lit;
        if (lit.substr(0, s.size()) == s) undecided = true;
        return false;
    };
    auto upto = [&](std::string_view close, std::size_t from) -> std::size_t {
        std::size_t p = s.find(close, from);
        return p == std::string_view::npos ? 0 : p + close.size();
    };
    if (opens("<!--")) return upto("-->", 4);
    if (opens("<![CDATA[")) return upto("]]>", 9);
    if (undecided) return 0;
    if (opens("<?")) return upto("?>", 2);
    if (s.size() < 2) return 0;
    if (s[1] == '/') return upto(">", 2);
    // A declaration (<!DOCTYPE ...>, with an internal subset in brackets) or a start tag: the first
    // '>' outside quotes (and, in a declaration, outside brackets and comments).
    const bool decl = s[1] == '!';
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (decl && c == '<' && s.substr(i, 4) == "<!--") {
            std::size_t e = s.find("-->", i + 4);
            if (e == std::string_view::npos) return 0;
            i = e + 2;
        } else if (decl && c == '[') {
            ++depth;
        } else if (decl && c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return 0;
}

// The element name of a start or end tag.
std::string_view tag_name(std::string_view tag) {
    std::size_t a = tag[1] == '/' ? 2 : 1, e = a;
    while (e < tag.size() && tag[e] != ' ' && tag[e] != '\t' && tag[e] != '\r' && tag[e] != '\n' &&
           tag[e] != '/' && tag[e] != '>')
        ++e;
    return tag.substr(a, e - a);
}

// The attributes of a start tag, parsed alone as an empty element; a null node when the tag is
// malformed (the element's own parse then names the fault).
pugi::xml_node start_tag(std::string_view tag, pugi::xml_document& doc) {
    std::string t(tag);
    if (t.size() < 2 || t[t.size() - 2] != '/') t.insert(t.size() - 1, "/");
    if (!doc.load_buffer(t.data(), t.size(), kParseOptions, pugi::encoding_utf8)) return {};
    return doc.document_element();
}

// Reads the stages of one channel element; messages name the element's line in the document.
class Reader {
public:
    Reader(std::string_view name, std::string& err) : name_(name), err_(err) {}

    void set_piece(const Piece* p) { piece_ = p; }
    std::int64_t line_of(pugi::xml_node n) const { return piece_->line_of(n); }
    std::string at(pugi::xml_node n) const {
        return std::string(name_) + " line " + std::to_string(line_of(n)) + ": ";
    }
    bool fail(pugi::xml_node n, const std::string& msg) {
        err_ = at(n) + context_ + msg;
        return false;
    }

    void set_context(const std::string& c) { context_ = c; }

    // A required number in child `name` of `parent`.
    bool number(pugi::xml_node parent, const char* name, double& v) {
        pugi::xml_node n = first(parent, name);
        if (!n)
            return fail(parent, "<" + std::string(local(parent.name())) + "> lacks <" + name + ">");
        return value(n, v);
    }
    // An optional number: `v` keeps its value when the child is absent.
    bool optional(pugi::xml_node parent, const char* name, double& v) {
        pugi::xml_node n = first(parent, name);
        return !n || value(n, v);
    }
    bool value(pugi::xml_node n, double& v) {
        std::string_view t = text_of(n);
        if (!formats::double_field(t, v))
            return fail(n, "expected a number in <" + std::string(local(n.name())) + ">, found " +
                               formats::quoted(t));
        return true;
    }
    bool integer(pugi::xml_node parent, const char* name, int& v) {
        pugi::xml_node n = first(parent, name);
        if (!n) return true;
        std::string_view t = text_of(n);
        if (!formats::int_field(t, v))
            return fail(n, "expected a whole number in <" + std::string(name) + ">, found " +
                               formats::quoted(t));
        return true;
    }

    bool stage(pugi::xml_node st, Stage& s) {
        pugi::xml_node filter;
        for (pugi::xml_node c = st.first_child(); c; c = c.next_sibling()) {
            std::string_view n = local(c.name());
            if (c.type() != pugi::node_element) continue;
            if (n == "ResponseList" || n == "Polynomial")
                return fail(c, "stage " + std::to_string(s.number) + " is " +
                                   (n == "ResponseList" ? "a response list" : "a polynomial response") +
                                   " (<" + std::string(n) + ">), which the library does not evaluate");
            if (n == "PolesZeros" || n == "Coefficients" || n == "FIR") filter = c;
        }
        if (filter) {
            units(filter, s);
            std::string_view n = local(filter.name());
            if (n == "PolesZeros" && !poles_zeros(filter, s)) return false;
            if (n == "Coefficients" && !coefficients(filter, s)) return false;
            if (n == "FIR" && !fir(filter, s)) return false;
        }
        if (pugi::xml_node d = first(st, "Decimation")) {
            s.has_decimation = true;
            if (!number(d, "InputSampleRate", s.input_rate) || !integer(d, "Factor", s.factor) ||
                !integer(d, "Offset", s.offset) || !optional(d, "Delay", s.delay) ||
                !optional(d, "Correction", s.correction))
                return false;
            if (s.factor < 1 || !(s.input_rate >= 0.0))
                return fail(d, "stage " + std::to_string(s.number) +
                                   ": the decimation factor must be 1 or more and the input "
                                   "sample rate not negative");
        }
        if (pugi::xml_node g = first(st, "StageGain")) {
            s.has_gain = true;
            if (!number(g, "Value", s.gain) || !optional(g, "Frequency", s.gain_freq)) return false;
        }
        if (is_digital(s) && !(s.input_rate > 0.0) &&
            (s.type == StageType::PolesZeros || !s.numerator.empty() || !s.denominator.empty()))
            return fail(st, "stage " + std::to_string(s.number) +
                                " is digital but no <Decimation> gives its input sample rate");
        std::string why;
        if (!derive_a0(s, why)) return fail(filter, "stage " + std::to_string(s.number) + ": " + why);
        return true;
    }

private:
    static void units(pugi::xml_node f, Stage& s) {
        s.input_units = name_of(text_of(first(first(f, "InputUnits"), "Name")));
        s.output_units = name_of(text_of(first(first(f, "OutputUnits"), "Name")));
    }

    bool poles_zeros(pugi::xml_node f, Stage& s) {
        s.type = StageType::PolesZeros;
        pugi::xml_node t = first(f, "PzTransferFunctionType");
        std::string_view v = text_of(t);
        if (v == "LAPLACE (RADIANS/SECOND)") s.transfer = Transfer::LaplaceRad;
        else if (v == "LAPLACE (HERTZ)") s.transfer = Transfer::LaplaceHz;
        else if (v == "DIGITAL (Z-TRANSFORM)") s.transfer = Transfer::Digital;
        else
            return fail(t ? t : f, "expected a <PzTransferFunctionType> of LAPLACE (RADIANS/SECOND), "
                                   "LAPLACE (HERTZ) or DIGITAL (Z-TRANSFORM), found " +
                                       formats::quoted(v));
        // No <NormalizationFactor> is an A0 to derive, as one of 0 is.
        s.a0 = 0.0;
        if (!optional(f, "NormalizationFactor", s.a0) ||
            !optional(f, "NormalizationFrequency", s.a0_freq))
            return false;
        for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
            std::string_view n = local(c.name());
            if (n != "Zero" && n != "Pole") continue;
            double re, im;
            if (!number(c, "Real", re) || !number(c, "Imaginary", im)) return false;
            (n == "Zero" ? s.zeros : s.poles).emplace_back(re, im);
        }
        return true;
    }

    bool coefficients(pugi::xml_node f, Stage& s) {
        s.type = StageType::Coefficients;
        pugi::xml_node t = first(f, "CfTransferFunctionType");
        std::string_view v = text_of(t);
        if (v == "ANALOG (RADIANS/SECOND)") s.transfer = Transfer::LaplaceRad;
        else if (v == "ANALOG (HERTZ)") s.transfer = Transfer::LaplaceHz;
        else if (v == "DIGITAL") s.transfer = Transfer::Digital;
        else
            return fail(t ? t : f, "expected a <CfTransferFunctionType> of ANALOG (RADIANS/SECOND), "
                                   "ANALOG (HERTZ) or DIGITAL, found " + formats::quoted(v));
        for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
            std::string_view n = local(c.name());
            if (n != "Numerator" && n != "Denominator") continue;
            double x;
            if (!value(c, x)) return false;
            (n == "Numerator" ? s.numerator : s.denominator).push_back(x);
        }
        return true;
    }

    bool fir(pugi::xml_node f, Stage& s) {
        s.type = StageType::Coefficients;
        s.transfer = Transfer::Digital;
        s.fir = true;
        pugi::xml_node t = first(f, "Symmetry");
        std::string_view v = text_of(t);
        if (v == "NONE") s.symmetry = Symmetry::None;
        else if (v == "ODD") s.symmetry = Symmetry::Odd;
        else if (v == "EVEN") s.symmetry = Symmetry::Even;
        else
            return fail(t ? t : f, "expected a <Symmetry> of NONE, ODD or EVEN, found " +
                                       formats::quoted(v));
        std::vector<double> half;
        for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
            if (local(c.name()) != "NumeratorCoefficient") continue;
            double x;
            if (!value(c, x)) return false;
            half.push_back(x);
        }
        s.numerator = expand_fir(s.symmetry, half);
        return true;
    }

    std::string_view name_;
    std::string& err_;
    std::string context_;
    const Piece* piece_ = nullptr;
};

Time earliest() { return days_from_civil(1, 1, 1) * kDay; }

bool channel_epoch(Reader& rd, pugi::xml_node cha, const ChannelCode& code, Response& r,
                   std::string_view name) {
    r.source = "StationXML";
    r.file = std::string(name);
    r.channel = code;
    r.line = static_cast<int>(rd.line_of(cha));
    rd.set_context("");
    for (const char* a : {"startDate", "endDate"}) {
        pugi::xml_attribute at = cha.attribute(a);
        Time& t = a[0] == 's' ? r.start : r.end;
        t = a[0] == 's' ? earliest() : kOpenEnd;
        if (at && !parse_iso_time(at.value(), t))
            return rd.fail(cha, "expected a date and time in the " + std::string(a) + " of channel " +
                                    code.text() + ", found " + formats::quoted(at.value()));
    }
    rd.set_context("channel " + code.text() + " (epoch " + time_text(r.start) + " to " +
                   time_text(r.end) + "): ");
    pugi::xml_node res = first(cha, "Response");
    if (!res) return rd.fail(cha, "no <Response>");
    if (pugi::xml_node p = first(res, "InstrumentPolynomial"))
        return rd.fail(p, "a polynomial response (<InstrumentPolynomial>), which the library "
                          "does not evaluate");
    if (pugi::xml_node s = first(res, "InstrumentSensitivity")) {
        r.has_sensitivity = true;
        if (!rd.number(s, "Value", r.sensitivity) || !rd.number(s, "Frequency", r.sensitivity_freq))
            return false;
        r.input = classify_units(name_of(text_of(first(first(s, "InputUnits"), "Name"))));
        r.output_units = name_of(text_of(first(first(s, "OutputUnits"), "Name")));
    }
    std::vector<std::pair<pugi::xml_node, Stage>> stages;
    for (pugi::xml_node st = res.first_child(); st; st = st.next_sibling()) {
        if (local(st.name()) != "Stage") continue;
        Stage s;
        std::string_view n = trim(st.attribute("number").value());
        if (!formats::int_field(n, s.number) || s.number < 1)
            return rd.fail(st, "expected a stage number from 1 in <Stage number=...>, found " +
                                   formats::quoted(n));
        if (!rd.stage(st, s)) return false;
        stages.emplace_back(st, std::move(s));
    }
    std::stable_sort(stages.begin(), stages.end(),
                     [](const auto& a, const auto& b) { return a.second.number < b.second.number; });
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const int want = static_cast<int>(i) + 1;
        if (stages[i].second.number != want)
            return rd.fail(stages[i].first,
                           "the stage sequence has a gap: stage " +
                               std::to_string(stages[i].second.number) +
                               (stages[i].second.number < want
                                    ? " is given twice"
                                    : " follows stage " + std::to_string(want - 1) + ", stage " +
                                          std::to_string(want) + " is missing"));
        r.stages.push_back(std::move(stages[i].second));
    }
    if (r.input.name.empty())
        for (const Stage& s : r.stages)
            if (!s.input_units.empty()) {
                r.input = classify_units(s.input_units);
                break;
            }
    if (r.output_units.empty() && !r.stages.empty()) r.output_units = r.stages.back().output_units;
    return true;
}

// The reading of one document: the markup is followed element by element; the channels, stations,
// networks and the document are parsed as their pieces end.
class Document {
public:
    Document(Feed& feed, std::string_view name, const ChannelCode* channel,
             std::vector<Response>& epochs, std::vector<ChannelCode>* held,
             std::vector<Refusal>* refused)
        : feed_(feed), name_(name), channel_(channel), epochs_(epochs), held_(held),
          refused_(refused), rd_(name, chan_err_) {}

    bool run(std::string& err);

private:
    // Appends markup or text at document offset `pos` to the innermost piece; false when that
    // makes the piece larger than any element may be.
    bool take(std::string_view s, std::uint64_t pos) {
        Piece& p = pieces_.back();
        if (p.size() + s.size() > kMaxStationXmlElementBytes) return too_large(p);
        line_ += p.append(s, pos, line_);
        return true;
    }
    bool too_large(const Piece& p);
    bool markup(std::string_view m, std::uint64_t pos);
    bool start(std::string_view tag, std::uint64_t pos);
    void end();
    void close(Piece& p);
    void channel(Piece& p, pugi::xml_node cha);
    void xml_fault(const Piece& p, const pugi::xml_parse_result& res);
    void fault(std::string msg);

    Feed& feed_;
    std::string_view name_;
    const ChannelCode* channel_;
    std::vector<Response>& epochs_;
    std::vector<ChannelCode>* held_;
    std::vector<Refusal>* refused_;
    std::unordered_set<std::string> held_keys_, refused_keys_;
    std::string chan_err_;
    Reader rd_;

    std::int64_t line_ = 1;       // line of the document at the scan
    std::vector<Kind> open_;      // the elements open at the scan
    std::vector<Piece> pieces_;   // the pieces being gathered: the document's first
    bool root_seen_ = false, root_failed_ = false;
    pugi::xml_document doc_, tag_doc_;

    // The first faults: of the XML (the earliest in the document wins, as a parse of the whole
    // would find it) and of the content (the first in reading order); an element too large ends
    // the reading.
    std::uint64_t xml_pos_ = UINT64_MAX;
    std::string xml_err_;
    bool content_failed_ = false;
    std::string content_err_;
    bool stopped_ = false;
    std::string stop_err_;
};

void Document::fault(std::string msg) {
    if (content_failed_) return;
    content_failed_ = true;
    content_err_ = std::move(msg);
}

void Document::xml_fault(const Piece& p, const pugi::xml_parse_result& res) {
    const std::size_t at = res.offset < 0 ? 0 : static_cast<std::size_t>(res.offset);
    const std::uint64_t pos = p.origin(at);
    if (pos >= xml_pos_) return;
    xml_pos_ = pos;
    xml_err_ = std::string(name_) + " line " + std::to_string(p.line_of(at)) +
               ": not a StationXML document: not well-formed XML (" + res.description() + ")";
}

bool Document::too_large(const Piece& p) {
    const std::string mib = std::to_string(kMaxStationXmlElementBytes >> 20) + " MiB";
    std::string what;
    switch (p.kind()) {
        case Kind::Channel: what = "a <Channel> larger than " + mib + ", more than any channel's response"; break;
        case Kind::Station: what = "a <Station> holding more than " + mib + " besides its channels"; break;
        case Kind::Network: what = "a <Network> holding more than " + mib + " besides its stations"; break;
        default:
            what = root_seen_ ? "more than " + mib + " outside its <Network> elements"
                              : "no element in its first " + mib;
            break;
    }
    stopped_ = true;
    stop_err_ = std::string(name_) + " line " + std::to_string(p.first_line()) +
                ": not a StationXML document this reader takes: it holds " + what;
    return false;
}

bool Document::markup(std::string_view m, std::uint64_t pos) {
    if (m[1] == '/') {
        if (!take(m, pos)) return false;
        end();
        return true;
    }
    if (m[1] == '!' || m[1] == '?') return take(m, pos);
    return start(m, pos);
}

bool Document::start(std::string_view tag, std::uint64_t pos) {
    const std::string_view name = tag_name(tag);
    const std::string_view lname = local(name);
    const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    const Kind top = open_.empty() ? Kind::Document : open_.back();
    Kind kind = Kind::Other;
    if (top == Kind::Document && !root_seen_) {
        root_seen_ = true;
        pugi::xml_node root = start_tag(tag, tag_doc_);
        if (lname != "FDSNStationXML") {
            fault(std::string(name_) + " line " + std::to_string(line_) +
                  ": not a StationXML document: its root element is <" + std::string(name) +
                  ">, expected <FDSNStationXML>");
        } else {
            kind = Kind::Root;
            std::string_view version = trim(root.attribute("schemaVersion").value());
            if (!version.empty() && version != "1" && version.rfind("1.", 0) != 0)
                fault(std::string(name_) + " line " + std::to_string(line_) + ": schemaVersion " +
                      formats::quoted(version) + " is not one this reader knows (1.0 to 1.2)");
        }
        // A wrong root or version ends the reading of channels, not the check of the XML.
        if (content_failed_) {
            root_failed_ = true;
            kind = Kind::Other;
        }
    } else if (top == Kind::Root && lname == "Network") {
        kind = Kind::Network;
    } else if (top == Kind::Network && lname == "Station") {
        kind = Kind::Station;
    } else if (top == Kind::Station && lname == "Channel") {
        kind = Kind::Channel;
    }
    if (kind == Kind::Network || kind == Kind::Station || kind == Kind::Channel) {
        const Piece& outer = pieces_.back();
        Piece p(kind, line_);
        p.net = outer.net;
        p.sta = outer.sta;
        if (kind != Kind::Channel) {
            pugi::xml_node e = start_tag(tag, tag_doc_);
            (kind == Kind::Network ? p.net : p.sta) = name_of(e.attribute("code").value());
        }
        pieces_.push_back(std::move(p));
    }
    open_.push_back(kind);
    if (!take(tag, pos)) return false;
    if (empty) end();
    return true;
}

void Document::end() {
    // A stray end tag stays in its piece, whose parse names it.
    if (open_.empty()) return;
    const Kind k = open_.back();
    open_.pop_back();
    if (k == Kind::Network || k == Kind::Station || k == Kind::Channel) {
        Piece p = std::move(pieces_.back());
        pieces_.pop_back();
        close(p);
    }
}

void Document::close(Piece& p) {
    pugi::xml_parse_result res = p.parse(doc_);
    if (!res) {
        xml_fault(p, res);
    } else if (p.kind() == Kind::Channel) {
        channel(p, doc_.document_element());
    }
    doc_.reset();
}

// The channel's place: a coordinate that is missing or not a number is left NaN, as the response
// does not depend on it.
void place(pugi::xml_node cha, Response& r) {
    for (auto [name, v] : {std::pair{"Latitude", &r.latitude}, std::pair{"Longitude", &r.longitude},
                           std::pair{"Elevation", &r.elevation}}) {
        double x;
        if (pugi::xml_node n = first(cha, name); n && formats::double_field(text_of(n), x)) *v = x;
    }
}

void Document::channel(Piece& p, pugi::xml_node cha) {
    ChannelCode code;
    code.net = p.net;
    code.sta = p.sta;
    code.loc = name_of(cha.attribute("locationCode").value());
    if (code.loc == "--") code.loc.clear();
    code.cha = name_of(cha.attribute("code").value());
    std::string key = channel_key(code);
    if (held_ && held_keys_.insert(key).second) held_->push_back(code);
    // Once the XML or the content has failed, the rest is only checked for well-formedness.
    if (xml_pos_ != UINT64_MAX || content_failed_) return;
    if (channel_ != nullptr && !same_channel(*channel_, code)) return;
    if (refused_ && refused_keys_.count(key)) return;
    Response r;
    rd_.set_piece(&p);
    if (channel_epoch(rd_, cha, code, r, name_)) {
        place(cha, r);
        epochs_.push_back(std::move(r));
        return;
    }
    if (!refused_) {
        fault(chan_err_);
        return;
    }
    refused_keys_.insert(key);
    refused_->push_back(Refusal{code, printable(chan_err_)});
}

bool Document::run(std::string& err) {
    pieces_.emplace_back(Kind::Document, 1);
    std::uint64_t pos = 0;
    while (!stopped_) {
        std::string_view w = feed_.view();
        std::size_t i = static_cast<std::size_t>(pos - feed_.base());
        if (i >= w.size()) {
            if (!feed_.more(pos)) break;
            continue;
        }
        if (w[i] != '<') {
            std::size_t lt = w.find('<', i);
            std::size_t n = (lt == std::string_view::npos ? w.size() : lt) - i;
            if (!take(w.substr(i, n), pos)) break;
            pos += n;
            continue;
        }
        std::size_t n = markup_length(w.substr(i));
        if (n == 0) {
            if (w.size() - i > kMaxStationXmlElementBytes) {
                too_large(pieces_.back());
                break;
            }
            if (feed_.more(pos)) continue;
            // The document ends inside the markup: the innermost piece's parse names the fault.
            w = feed_.view();
            i = static_cast<std::size_t>(pos - feed_.base());
            if (!take(w.substr(i), pos)) break;
            pos += w.size() - i;
            break;
        }
        if (!markup(w.substr(i, n), pos)) break;
        pos += n;
    }
    if (feed_.error() != 0) {
        err = "cannot read " + std::string(name_) + ": " + std::strerror(feed_.error());
        return false;
    }
    if (stopped_) {
        // A document whose root is not StationXML's is named so rather than by its size.
        err = xml_pos_ != UINT64_MAX ? xml_err_ : root_failed_ ? content_err_ : stop_err_;
        return false;
    }
    // The document ended: the innermost piece still open holds its end.
    Piece& last = pieces_.back();
    pugi::xml_parse_result res = last.parse(doc_);
    if (!res) {
        xml_fault(last, res);
    } else if (!open_.empty()) {
        res.status = pugi::status_end_element_mismatch;
        res.offset = static_cast<std::ptrdiff_t>(last.size());
        xml_fault(last, res);
    }
    doc_.reset();
    if (xml_pos_ != UINT64_MAX) {
        err = xml_err_;
        return false;
    }
    if (content_failed_) {
        err = content_err_;
        return false;
    }
    if (refused_ && !refused_keys_.empty())
        epochs_.erase(std::remove_if(epochs_.begin(), epochs_.end(),
                                     [&](const Response& r) { return refused_keys_.count(channel_key(r.channel)) > 0; }),
                      epochs_.end());
    return true;
}

bool read(Feed& feed, std::string_view name, const ChannelCode* channel,
          std::vector<Response>& epochs, std::string& err, std::vector<ChannelCode>* held,
          std::vector<Refusal>* refused) {
    epochs.clear();
    if (held) held->clear();
    if (refused) refused->clear();
    Document d(feed, name, channel, epochs, held, refused);
    if (d.run(err)) return true;
    // Values quoted from the document may hold line ends.
    err = printable(err);
    epochs.clear();
    return false;
}

}  // namespace

bool read_stationxml(std::string_view text, std::string_view name, const ChannelCode* channel,
                     std::vector<Response>& epochs, std::string& err,
                     std::vector<ChannelCode>* held, std::vector<Refusal>* refused) {
    Feed feed(text);
    return read(feed, name, channel, epochs, err, held, refused);
}

bool read_stationxml_stream(const Pull& pull, std::size_t block, std::string_view name,
                            const ChannelCode* channel, std::vector<Response>& epochs,
                            std::string& err, std::vector<ChannelCode>* held,
                            std::vector<Refusal>* refused) {
    Feed feed(pull, block);
    return read(feed, name, channel, epochs, err, held, refused);
}

bool read_stationxml_file(const std::string& path, const ChannelCode* channel,
                          std::vector<Response>& epochs, std::string& err,
                          std::vector<ChannelCode>* held, std::vector<Refusal>* refused) {
    epochs.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    Pull pull = [f](char* buf, std::size_t n) -> long {
        std::size_t k = std::fread(buf, 1, n, f);
        return k == 0 && std::ferror(f) ? -1 : static_cast<long>(k);
    };
    bool ok = read_stationxml_stream(pull, 1u << 20, path, channel, epochs, err, held, refused);
    std::fclose(f);
    return ok;
}

}  // namespace resp
