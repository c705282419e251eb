// stationxml.cpp - the reader of StationXML 1.0 to 1.2 documents (FDSN), with pugixml: the
// channel epochs and every stage of their responses.
#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "fields.h"
#include "response.h"

namespace resp {

namespace {

// An element's name without a namespace prefix.
std::string_view local(const char* n) {
    std::string_view v = n;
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

class Reader {
public:
    Reader(const std::string& text, std::string_view name, std::string& err)
        : text_(text), name_(name), err_(err) {}

    // Line of a node, counted in the parsed buffer (a line end directly after an element's name
    // is where pugixml ends the name, so such a line end is not counted).
    int line_of(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        std::size_t end = std::min(static_cast<std::size_t>(offset), text_.size());
        return 1 + static_cast<int>(std::count(text_.data(), text_.data() + end, '\n'));
    }
    std::string at(pugi::xml_node n) const {
        return std::string(name_) + " line " + std::to_string(line_of(n.offset_debug())) + ": ";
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

    const std::string& text_;
    std::string_view name_;
    std::string& err_;
    std::string context_;
};

Time earliest() { return days_from_civil(1, 1, 1) * kDay; }

bool channel_epoch(Reader& rd, pugi::xml_node cha, const ChannelCode& code, Response& r,
                   std::string_view name) {
    r.source = "StationXML";
    r.file = std::string(name);
    r.channel = code;
    r.line = rd.line_of(cha.offset_debug());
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

bool read_document(std::string& text, std::string_view name, const ChannelCode* channel,
                   std::vector<Response>& epochs, std::string& err,
                   std::vector<ChannelCode>* held) {
    epochs.clear();
    if (held) held->clear();
    pugi::xml_document doc;
    // Whitespace-only text, comments, the declaration and end-of-line or attribute whitespace
    // normalisation are not needed: the parse keeps element text, CDATA and escapes only.
    const unsigned options = pugi::parse_cdata | pugi::parse_escapes;
    pugi::xml_parse_result res =
        doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
    Reader rd(text, name, err);
    if (!res) {
        err = std::string(name) + " line " + std::to_string(rd.line_of(res.offset)) +
              ": not a StationXML document: not well-formed XML (" + res.description() + ")";
        return false;
    }
    pugi::xml_node root = doc.document_element();
    if (local(root.name()) != "FDSNStationXML") {
        err = std::string(name) + " line " + std::to_string(rd.line_of(root.offset_debug())) +
              ": not a StationXML document: its root element is <" + root.name() +
              ">, expected <FDSNStationXML>";
        return false;
    }
    std::string_view version = trim(root.attribute("schemaVersion").value());
    if (!version.empty() && version != "1" && version.rfind("1.", 0) != 0)
        return rd.fail(root, "schemaVersion " + formats::quoted(version) +
                                 " is not one this reader knows (1.0 to 1.2)");
    for (pugi::xml_node net = root.first_child(); net; net = net.next_sibling()) {
        if (local(net.name()) != "Network") continue;
        for (pugi::xml_node sta = net.first_child(); sta; sta = sta.next_sibling()) {
            if (local(sta.name()) != "Station") continue;
            for (pugi::xml_node cha = sta.first_child(); cha; cha = cha.next_sibling()) {
                if (local(cha.name()) != "Channel") continue;
                ChannelCode code;
                code.net = name_of(net.attribute("code").value());
                code.sta = name_of(sta.attribute("code").value());
                code.loc = name_of(cha.attribute("locationCode").value());
                if (code.loc == "--") code.loc.clear();
                code.cha = name_of(cha.attribute("code").value());
                if (held) add_channel(*held, code);
                if (channel != nullptr && !same_channel(*channel, code)) continue;
                Response r;
                if (!channel_epoch(rd, cha, code, r, name)) return false;
                epochs.push_back(std::move(r));
            }
        }
    }
    return true;
}

}  // namespace

bool read_stationxml(std::string& text, std::string_view name, const ChannelCode* channel,
                     std::vector<Response>& epochs, std::string& err,
                     std::vector<ChannelCode>* held) {
    if (read_document(text, name, channel, epochs, err, held)) return true;
    // Values quoted from the document may hold line ends.
    err = printable(err);
    return false;
}

}  // namespace resp
