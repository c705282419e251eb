// textio_impl.h - internal interfaces between the text layer's sources (not installed).
#pragma once

#include "textio.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tio::detail {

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

}  // namespace tio::detail
