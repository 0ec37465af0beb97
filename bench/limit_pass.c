/* The least an idle pass can do: stat the configuration's two files (the
 * package and its saved changes), read the blacklist file and see that none
 * of it changed since the last look. For comparison with the daemon's idle
 * pass (pass_cost.sh). Lays out its own sandbox under /tmp.
 *   limit_pass CONFIGURED FILE [PASSES]
 * With PASSES, runs that many passes back to back after the one counted and
 * prints the CPU time per pass in nanoseconds. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "pass_sandbox.h"

static const char *const watched[2] = {"./etc/config/macfilter", "./tmp/.uci/macfilter"};
static struct stat last_stat[2];
static int last_stat_ok[2];
/* Larger than any file laid out here. */
static char last_bytes[1 << 20];
static char bytes[1 << 20];
static ssize_t last_length = -1;
static volatile unsigned long changes;

static int same_stat(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
           a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec &&
           a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* Returns whether anything changed since the last call. */
static int look(void) {
    int changed = 0;
    for (int i = 0; i < 2; ++i) {
        struct stat st;
        const int ok = stat(watched[i], &st) == 0;
        if (ok != last_stat_ok[i] || (ok && !same_stat(&st, &last_stat[i]))) {
            changed = 1;
            last_stat_ok[i] = ok;
            last_stat[i] = st;
        }
    }
    ssize_t length = -1;
    const int fd = open("./tmp/blacklist", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got;
        length = 0;
        while ((got = read(fd, bytes + length, sizeof(bytes) - (size_t)length)) > 0) {
            length += got;
        }
        close(fd);
    }
    if (length != last_length || (length > 0 && memcmp(bytes, last_bytes, (size_t)length) != 0)) {
        changed = 1;
        last_length = length;
        if (length > 0) {
            memcpy(last_bytes, bytes, (size_t)length);
        }
    }
    changes += (unsigned long)changed;
    return changed;
}

/* What callgrind counts (--toggle-collect=measured_step). */
__attribute__((noinline)) int measured_step(void) {
    return look();
}

static long long cpu_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s CONFIGURED FILE [PASSES]\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/stationd-limit-XXXXXX";
    if (enter_pass_sandbox(dir, atoi(argv[1]), atoi(argv[2])) != 0) {
        return 1;
    }
    look();
    int status = measured_step() == 0 ? 0 : 1;
    if (argc == 4) {
        const long passes = atol(argv[3]);
        const long long start = cpu_ns();
        for (long i = 0; i < passes; ++i) {
            status |= look();
        }
        printf("%.0f\n", (double)(cpu_ns() - start) / (double)passes);
    }
    unlink("etc/config/macfilter");
    unlink("tmp/blacklist");
    rmdir("etc/config");
    rmdir("etc");
    rmdir("tmp");
    return chdir("/") == 0 && rmdir(dir) == 0 ? status : 1;
}
