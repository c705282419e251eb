// worklock.h - the lock that keeps two windowcut runs out of one working folder.
#pragma once

namespace prespec {

// Outcome of lockfolder().
enum class FolderLock {
    Held,         // this process holds the lock until it ends
    Busy,         // another process holds it
    Unavailable,  // the folder could not be opened or does not take locks (errno in `err`)
};

// lockfolder: takes an exclusive lock on the working folder itself (flock on the open directory
// ".", so no lock file is left behind), without waiting.  The descriptor stays open, and so the
// lock held, until the process ends; the commands the run starts inherit it, so a folder whose
// run was killed stays locked until its last command has finished.
//   err (out) errno of the failure when the result is Unavailable; unchanged otherwise
FolderLock lockfolder(int& err);

}  // namespace prespec
