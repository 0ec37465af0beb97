#include "forward_sandbox.h"

#include "platform.h"
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "meshquery.h"
#include "stationd_defs.h"

namespace {

void make_dir(const char *path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        perror(path);
        exit(1);
    }
}

void write_file(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (file == nullptr || fputs(text, file) < 0 || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
}

} // namespace

// Running the driver tool for every probe would cost milliseconds per input.
// A probe "runs" without starting anything and finds the result file written
// at start-up. Other commands are libFuzzer's own (fork mode, merging,
// minimising) and run as usual.
extern "C" int system(const char *command) {
    if (command != nullptr && strncmp(command, "wlanconfig ", 11) == 0) {
        return 0;
    }
    using system_fn = int (*)(const char *);
    static const auto real_system = reinterpret_cast<system_fn>(dlsym(RTLD_NEXT, "system"));
    return real_system != nullptr ? real_system(command) : -1;
}

// The reply is composed in full, then its delivery fails to start.
extern "C" int posix_spawnp(pid_t *, const char *, const posix_spawn_file_actions_t *,
                            const posix_spawnattr_t *, char *const[], char *const[]) {
    return ENOENT;
}

void forward_sandbox_init() {
    static_assert(STATIOND_ROOT_LEN > 0, "the harness needs the sandbox build (STATIOND_ROOT=.)");
    make_dir(STATIOND_ROOT "/etc");
    make_dir(STATIOND_ROOT "/etc/config");
    make_dir(STATIOND_ROOT "/tmp");
    write_file(UCI_CONFDIR_PATH "/wireless", "config wifi-iface '5G_sta_bh'\n"
                                             "\toption mode 'sta'\n"
                                             "\toption ssid '" FUZZ_MESH_ID "'\n");
    write_file(DEVICES_LIST_2G_PATH, "present station\n");
}

void forward_sandbox_reset_seq() {
    static blob_buf buf;
    blob_buf_init(&buf, 0);
    blobmsg_add_string(&buf, "from", "fuzz-reset");
    blobmsg_add_string(&buf, "msg",
                       "{\"type\":\"assoc_query\",\"mesh_id\":\"" FUZZ_MESH_ID
                       "\",\"seq\":\"1357913579\"}");
    forward_sandbox_deliver(buf.head);
}

void forward_sandbox_deliver(blob_attr *msg) {
    handle_forward_event(nullptr, nullptr, "wsplcd_forward", msg);
}
