// shellcmd.h - how windowcut hands its command lines to the system shell.
#pragma once

#include <string>
#include <string_view>

namespace prespec {

// shquote: `word` (in) as one shell word: in single quotes, each single quote inside written as
// '\''.  Nothing inside can then end the word, start another command or redirect output.
std::string shquote(std::string_view word);

// runcmd: runs `cmd` (in) by "/bin/sh -c", waits for it and returns its completion status: the exit
// status of the shell (0 on success), 128 + the signal number when a signal ended it, 127 when the
// shell could not be started.  The caller flushes its own output first.
int runcmd(const std::string& cmd);

}  // namespace prespec
