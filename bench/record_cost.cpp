// One process whose passes and start-up are measured under callgrind, each
// in a function of its own so that --toggle-collect picks it out:
//   valgrind --tool=callgrind --toggle-collect='*measured_*' build/test/bin/record_cost
//   callgrind_annotate --inclusive=yes callgrind.out.PID | grep measured_
// The sources are 512 configured and 512 file addresses (the pass takes the
// file's first 256); the pushing pass adds 8 configured addresses. The driver
// script is /bin/true, so the commands' own cost (another process) is left out.
// Needs the sandbox root (".").
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "blacklist.h"
#include "table.h"

namespace {

std::string addr_text(int prefix, int n) {
    char text[18];
    snprintf(text, sizeof(text), "%02x:00:00:00:%02x:%02x", prefix, (n >> 8) & 0xff, n & 0xff);
    return text;
}

void write_file(const char *path, const std::string &content) {
    FILE *out = fopen(path, "w");
    if (out == nullptr || fputs(content.c_str(), out) == EOF || fclose(out) != 0) {
        perror(path);
        exit(1);
    }
}

void configure(int extra) {
    std::string config = "config acl 'black'\n";
    for (int n = 0; n < 512 + extra; ++n) {
        config += "\tlist mac '" + addr_text(0x06, n) + "'\n";
    }
    write_file("etc/config/macfilter", config);
}

// Which pass ran last; distinct stores keep the compiler from folding the
// three passes into one function.
volatile int last_measured;

__attribute__((noinline)) void measured_idle_pass() {
    blackmac_sync(&sync_timer);
    last_measured = 1;
}
__attribute__((noinline)) void measured_pushing_pass() {
    blackmac_sync(&sync_timer);
    last_measured = 2;
}
__attribute__((noinline)) void measured_deleting_pass() {
    blackmac_sync(&sync_timer);
    last_measured = 3;
}
__attribute__((noinline)) void measured_startup_load() {
    pushed_state_load();
}

} // namespace

int main() {
    char root[] = "/tmp/stationd-record-cost-XXXXXX";
    if (mkdtemp(root) == nullptr || chdir(root) != 0) {
        return 1;
    }
    for (const char *dir : {"tmp", "sbin", "etc", "etc/config", "var", "var/run"}) {
        mkdir(dir, 0755);
    }
    if (symlink("/bin/true", "sbin/wifi") != 0) {
        return 1;
    }
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    std::string file;
    for (int n = 0; n < 512; ++n) {
        file += addr_text(0x02, n) + "\n";
    }
    write_file("tmp/blacklist", file);

    std::string record;
    for (int n = 0; n < 1024; ++n) {
        record += addr_text(0x0a, n) + "\n";
    }
    write_file("var/run/stationd.pushed", record);
    measured_startup_load();

    configure(0);
    blackmac_sync(&sync_timer); // the first pass: every add, the record retired
    blackmac_sync(&sync_timer);
    measured_idle_pass();
    configure(8);
    measured_pushing_pass();
    configure(0);
    measured_deleting_pass();

    if (chdir("/") == 0) {
        const std::string cleanup = std::string("rm -rf '") + root + "'";
        return system(cleanup.c_str()) == 0 ? 0 : 1;
    }
    return 1;
}
