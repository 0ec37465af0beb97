// Change detection for configuration packages and the NUL-byte check.
#include "config_watch.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"
#include "regular_file.h"
#include "stationd_defs.h"

namespace {

// Longer directory or package names are not watched: every check then counts
// as a change, as a load without the watch would.
constexpr size_t WATCH_PATH_MAX = 256;

char confdir[WATCH_PATH_MAX];
char savedir[WATCH_PATH_MAX];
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
    uci_free_context(ctx);
    dirs_known = ok;
    return ok;
}

bool package_path(char *out, size_t size, int which, const char *package) {
    const char *dir = which == PACKAGE_FILE ? confdir : savedir;
    const int n = snprintf(out, size, "%s/%s", dir, package);
    return n > 0 && static_cast<size_t>(n) < size;
}

void take_mark(const char *path, file_mark *mark) {
    memset(mark, 0, sizeof(*mark));
    struct stat st;
    if (stat(path, &st) != 0) {
        mark->state = errno == ENOENT ? 0 : -1;
        return;
    }
    mark->state = 1;
    mark->dev = st.st_dev;
    mark->ino = st.st_ino;
    mark->size = st.st_size;
    mark->mtim = st.st_mtim;
    mark->ctim = st.st_ctim;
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

enum scan_result { SCAN_CLEAN, SCAN_HOLDS_NUL, SCAN_DID_NOT_OPEN };

// A file that does not open (or is not a regular file) is left to the load,
// which meets it as it always did.
scan_result scan_for_nul(const char *path) {
    file_guard in{open_regular_file(path, 0)};
    if (in.file == nullptr) {
        return SCAN_DID_NOT_OPEN;
    }
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), in.file)) > 0) {
        if (memchr(chunk, '\0', got) != nullptr) {
            return SCAN_HOLDS_NUL;
        }
    }
    return ferror(in.file) ? SCAN_DID_NOT_OPEN : SCAN_CLEAN;
}

} // namespace

package_check_result package_watch_check(package_watch *watch, const char *package) {
    timespec now;
    wall_clock(&now);
    char paths[PACKAGE_FILES][WATCH_PATH_MAX];
    file_mark marks[PACKAGE_FILES];
    bool paths_ok = learn_dirs();
    for (int which = 0; which < PACKAGE_FILES && paths_ok; ++which) {
        paths_ok = package_path(paths[which], WATCH_PATH_MAX, which, package);
    }
    if (!paths_ok) {
        watch->taken = false;
        return PACKAGE_MAY_HAVE_CHANGED;
    }
    for (int which = 0; which < PACKAGE_FILES; ++which) {
        take_mark(paths[which], &marks[which]);
    }

    bool unchanged = watch->taken && !clock_went_back(now, watch->taken_at);
    for (int which = 0; which < PACKAGE_FILES && unchanged; ++which) {
        unchanged = same_mark(marks[which], watch->files[which]) &&
                    is_settled(marks[which], watch->taken_at);
    }
    // Without its package file a load fails at once; there is nothing to keep.
    if (unchanged && marks[PACKAGE_FILE].state == 1) {
        return watch->holds_nul ? PACKAGE_HOLDS_NUL : PACKAGE_UNCHANGED;
    }

    watch->taken = true;
    watch->taken_at = now;
    memcpy(watch->files, marks, sizeof(marks));
    watch->holds_nul = false;
    for (int which = 0; which < PACKAGE_FILES && !watch->holds_nul; ++which) {
        if (marks[which].state != 1) {
            continue;
        }
        const scan_result scan = scan_for_nul(paths[which]);
        watch->holds_nul = scan == SCAN_HOLDS_NUL;
        // A file that cannot be read is looked at again by every check.
        if (scan == SCAN_DID_NOT_OPEN) {
            watch->files[which].state = -1;
        }
    }
    return watch->holds_nul ? PACKAGE_HOLDS_NUL : PACKAGE_MAY_HAVE_CHANGED;
}

void package_watch_forget(package_watch *watch) {
    watch->taken = false;
}

void package_watch_set_clock(void (*now)(timespec *)) {
    wall_clock = now != nullptr ? now : real_clock;
}
