// Files of a harness's sandbox: the daemon's fixed paths, under the working
// directory in the sandbox build. Each helper exits the process when the file
// system refuses, since no input could be judged then.
#pragma once

#include <stddef.h>

#include <string>

void make_dir(const char *path);
void write_file(const char *path, const void *data, size_t len);
void write_file(const char *path, const std::string &bytes);
// etc, etc/config, tmp, var and var/run.
void make_sandbox_dirs();
