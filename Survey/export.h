// export.h - `noisesurvey export`: a store's windows and band values as rows of text (TSV or CSV),
// with the columns of the window and band rows of the store's first layouts, from a store of any
// layout.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace survey {

// What export writes, as typed.
struct ExportOptions {
    std::string store;
    std::vector<std::string> channels;  // shell wildcards; empty: every channel
    std::vector<std::string> settings;  // settings hashes; empty: every one
    std::string from, to;               // times as report takes them; empty: open
    bool windows_only = false;          // one row per window, without band columns
    bool csv = false;                   // comma-separated (RFC 4180 quoting) instead of tabs
};

// The column names of export's rows: the window's, then (unless windows_only) the band's.
//   windows_only (in) whether the band columns are left out
std::vector<std::string> export_columns(bool windows_only);

// add_export_command: the `export` subcommand and its options.
//   app (in/out) the program's command line;  opt (out) filled as the command line is parsed
// Returns the subcommand (its parsed() tells whether export was asked for).
CLI::App* add_export_command(CLI::App& app, ExportOptions& opt);

// run_export: writes a header line and the rows of the windows selected to standard output:
// per band of each window (a window without bands in one row whose band columns are empty), in
// order of channel, settings hash, start (then of writing) and band.  Numbers are written so that
// they read back exactly (integers as stored, reals in the shortest form that reads back as the
// same double, "inf" and "-inf" for infinite ones); a limit that is not a number (NULL in the
// store) is an empty field.  Messages go to standard error.
//   o (in) the options
// Returns 0 when rows were written; 1 when the store holds no window of the selection (the header
// alone is written); 2 when the options or the store were refused, the store could not be read
// (rows written before stay written) or standard output could not be written.
int run_export(const ExportOptions& o);

}  // namespace survey
