// Files under /tmp and /var/run that other processes can put things at: only
// regular files are read or written there.
#pragma once

#include <stdio.h>

// Opens path for reading without blocking on a FIFO or a device, and keeps it
// only when it is a regular file. extra_flags is added to the open flags
// (O_NOFOLLOW for a file nobody but this daemon writes). Null otherwise.
FILE *open_regular_file(const char *path, int extra_flags);

// The same as a descriptor, left non-blocking (which reading a regular file
// does not heed); -1 otherwise.
int open_regular_fd(const char *path, int extra_flags);

// Closes a file that is only read, on every way out of the scope.
struct file_guard {
    FILE *file;
    ~file_guard() {
        if (file != nullptr) {
            fclose(file);
        }
    }
};

// Leaves an empty regular file owned by this process at path, mode 0644,
// without writing through a link: an existing one of its own is truncated,
// anything else there (a link, a FIFO, another user's file, a second name of
// some other file) is unlinked and replaced. False when that cannot be done.
bool make_empty_regular_file(const char *path);
