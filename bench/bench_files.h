// What the pass benchmarks write into their sandbox: generated addresses and
// whole files.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// The n-th address of a family, in colon form.
inline std::string addr_text(int prefix, int n) {
    char text[18];
    snprintf(text, sizeof(text), "%02x:00:00:00:%02x:%02x", prefix, (n >> 8) & 0xff, n & 0xff);
    return text;
}

inline void write_file(const char *path, const std::string &content, mode_t mode = 0644) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0 ||
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        perror(path);
        abort();
    }
    close(fd);
}
