// What one outside program costs through the daemon's runner (its own
// process group, a deadline, the signals held while it runs) against the C
// library's system(), for the cheapest program there is.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "command.h"

namespace {

constexpr int DEADLINE_MS = 10000;

void check(benchmark::State &state, int status) {
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the command failed");
    }
}

void BM_SystemTrue(benchmark::State &state) {
    for (auto _ : state) {
        check(state, system("true"));
    }
}
BENCHMARK(BM_SystemTrue)->Unit(benchmark::kMicrosecond);

void BM_RunShellCommandTrue(benchmark::State &state) {
    for (auto _ : state) {
        check(state, run_shell_command("true", DEADLINE_MS));
    }
}
BENCHMARK(BM_RunShellCommandTrue)->Unit(benchmark::kMicrosecond);

void BM_RunProgramTrue(benchmark::State &state) {
    char name[] = "true";
    char *argv[] = {name, nullptr};
    for (auto _ : state) {
        check(state, run_program("true", argv, DEADLINE_MS));
    }
}
BENCHMARK(BM_RunProgramTrue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
