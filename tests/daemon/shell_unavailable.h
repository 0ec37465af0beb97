// Runs test code where the shell really cannot start: a forked child, as
// root, enters a private mount namespace and binds a file that is not a
// program over /bin/sh, so that system() there fails to run any command.
// The code's report comes back to the parent through a pipe.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

class sandbox;

enum class shell_unavailable_run {
    done,          // the code ran and its whole report came back
    not_root,      // a mount namespace needs root
    refused,       // the namespace or the bind mount was refused here
    shell_started, // /bin/sh still ran commands, so the code was not run
    child_failed,  // the child died or sent back less than a whole report
};

// Why a test needing the condition has to be skipped, or nullptr when the
// outcome is the test's own (done, or a fault to report).
const char *shell_unavailable_skip_reason(shell_unavailable_run run);
const char *shell_unavailable_text(shell_unavailable_run run);

// The not-a-program file is written into box. code fills the size bytes at
// report, in the child; the parent's copy is written only when done.
shell_unavailable_run run_with_shell_unavailable(const sandbox &box,
                                                 const std::function<void(void *)> &code,
                                                 void *report, size_t size);

template <typename Report, typename Code>
shell_unavailable_run run_with_shell_unavailable(const sandbox &box, Code code, Report *report) {
    static_assert(std::is_trivially_copyable<Report>::value, "the report is sent as bytes");
    return run_with_shell_unavailable(
        box, [&code](void *out) { *static_cast<Report *>(out) = code(); }, report, sizeof(Report));
}
