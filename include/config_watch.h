// Which files a load of a configuration package reads, whether they may have
// changed since they were last looked at, and the private copy of them that
// libuci is given.
//
// A load by name reads the package file in the configuration directory, or,
// where libuci has an override directory and a file of that name exists
// there, that file instead; then the package's saved, uncommitted changes in
// libuci's save directory. All are compared by what stat gives (device,
// inode, size, modification and change times); a file changed within
// PACKAGE_TIME_MARGIN_S seconds of the last look may have been changed again
// within the same tick of a coarse filesystem clock, so it counts as changed
// until it is older than that.
//
// When they may have changed, the files are copied into a directory of the
// daemon's own and checked for NUL bytes on the way; libuci then loads the
// copy (see uci_api.cpp), so what it reads is exactly what was checked, even
// when a file is replaced between the check and the load. Where no copy can
// be written, the files are checked and loaded where they are.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "stationd_defs.h"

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

enum { PACKAGE_OVERRIDE, PACKAGE_FILE, PACKAGE_SAVED_CHANGES, PACKAGE_FILES };

// Files larger than this are not copied: the package counts as one that does
// not load. A configured list of 4096 addresses takes about 100 KiB.
constexpr long PACKAGE_COPY_MAX_BYTES = 1L << 20;

// The daemon's copies: a configuration directory and a save directory that
// libuci is pointed at.
#define PACKAGE_COPY_DIR STATIOND_ROOT "/var/run/stationd.uci"
#define PACKAGE_COPY_CONFDIR PACKAGE_COPY_DIR "/config"
#define PACKAGE_COPY_SAVEDIR PACKAGE_COPY_DIR "/changes"

// Longer directory or package names are not watched: every check then counts
// as a change, as a load without the watch would.
constexpr size_t WATCH_PATH_MAX = 256;
constexpr size_t WATCH_PACKAGE_MAX = 64;

struct package_watch {
    // The package whose files paths names, built at its first check.
    char paths_for[WATCH_PACKAGE_MAX];
    char paths[PACKAGE_FILES][WATCH_PATH_MAX];
    bool taken;
    // The package held a NUL byte when it was last looked at.
    bool holds_nul;
    // No copy could be written: the files were checked where they are.
    bool in_place;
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
    // The package could not be checked (a file over the size limit, or one
    // that could be neither copied nor read where it is): it counts as one
    // that does not load, and the next check tries again.
    PACKAGE_NOT_COPIED,
};

// Looks at the files a load of package reads. When they may have changed
// since watch was taken, watch is taken afresh and the files are copied into
// the daemon's directory, checked for NUL bytes. PACKAGE_UNCHANGED and
// PACKAGE_HOLDS_NUL also stand for the same verdict as the last look; after
// PACKAGE_UNCHANGED and PACKAGE_MAY_HAVE_CHANGED the copy is there to load.
package_check_result package_watch_check(package_watch *watch, const char *package);

// Whether the load after the latest check reads the files where they are
// (no copy could be written), and the directories it then reads: the
// override directory ("" where libuci has none), the configuration
// directory and the save directory, by PACKAGE_OVERRIDE, PACKAGE_FILE and
// PACKAGE_SAVED_CHANGES.
bool package_load_in_place();
const char *package_source_dir(int which);

// The next check counts the files as changed.
void package_watch_forget(package_watch *watch);

// The wall clock the watch compares file times with (clock_gettime's
// CLOCK_REALTIME unless a test sets another); null puts the real one back.
void package_watch_set_clock(void (*now)(timespec *));
