#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int NON_BLOCKING_OPEN = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Regular and, where asked, owned by this process; closes fd otherwise.
bool keep_if_regular(int fd, bool own) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!own || st.st_uid == geteuid())) {
        return true;
    }
    close(fd);
    return false;
}

} // namespace

FILE *open_regular_file(const char *path, int extra_flags) {
    const int fd = open(path, O_RDONLY | NON_BLOCKING_OPEN | extra_flags);
    if (fd < 0) {
        return nullptr;
    }
    if (!keep_if_regular(fd, false)) {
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
    // A FIFO without a reader fails here with ENXIO instead of blocking; a
    // link fails with ELOOP.
    int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | NON_BLOCKING_OPEN);
    if (fd >= 0 && keep_if_regular(fd, true)) {
        close(fd);
        return true;
    }
    // Whoever owns a file in a sticky directory can swap it for a link
    // later; a file of this process's own cannot be touched by others.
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
