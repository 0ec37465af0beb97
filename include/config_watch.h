// Which files a load of a configuration package reads, and whether they may
// have changed since they were last looked at.
//
// A load reads the package file in the configuration directory and the
// package's saved, uncommitted changes in libuci's save directory. Both are
// compared by what stat gives (device, inode, size, modification and change
// times); a file changed within PACKAGE_TIME_MARGIN_S seconds of the last
// look may have been changed again within the same tick of a coarse
// filesystem clock, so it counts as changed until it is older than that.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

constexpr int PACKAGE_TIME_MARGIN_S = 2;

struct file_mark {
    // 1: stat succeeded; 0: no such file; -1: any other stat failure.
    int8_t state;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtim;
    timespec ctim;
};

enum { PACKAGE_FILE, PACKAGE_SAVED_CHANGES, PACKAGE_FILES };

struct package_watch {
    bool taken;
    // The package held a NUL byte when it was last looked at.
    bool holds_nul;
    // Wall clock just before the files were looked at.
    timespec taken_at;
    file_mark files[PACKAGE_FILES];
};

enum package_check_result {
    PACKAGE_UNCHANGED,
    PACKAGE_MAY_HAVE_CHANGED,
    // A file the load would read holds a NUL byte, which the router's libuci
    // cannot read (it grows its line buffer until it fails or spins).
    PACKAGE_HOLDS_NUL,
};

// Looks at the files a load of package reads. When they may have changed
// since watch was taken, watch is taken afresh and both files are scanned for
// NUL bytes. PACKAGE_UNCHANGED and PACKAGE_HOLDS_NUL also stand for the same
// verdict as the last look.
package_check_result package_watch_check(package_watch *watch, const char *package);

// The next check counts the files as changed.
void package_watch_forget(package_watch *watch);

// The wall clock the watch compares file times with (clock_gettime's
// CLOCK_REALTIME unless a test sets another); null puts the real one back.
void package_watch_set_clock(void (*now)(timespec *));
