#include "sandbox_files.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "stationd_defs.h"

void make_dir(const char *path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        perror(path);
        exit(1);
    }
}

void write_file(const char *path, const void *data, size_t len) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr || (len > 0 && fwrite(data, 1, len, file) != len) || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
}

void write_file(const char *path, const std::string &bytes) {
    write_file(path, bytes.data(), bytes.size());
}

void make_sandbox_dirs() {
    static_assert(STATIOND_ROOT_LEN > 0, "the harness needs the sandbox build (STATIOND_ROOT=.)");
    for (const char *dir : {STATIOND_ROOT "/etc", UCI_CONFDIR_PATH, STATIOND_ROOT "/tmp",
                            STATIOND_ROOT "/var", STATIOND_ROOT "/var/run"}) {
        make_dir(dir);
    }
}
