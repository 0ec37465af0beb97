#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int NON_BLOCKING_OPEN = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A regular file of this process's own that has no other name: emptying it
// empties nothing else, and nobody else can swap it for a link.
bool is_own_single_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

} // namespace

int open_regular_fd(const char *path, int extra_flags) {
    const int fd = open(path, O_RDONLY | NON_BLOCKING_OPEN | extra_flags);
    if (fd >= 0 && !is_regular(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

FILE *open_regular_file(const char *path, int extra_flags) {
    const int fd = open_regular_fd(path, extra_flags);
    if (fd < 0) {
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool make_empty_regular_file(const char *path) {
    // A link fails here with ELOOP, a FIFO without a reader with ENXIO
    // instead of blocking. Emptied only once known to be the daemon's own.
    int fd = open(path, O_WRONLY | O_NOFOLLOW | NON_BLOCKING_OPEN);
    if (fd >= 0) {
        const bool emptied = is_own_single_file(fd) && ftruncate(fd, 0) == 0;
        close(fd);
        if (emptied) {
            return true;
        }
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        return false;
    }
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | NON_BLOCKING_OPEN, 0644);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}
