// worklock.cpp - the working folder's lock: flock on the directory opened read-only.
#include "worklock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace prespec {

FolderLock lockfolder(int& err) {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        err = errno;
        return FolderLock::Unavailable;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return FolderLock::Busy;
        }
        err = errno;
        ::close(fd);
        return FolderLock::Unavailable;
    }
    return FolderLock::Held;
}

}  // namespace prespec
