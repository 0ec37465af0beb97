// The runner of outside programs on real shell commands: each byte of the
// input picks a step of the script from a table (exit with a code, a signal
// to the shell itself, SIGTERM ignored, a stop, a sleep past the deadline, a
// harmless command), at most eight steps. The runner's result must be what
// the steps make: the wait status of the first step that ends the shell,
// exit 0 when none does, or the time-out for one that outlives the deadline;
// after a time-out no process of the command's group is left, and none is
// left unreaped.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "command.h"

namespace {

// Long enough for a loaded machine to start the shell; a time-out before its
// first step ran tells nothing and is passed over.
constexpr int DEADLINE_MS = 300;
constexpr size_t STEPS_MAX = 8;

enum class ends { no, exits, by_term, by_kill, times_out, ignores_term };

struct step {
    const char *text;
    ends how;
};

// "exit" takes its code from the byte after it.
constexpr step steps[] = {
    {"exit", ends::exits},
    {"kill -TERM $$", ends::by_term},
    {"kill -KILL $$", ends::by_kill},
    {"trap '' TERM", ends::ignores_term},
    {"kill -STOP $$", ends::times_out},
    {"sleep 10", ends::times_out},
    {": > out", ends::no},
    {"true", ends::no},
};
constexpr size_t STEP_KINDS = sizeof(steps) / sizeof(steps[0]);

[[noreturn]] void violated(const char *what, const std::string &script, int result) {
    fprintf(stderr, "command runner harness: %s\n  script: %s\n  result: %d\n", what,
            script.c_str(), result);
    abort();
}

pid_t group_in_file() {
    FILE *in = fopen("group", "r");
    if (in == nullptr) {
        return -1;
    }
    int pid = -1;
    if (fscanf(in, "%d", &pid) != 1) {
        pid = -1;
    }
    fclose(in);
    return pid;
}

// Whether a process of the group is there and not a zombie (a killed
// grandchild is a zombie until its new parent reaps it; it runs nothing).
bool group_has_live_process(pid_t group) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent *entry = readdir(proc)) {
        char path[300];
        snprintf(path, sizeof(path), "/proc/%s/stat", entry->d_name);
        FILE *in = entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? fopen(path, "r") : nullptr;
        if (in == nullptr) {
            continue;
        }
        char line[1024];
        const bool read = fgets(line, sizeof(line), in) != nullptr;
        fclose(in);
        const char *after_name = read ? strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        int pgrp = 0;
        if (after_name != nullptr &&
            sscanf(after_name, ") %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// The group's last processes may take a moment to die of SIGKILL.
bool group_ends(pid_t group) {
    for (int i = 0; i < 100; ++i) {
        if (!group_has_live_process(group)) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string script = "echo $$ > group";
    bool term_ignored = false;
    int expected = 0; // exit 0
    bool times_out = false;
    bool decided = false;
    for (size_t i = 0, taken = 0; i < size && taken < STEPS_MAX; ++i, ++taken) {
        const step &s = steps[data[i] % STEP_KINDS];
        script += "; ";
        script += s.text;
        int code = 0;
        if (s.how == ends::exits) {
            code = i + 1 < size ? data[++i] : 0;
            script += " " + std::to_string(code);
        }
        if (decided) {
            continue;
        }
        switch (s.how) {
        case ends::exits:
            expected = code << 8;
            decided = true;
            break;
        case ends::by_term:
            if (!term_ignored) {
                expected = SIGTERM;
                decided = true;
            }
            break;
        case ends::by_kill:
            expected = SIGKILL;
            decided = true;
            break;
        case ends::times_out:
            times_out = true;
            decided = true;
            break;
        case ends::ignores_term:
            term_ignored = true;
            break;
        case ends::no:
            break;
        }
    }
    unlink("group");
    const int result = run_shell_command(script.c_str(), DEADLINE_MS);
    if (result == COMMAND_TIMED_OUT && group_in_file() <= 0) {
        return 0;
    }
    if (times_out) {
        if (result != COMMAND_TIMED_OUT) {
            violated("a command past its deadline did not time out", script, result);
        }
        const pid_t group = group_in_file();
        if (!group_ends(group)) {
            violated("a process of a timed-out command's group is left", script, result);
        }
        int status = 0;
        if (waitpid(group, &status, WNOHANG) != -1) {
            violated("a timed-out command was left unreaped", script, result);
        }
    } else if (result != expected) {
        violated("the result is not the wait status the script ends with", script, result);
    }
    return 0;
}
