// A day of the daemon's work in one run, without its waits: 43,200
// reconciliation passes (one every 2 s for 24 h) and 10,000 association
// queries, interleaved, through the daemon's own code in this process. The
// sources churn: every pass finds the blacklist file changed (every tenth
// with an address more or less), every 100th the configured list too, and
// every query has a new sequence number.
// Prints heap in use, open descriptors and resident memory at the start,
// after the first 1,000 passes (the table has its size by then; what was
// allocated once is in use) and at the end.
//
// The commands the daemon runs are real programs, the cheapest that do the
// job, since starting them is nearly all of the cost: ./sbin/wifi is
// /bin/true, and first on PATH `wlanconfig` is /bin/cat (so that
// "wlanconfig ath00 list" prints the files ./ath00 and ./list, the station
// table) and `ubus` is /bin/true.
//
// Usage: soak [PASSES [QUERIES]]; works in a sandbox directory of its own
// (the build must use the root ".").
#include "platform.h"
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "blacklist.h"
#include "meshquery.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

void write_file(const char *path, const std::string &content) {
    const std::string staging = std::string(path) + ".new";
    const int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 ||
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        close(fd) != 0 || rename(staging.c_str(), path) != 0) {
        perror(path);
        exit(1);
    }
}

void link_program(const char *target, const char *path) {
    unlink(path);
    if (symlink(target, path) != 0) {
        perror(path);
        exit(1);
    }
}

std::string addr_text(int prefix, int n) {
    char text[18];
    snprintf(text, sizeof(text), "%02x:00:00:%02x:%02x:%02x", prefix, (n >> 16) & 0xff,
             (n >> 8) & 0xff, n & 0xff);
    return text;
}

struct figures {
    size_t heap_in_use;
    int descriptors;
    long rss_kib;
};

figures measure() {
    figures f{};
    f.heap_in_use = mallinfo2().uordblks;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) {
            f.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
        --f.descriptors; // the one opendir holds
    }
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof(line), status) != nullptr) {
            if (strncmp(line, "VmRSS:", 6) == 0) {
                f.rss_kib = strtol(line + 6, nullptr, 10);
            }
        }
        fclose(status);
    }
    return f;
}

void print(const char *when, const figures &f) {
    printf("%-5s heap in use %8zu bytes, descriptors %2d, RSS %6ld KiB\n", when, f.heap_in_use,
           f.descriptors, f.rss_kib);
}

// 200 file addresses and a line that differs with every pass; every tenth
// pass one address comes, the next tenth it goes.
std::string blacklist_text(long pass) {
    std::string text;
    for (int n = 0; n < 200; ++n) {
        text += addr_text(0x02, n) + "\n";
    }
    text += "pass " + std::to_string(pass) + "\n";
    if ((pass / 10) % 2 == 0) {
        text += addr_text(0x0a, static_cast<int>(pass / 20)) + "\n";
    }
    return text;
}

std::string macfilter_text(long pass) {
    std::string text = "config acl 'black'\n";
    for (int n = 0; n < 50; ++n) {
        text += "\tlist mac '" + addr_text(0x06, n) + "'\n";
    }
    if ((pass / 100) % 2 == 1) {
        text += "\tlist mac '" + addr_text(0x0e, static_cast<int>(pass / 100)) + "'\n";
    }
    return text;
}

blob_buf event;

size_t table_size() {
    size_t n = 0;
    list_head *node;
    list_for_each(node, &blackmac_all) {
        ++n;
    }
    return n;
}

void query(long n) {
    // One station listed on ath00; every tenth query also asks for one that
    // no interface lists, which is probed on all three.
    std::string content = addr_text(0x12, static_cast<int>(n % 20)) + "\n";
    if (n % 10 == 0) {
        content += addr_text(0x16, static_cast<int>(n)) + "\n";
    }
    std::string msg = "{\"type\":\"assoc_query\",\"mesh_id\":\"mesh-soak\",\"seq\":\"" +
                      std::to_string(n) + "\",\"content\":\"";
    for (const char c : content) {
        msg += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    msg += "\"}";
    blob_buf_init(&event, 0);
    blobmsg_add_string(&event, "from", "node-b");
    blobmsg_add_string(&event, "msg", msg.c_str());
    handle_forward_event(nullptr, nullptr, "wsplcd_forward", event.head);
}

} // namespace

int main(int argc, char **argv) {
    static_assert(STATIOND_ROOT_LEN > 0, "the soak needs the sandbox build (STATIOND_ROOT=.)");
    const long passes = argc > 1 ? atol(argv[1]) : 43200;
    const long queries = argc > 2 ? atol(argv[2]) : 10000;

    char dir[] = "/tmp/stationd-soak-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        perror("sandbox");
        return 1;
    }
    for (const char *d : {"tmp", "sbin", "etc", "etc/config", "bin", "var", "var/run"}) {
        mkdir(d, 0755);
    }
    link_program("/bin/true", "sbin/wifi");
    link_program("/bin/cat", "bin/wlanconfig");
    link_program("/bin/true", "bin/ubus");
    std::string stations;
    for (int n = 0; n < 20; ++n) {
        stations += addr_text(0x12, n) + "    1   36  433M   433M   45    0      0   65535\n";
    }
    write_file("ath00", stations);
    write_file("ath10", "");
    write_file("ath02", "");
    write_file("list", "");
    write_file("etc/config/wireless", "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh-soak'\n");
    const std::string path = std::string(dir) + "/bin:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }

    const figures start = measure();
    figures warm{};
    size_t warm_table = 0;
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long queries_done = 0;
    for (long pass = 0; pass < passes; ++pass) {
        write_file(BLACKLIST_FILE_PATH, blacklist_text(pass));
        if (pass % 100 == 0) {
            write_file(UCI_CONFDIR_PATH "/macfilter", macfilter_text(pass));
        }
        blackmac_sync(&sync_timer);
        // Queries spread evenly over the passes.
        while (queries_done < queries && queries_done * passes <= pass * queries) {
            query(queries_done++);
        }
        if (pass + 1 == 1000) {
            warm = measure();
            warm_table = table_size();
        }
    }
    while (queries_done < queries) {
        query(queries_done++);
    }
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const figures end = measure();

    printf("%ld passes and %ld queries in %.1f s\n", passes, queries,
           static_cast<double>(t1.tv_sec - t0.tv_sec) +
               static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9);
    print("start", start);
    print("warm", warm);
    print("end", end);
    printf("table: %zu addresses after 1,000 passes, %zu at the end\n", warm_table, table_size());

    if (chdir("/") == 0) {
        const std::string cleanup = std::string("rm -rf '") + dir + "'";
        (void)!system(cleanup.c_str());
    }
    return 0;
}
