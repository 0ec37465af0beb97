#include "command_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command.h"

namespace {

const char *capture_prefix;
int (*capture_take)(const char *command);
int (*program_take)(const char *file, char *const argv[]);

[[noreturn]] void unexpected(const char *what, const char *text) {
    fprintf(stderr, "command capture: %s: %s\n", what, text);
    abort();
}

} // namespace

void command_capture_start(const char *prefix, int (*take)(const char *command)) {
    capture_prefix = prefix;
    capture_take = take;
}

void program_capture_start(int (*take)(const char *file, char *const argv[])) {
    program_take = take;
}

bool is_canonical_addr(const std::string &text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

int run_shell_command(const char *text, int deadline_ms) {
    if (text == nullptr || capture_take == nullptr ||
        strncmp(text, capture_prefix, strlen(capture_prefix)) != 0) {
        unexpected("a shell command of no expected form", text != nullptr ? text : "(null)");
    }
    if (deadline_ms <= 0) {
        unexpected("a shell command without a deadline", text);
    }
    return capture_take(text);
}

int run_program(const char *file, char *const argv[], int deadline_ms) {
    if (program_take == nullptr || file == nullptr || argv == nullptr) {
        unexpected("a program started where none was expected", file != nullptr ? file : "(null)");
    }
    if (deadline_ms <= 0) {
        unexpected("a program started without a deadline", file);
    }
    return program_take(file, argv);
}
