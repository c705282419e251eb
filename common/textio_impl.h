// textio_impl.h - internal interfaces between the text layer's sources (not installed).
#pragma once

#include "textio.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace textio::detail {

// Error numbers of the I/O report.  Values the caller may handle (kErr) are below 5100; the
// 5100s are faults of the calling program (a bad layout, an item that does not match its
// descriptor, a unit that is not connected) and always end the run.
enum Err : int {
    eEnd = 5001,           // end of file
    eBadInt = 5010,        // bad integer
    eBadReal = 5011,       // bad real number
    eIntOverflow = 5012,   // integer out of range
    eBadRepeat = 5013,     // bad repeat count
    eNotFound = 5020,      // file not found
    eExists = 5021,        // file already exists
    eCannotOpen = 5022,    // cannot open file (system reason appended)
    ePastEnd = 5030,       // record past end of file (direct access)
    eReadFail = 5040,      // system read failure
    eLongRecord = 5041,    // record longer than the layer reads
    eLayout = 5101,        // bad record layout
    eMismatch = 5102,      // item does not match its edit descriptor
    eNoData = 5103,        // layout has no data descriptor for the items
    eRecOverflow = 5104,   // record too long for the text variable
    eNotConnected = 5105,  // unit not connected
    eBadUnit = 5106,       // bad unit number
    eWrongUse = 5107,      // unit cannot be used for this transfer
    eWriteFail = 5108,     // system write failure
};
const char* err_text(int code);

// Description of a transfer for the report.
struct Xfer {
    int unit = -1;             // -1: internal record
    const std::string* file = nullptr;  // file name when the unit no longer holds it (close)
    bool write = false;
    bool direct = false;
    enum class Form { List, Formatted, Unformatted } form = Form::List;
    std::string_view layout{};  // formatted transfers
    std::size_t layout_pos = 0;  // offset of the descriptor last used
    std::string_view rec{};      // record last used (input) or being built (output)
    std::size_t rec_pos = 0;     // offset of the field last used
    bool has_rec = false;
};

// Handles a failed transfer: returns the outcome when the caller's mask covers it, otherwise
// ends the run with the report.  Codes from 5100 up always end the run.
Rd fail(const Xfer& x, int code, unsigned handled, std::string_view extra = {});

// Record sources and sinks of one transfer.
struct Source {
    // Next record into `rec` (valid until the next call); false at the end of the input.
    bool (*next)(Source& self, std::string_view& rec);
    void* ctx;
    Xfer* xfer = nullptr;  // the transfer, for the report of a failing device
    bool used = false;     // internal records: the one record has been handed out
    std::string_view internal{};
};
struct Sink {
    // Ends one record; `rec` is its full content.
    void (*emit)(Sink& self, std::string_view rec);
    void* ctx;
    Xfer* xfer = nullptr;
    int records = 0;
};

// Unit-level record access (textio.cpp).
Source unit_source(int unit, Xfer& x);        // checks the unit; ends the run when unusable
Sink unit_sink(int unit, Xfer& x);
Source text_source(std::string_view rec);

// Number editing (numedit.cpp).  Each appends exactly one field to `out`.
void edit_int(std::string& out, std::int64_t v, int w, int m);  // Iw (w = 0: minimal width)
void edit_f(std::string& out, double v, int w, int d);
void edit_e(std::string& out, double v, int w, int d, int e);    // e = 0: default exponent
void edit_g(std::string& out, double v, int w, int d, int e);
// List-directed forms; the returned value is the length used by the column-80 rule.
int ld_real(std::string& out, float v);
int ld_double(std::string& out, double v);
int ld_int(std::string& out, std::int64_t v);

// Number parsing.  Fields follow the formatted-input rules (blanks ignored, implied decimals);
// tokens follow the list-directed rules (no blanks inside, no implied decimals).
enum class Parse { Ok, Bad, Overflow };
Parse parse_int_field(std::string_view f, std::int64_t& v);  // blanks ignored, empty = 0
Parse parse_real_field(std::string_view f, int d, bool dbl, double& dv, float& fv);
Parse parse_int_token(std::string_view t, std::int64_t& v);
Parse parse_real_token(std::string_view t, bool dbl, double& dv, float& fv);

// A value read for one item: the integer, the real (both precisions), or the text value at
// texts[toff, toff + tlen) of its read.
struct Staged {
    std::size_t item;
    std::int64_t iv = 0;
    double dv = 0.0;
    float fv = 0.0f;
    std::size_t toff = 0, tlen = 0;
};

// What list-directed and formatted reads share: the record a read is in and the column reached,
// the reports of values that cannot be read, and the values read so far.  Values reach their items
// only through commit(), once the whole read has succeeded, so a read that fails leaves every item
// as it was.
class InputRead {
protected:
    InputRead(Source& src, Xfer& x, RList items, unsigned handled)
        : src_(src), x_(x), items_(items.data()), n_(items.size()), handled_(handled) {
        staged_.clear();
        texts_.clear();
    }

    // Moves to the start of the next record and shows it in the report; false at the end of the
    // input.
    bool take_record() {
        if (!src_.next(src_, rec_)) return false;
        pos_ = 0;
        x_.rec = rec_;
        x_.rec_pos = 0;
        x_.has_rec = true;
        return true;
    }
    Rd end_of_input() const { return fail(x_, eEnd, handled_); }

    // Stage an integer or real value as parsed; one that is bad or out of range is reported.
    Rd stage_int(Parse p, const Staged& s) {
        if (p == Parse::Bad) return fail(x_, eBadInt, handled_);
        if (p == Parse::Overflow || s.iv > std::numeric_limits<int>::max() ||
            s.iv < std::numeric_limits<int>::min())
            return fail(x_, eIntOverflow, handled_);
        staged_.push_back(s);
        return Rd::Ok;
    }
    Rd stage_real(Parse p, const Staged& s) {
        if (p != Parse::Ok)
            return fail(x_, eBadReal, handled_, p == Parse::Overflow ? "out of range" : "");
        staged_.push_back(s);
        return Rd::Ok;
    }

    // Assigns the staged values to their items; a text is cut or blank-padded to its variable.
    void commit() const {
        for (const Staged& s : staged_) {
            const RItem& it = items_[s.item];
            switch (it.kind) {
                case RItem::Kind::Int: *it.i = static_cast<int>(s.iv); break;
                case RItem::Kind::Real: *it.r = s.fv; break;
                case RItem::Kind::Double: *it.d = s.dv; break;
                case RItem::Kind::Text: {
                    std::size_t n = s.tlen < it.text.size() ? s.tlen : it.text.size();
                    for (std::size_t i = 0; i < n; ++i) it.text[i] = texts_[s.toff + i];
                    for (std::size_t i = n; i < it.text.size(); ++i) it.text[i] = ' ';
                    break;
                }
            }
        }
    }

    Source& src_;
    Xfer& x_;
    const RItem* items_;
    std::size_t n_;
    unsigned handled_;
    std::string_view rec_{};
    std::size_t pos_ = 0;
    // Kept between reads so that their capacity is allocated once; reads never nest.
    static inline std::vector<Staged> staged_;
    static inline std::string texts_;
};

}  // namespace textio::detail
