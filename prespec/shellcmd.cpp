// shellcmd.cpp - shell quoting and the command runner (posix_spawn of /bin/sh -c, then waitpid).
//
// posix_spawn rather than std::system: system() ignores SIGINT and SIGQUIT in the caller while the
// command runs, so an operator's interrupt during the sort would end only the sort and windowcut
// would go on to move the cut output over the window list.  Spawned this way, the interrupt reaches
// windowcut as well and the list is left as it was.  The wait status is decoded here, so callers
// see the command's own exit status.
#include "shellcmd.h"

#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace prespec {

namespace {
constexpr int kNoShell = 127;        // the shell's own status for "command not found"
constexpr int kSignalBase = 128;     // the shell's convention for an end by signal
}  // namespace

std::string shquote(std::string_view word) {
    std::string q;
    q.reserve(word.size() + 2);
    q += '\'';
    for (char ch : word) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    q += '\'';
    return q;
}

int runcmd(const std::string& cmd) {
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string line = cmd;  // argv entries must be writable char*
    char* argv[] = {sh, dash_c, line.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return kNoShell;
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return kNoShell;
    }
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return kSignalBase + WTERMSIG(ws);
    return kNoShell;
}

}  // namespace prespec
