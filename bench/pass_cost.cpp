// One step of the daemon's work, set up in a sandbox of its own and run once
// inside measured_step, for counting under callgrind:
//   pass_cost idle|adds|status|startup CONFIGURED FILE [PASSES]
// idle: a pass with nothing to push, after the configuration has settled
// (with PASSES, that many more idle passes back to back, and the CPU time of
// each in nanoseconds printed);
// adds: a pass that finds 8 new addresses in the file; status: the pushed
// table put into a status reply; startup: reading a record of FILE addresses.
// Builds only with the sandbox root "." (see pass_cost.sh).
#include "platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bench_files.h"
#include "blacklist.h"
#include "stationd_status.h"
#include "table.h"

// Weak: the base commit the script builds this program against has no pass
// budget, and so no such function.
extern int64_t blackmac_pushes_left() __attribute__((weak));

namespace {

// The file's addresses; the first `held_back` lines are comments instead.
std::string blacklist_text(int count, int held_back) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        text += n < held_back ? "# held back\n" : addr_text(0x02, n) + "\n";
    }
    return text;
}

void make_sandbox(int configured, int file, int held_back) {
    char pattern[] = "/tmp/stationd-pass-cost-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
        abort();
    }
    for (const char *dir : {"tmp", "sbin", "etc", "etc/config", "var", "var/run"}) {
        mkdir(dir, 0755);
    }
    std::string config = "config acl 'black'\n";
    for (int n = 0; n < configured; ++n) {
        config += "\tlist mac '" + addr_text(0x06, n) + "'\n";
    }
    write_file("etc/config/macfilter", config);
    write_file("tmp/blacklist", blacklist_text(file, held_back));
    if (symlink("/bin/true", "sbin/wifi") != 0) {
        abort();
    }
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
}

blob_buf status_buf;

long long cpu_ns() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The base commit's table writer also took the array's name.
template <typename put_fn>
auto put_pushed(put_fn put, blob_buf *b, int) -> decltype(put(b), bool()) {
    return put(b);
}
template <typename put_fn> bool put_pushed(put_fn put, blob_buf *b, long) {
    return put(b, "pushed");
}

} // namespace

// What callgrind counts (--toggle-collect=measured_step).
extern "C" __attribute__((noinline)) void measured_step(const char *mode) {
    if (strcmp(mode, "status") == 0) {
        blob_buf_init(&status_buf, 0);
        put_pushed(blackmac_put_pushed, &status_buf, 0);
    } else if (strcmp(mode, "startup") == 0) {
        pushed_state_load();
    } else {
        blackmac_sync(&sync_timer);
    }
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s idle|adds|status|startup CONFIGURED FILE [PASSES]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int configured = atoi(argv[2]);
    const int file = atoi(argv[3]);
    make_sandbox(configured, file, mode == "adds" ? 8 : 0);
    if (mode == "startup") {
        std::string record;
        for (int n = 0; n < file; ++n) {
            record += addr_text(0x0a, n) + "\n";
        }
        write_file("var/run/stationd.pushed", record);
    } else {
        // Files written within the last seconds may still change unseen.
        sleep(3);
        blackmac_sync(&sync_timer);
        blackmac_sync(&sync_timer);
        // A pass gives the driver one deadline in all: thousands of adds,
        // slowed down under valgrind, take several.
        for (int more = 0;
             more < 100 && blackmac_pushes_left != nullptr && blackmac_pushes_left() > 0; ++more) {
            blackmac_sync(&sync_timer);
        }
        if (mode == "adds") {
            write_file("tmp/blacklist", blacklist_text(file, 0));
        }
    }
    measured_step(mode.c_str());
    if (argc == 5 && mode == "idle") {
        const long passes = atol(argv[4]);
        const uint64_t adds_before = blacklist_status.adds + blacklist_status.deletes;
        const long long start = cpu_ns();
        for (long i = 0; i < passes; ++i) {
            blackmac_sync(&sync_timer);
        }
        printf("%.0f\n", static_cast<double>(cpu_ns() - start) / static_cast<double>(passes));
        if (blacklist_status.adds + blacklist_status.deletes != adds_before) {
            fprintf(stderr, "pass_cost: an idle pass pushed\n");
            return 1;
        }
    }
    if (mode == "adds" && blacklist_status.adds != static_cast<uint64_t>(configured + 256) &&
        file >= 256) {
        fprintf(stderr, "pass_cost: expected 8 adds in the measured pass\n");
        return 1;
    }
    const std::string cleanup = std::string("rm -rf '") + get_current_dir_name() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
