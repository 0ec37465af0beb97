// Runs the daemon's outside programs and waits for them.
#include "command.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int run_shell_command(const char *text, int) {
    return system(text);
}

int run_program(const char *file, char *const argv[], int) {
    pid_t pid;
    if (posix_spawnp(&pid, file, nullptr, nullptr, argv, environ) != 0) {
        return COMMAND_NOT_STARTED;
    }
    int status = 0;
    // The loop's signal handlers do not restart an interrupted wait.
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return COMMAND_NOT_STARTED;
        }
    }
    return status;
}
