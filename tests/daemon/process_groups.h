// What is left of a command's processes, read from /proc. A zombie counts as
// gone: it runs nothing, and its reaping is its parent's business (here
// often a pid 1 that never reaps).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// State and process group of pid, from /proc/PID/stat; false when it is gone.
inline bool process_state(pid_t pid, char *state, pid_t *group) {
    // Read with plain calls: the process may go while it is read.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    const std::string text(buf, static_cast<size_t>(n));
    // The command name is in parentheses and may hold anything.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(name_end + 1));
    pid_t parent = 0;
    rest >> *state >> parent >> *group;
    return static_cast<bool>(rest);
}

inline bool process_is_live(pid_t pid) {
    char state = 0;
    pid_t group = 0;
    return process_state(pid, &state, &group) && state != 'Z';
}

inline bool group_has_live_members(pid_t group) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool found = false;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        char state = 0;
        pid_t member_of = 0;
        if (pid > 0 && process_state(pid, &state, &member_of) && member_of == group &&
            state != 'Z') {
            found = true;
        }
    }
    closedir(proc);
    return found;
}

// Whether every process of group is gone within a generous bound: a killed
// process the runner did not wait for (a grandchild) may not have been
// scheduled to die yet when the runner returns.
inline bool group_ends(pid_t group) {
    for (int i = 0; i < 1000; ++i) {
        if (!group_has_live_members(group)) {
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

// The first number in a file a command wrote, or 0.
inline pid_t pid_in_file(const std::string &path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}
