// Change detection for configuration packages, the NUL-byte check and the
// private copy that libuci loads.
#include "config_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "regular_file.h"
#include "stationd_defs.h"

namespace {

char confdir[WATCH_PATH_MAX];
char savedir[WATCH_PATH_MAX];
// Empty where libuci has no override directory.
char conf2dir[WATCH_PATH_MAX];
bool dirs_known;

void real_clock(timespec *now) {
    clock_gettime(CLOCK_REALTIME, now);
}

void (*wall_clock)(timespec *) = real_clock;

bool copy_dir(char *to, const char *from) {
    if (from == nullptr) {
        return false;
    }
    const size_t len = strlen(from);
    if (len >= WATCH_PATH_MAX) {
        return false;
    }
    memcpy(to, from, len + 1);
    return true;
}

// The directories libuci reads from: a fresh context's, or the sandbox's,
// which the configuration access layer sets on every context.
bool learn_dirs() {
    if (dirs_known) {
        return true;
    }
    uci_context *ctx = uci_alloc_context();
    if (ctx == nullptr) {
        return false;
    }
    bool ok;
    if constexpr (STATIOND_ROOT_LEN > 0) {
        ok = copy_dir(confdir, UCI_CONFDIR_PATH) && copy_dir(savedir, UCI_SAVEDIR_PATH);
    } else {
        ok = copy_dir(confdir, ctx->confdir) && copy_dir(savedir, ctx->savedir);
    }
#ifdef STATIOND_HAVE_UCI_CONF2DIR
    if constexpr (STATIOND_ROOT_LEN > 0) {
        ok = ok && copy_dir(conf2dir, UCI_CONF2DIR_PATH);
    } else {
        ok = ok && (ctx->conf2dir == nullptr || copy_dir(conf2dir, ctx->conf2dir));
    }
#endif
    uci_free_context(ctx);
    dirs_known = ok;
    return ok;
}

bool join_path(char *out, size_t size, const char *dir, const char *package) {
    const int n = snprintf(out, size, "%s/%s", dir, package);
    return n > 0 && static_cast<size_t>(n) < size;
}

// An empty path stands for a file that never exists.
bool package_path(char *out, size_t size, int which, const char *package) {
    if (which == PACKAGE_OVERRIDE && conf2dir[0] == '\0') {
        out[0] = '\0';
        return true;
    }
    const char *dir = which == PACKAGE_OVERRIDE ? conf2dir
                      : which == PACKAGE_FILE   ? confdir
                                                : savedir;
    return join_path(out, size, dir, package);
}

void mark_from(const struct stat &st, file_mark *mark) {
    memset(mark, 0, sizeof(*mark));
    mark->state = 1;
    mark->dev = st.st_dev;
    mark->ino = st.st_ino;
    mark->size = st.st_size;
    mark->mtim = st.st_mtim;
    mark->ctim = st.st_ctim;
}

void take_mark(const char *path, file_mark *mark) {
    memset(mark, 0, sizeof(*mark));
    struct stat st;
    if (path[0] == '\0') {
        return;
    }
    if (stat(path, &st) != 0) {
        mark->state = errno == ENOENT ? 0 : -1;
        return;
    }
    mark_from(st, mark);
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_mark(const file_mark &a, const file_mark &b) {
    if (a.state != b.state || a.state < 0) {
        return false;
    }
    return a.state == 0 || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                            same_time(a.mtim, b.mtim) && same_time(a.ctim, b.ctim));
}

// Whether t lies at least the margin before the moment the watch was taken.
bool safely_before(const timespec &t, const timespec &taken_at) {
    const time_t limit = taken_at.tv_sec - PACKAGE_TIME_MARGIN_S;
    return t.tv_sec < limit || (t.tv_sec == limit && t.tv_nsec < taken_at.tv_nsec);
}

bool is_settled(const file_mark &mark, const timespec &taken_at) {
    return mark.state == 0 ||
           (safely_before(mark.mtim, taken_at) && safely_before(mark.ctim, taken_at));
}

bool clock_went_back(const timespec &now, const timespec &taken_at) {
    return now.tv_sec < taken_at.tv_sec ||
           (now.tv_sec == taken_at.tv_sec && now.tv_nsec < taken_at.tv_nsec);
}

enum copy_result { COPY_DONE, COPY_HOLDS_NUL, COPY_NO_SOURCE, COPY_TOO_LARGE, COPY_FAILED };

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

bool write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The directory is the daemon's own; anything else at that path (a link,
// another user's directory) is not written into.
bool copy_dirs_ready() {
    static const char *const dirs[] = {PACKAGE_COPY_DIR, PACKAGE_COPY_CONFDIR,
                                       PACKAGE_COPY_SAVEDIR};
    for (const char *dir : dirs) {
        if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
            return false;
        }
        struct stat st;
        if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
            return false;
        }
    }
    return true;
}

bool remove_copy(const char *to) {
    return unlink(to) == 0 || errno == ENOENT;
}

// Copies the file at from to to, refusing it when it holds a NUL byte; with
// no to, only checks it. mark gets what the checked file itself was (it may
// have been replaced since it was looked at). A source that does not open as
// a regular file leaves no copy, so that the load meets it as it would the
// file itself.
copy_result copy_checked(const char *from, const char *to, file_mark *mark) {
    file_guard in{from[0] != '\0' ? open_regular_file(from, 0) : nullptr};
    struct stat st;
    if (in.file == nullptr || fstat(fileno(in.file), &st) != 0) {
        return to == nullptr || remove_copy(to) ? COPY_NO_SOURCE : COPY_FAILED;
    }
    mark_from(st, mark);
    fd_guard out{
        to == nullptr ? -1 : open(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (to != nullptr && out.fd < 0) {
        return COPY_FAILED;
    }
    char chunk[512];
    size_t got;
    long total = 0;
    copy_result result = COPY_DONE;
    while (result == COPY_DONE && (got = fread(chunk, 1, sizeof(chunk), in.file)) > 0) {
        total += static_cast<long>(got);
        if (memchr(chunk, '\0', got) != nullptr) {
            result = COPY_HOLDS_NUL;
        } else if (total > PACKAGE_COPY_MAX_BYTES) {
            result = COPY_TOO_LARGE;
        } else if (to != nullptr && !write_all(out.fd, chunk, got)) {
            result = COPY_FAILED;
        }
    }
    if (result == COPY_DONE && ferror(in.file)) {
        result = COPY_FAILED;
    }
    if (result != COPY_DONE && to != nullptr) {
        remove_copy(to);
    }
    return result;
}

// Copies what a load of package reads: the override file if one exists, else
// the package file; then the saved changes. In place, only checks them.
// too_large: a file is over the size limit, which no other way round cures.
package_check_result copy_package(const char *package, char (*paths)[WATCH_PATH_MAX],
                                  file_mark *marks, bool in_place, bool *too_large) {
    char copies[2][WATCH_PATH_MAX];
    if (!in_place && (!copy_dirs_ready() ||
                      !join_path(copies[0], WATCH_PATH_MAX, PACKAGE_COPY_CONFDIR, package) ||
                      !join_path(copies[1], WATCH_PATH_MAX, PACKAGE_COPY_SAVEDIR, package))) {
        return PACKAGE_NOT_COPIED;
    }
    const int sources[2] = {marks[PACKAGE_OVERRIDE].state == 1 ? PACKAGE_OVERRIDE : PACKAGE_FILE,
                            PACKAGE_SAVED_CHANGES};
    for (int i = 0; i < 2; ++i) {
        const int which = sources[i];
        if (marks[which].state == 0) {
            if (!in_place && !remove_copy(copies[i])) {
                return PACKAGE_NOT_COPIED;
            }
            continue;
        }
        switch (copy_checked(paths[which], in_place ? nullptr : copies[i], &marks[which])) {
        case COPY_DONE:
            break;
        case COPY_HOLDS_NUL:
            return PACKAGE_HOLDS_NUL;
        case COPY_NO_SOURCE:
            // A file that cannot be read is looked at again by every check.
            marks[which].state = -1;
            break;
        case COPY_TOO_LARGE:
            *too_large = true;
            return PACKAGE_NOT_COPIED;
        case COPY_FAILED:
            return PACKAGE_NOT_COPIED;
        }
    }
    return PACKAGE_MAY_HAVE_CHANGED;
}

// Whether the load after the latest check reads the files where they are.
bool load_in_place;

// The paths of the files a load of package reads, built once: the
// directories do not change while the daemon runs.
bool watch_paths(package_watch *watch, const char *package) {
    if (watch->paths_for[0] != '\0' && strcmp(watch->paths_for, package) == 0) {
        return true;
    }
    watch->paths_for[0] = '\0';
    const size_t len = strlen(package);
    if (len >= sizeof(watch->paths_for) || !learn_dirs()) {
        return false;
    }
    for (int which = 0; which < PACKAGE_FILES; ++which) {
        if (!package_path(watch->paths[which], WATCH_PATH_MAX, which, package)) {
            return false;
        }
    }
    memcpy(watch->paths_for, package, len + 1);
    return true;
}

} // namespace

package_check_result package_watch_check(package_watch *watch, const char *package) {
    timespec now;
    wall_clock(&now);
    file_mark marks[PACKAGE_FILES];
    if (!watch_paths(watch, package)) {
        watch->taken = false;
        return PACKAGE_MAY_HAVE_CHANGED;
    }
    char(*paths)[WATCH_PATH_MAX] = watch->paths;
    for (int which = 0; which < PACKAGE_FILES; ++which) {
        take_mark(paths[which], &marks[which]);
    }

    bool unchanged = watch->taken && !clock_went_back(now, watch->taken_at);
    for (int which = 0; which < PACKAGE_FILES && unchanged; ++which) {
        unchanged = same_mark(marks[which], watch->files[which]) &&
                    is_settled(marks[which], watch->taken_at);
    }
    // Without the file it reads a load fails at once; there is nothing to keep.
    const bool has_source = marks[PACKAGE_OVERRIDE].state == 1 || marks[PACKAGE_FILE].state == 1;
    if (unchanged && has_source) {
        load_in_place = watch->in_place;
        return watch->holds_nul ? PACKAGE_HOLDS_NUL : PACKAGE_UNCHANGED;
    }

    // Where no copy can be written (a full filesystem), the files are checked
    // where they are and loaded from there, so that enforcement goes on; only
    // then can a file replaced between the check and the load reach libuci.
    bool too_large = false;
    package_check_result copied = copy_package(package, paths, marks, false, &too_large);
    watch->in_place = copied == PACKAGE_NOT_COPIED && !too_large;
    if (watch->in_place) {
        copied = copy_package(package, paths, marks, true, &too_large);
    }
    load_in_place = watch->in_place;
    if (copied == PACKAGE_NOT_COPIED) {
        watch->taken = false;
        return copied;
    }
    watch->taken = true;
    watch->taken_at = now;
    memcpy(watch->files, marks, sizeof(marks));
    watch->holds_nul = copied == PACKAGE_HOLDS_NUL;
    return copied;
}

bool package_load_in_place() {
    return load_in_place;
}

const char *package_source_dir(int which) {
    return which == PACKAGE_OVERRIDE ? conf2dir : which == PACKAGE_FILE ? confdir : savedir;
}

void package_watch_forget(package_watch *watch) {
    watch->taken = false;
}

void package_watch_set_clock(void (*now)(timespec *)) {
    wall_clock = now != nullptr ? now : real_clock;
}
