// The runner of outside programs, on real programs: what a command gets from
// the daemon, what comes back, and what is left of it when it does not end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "platform.h"
#include "process_groups.h"
#include "sandbox.h"

namespace {

// Short, so that the deadline cases are quick; the daemon's own figures are
// in stationd_defs.h.
constexpr int SHORT_DEADLINE_MS = 300;
constexpr int LONG_DEADLINE_MS = 60 * 1000;

class CommandRunner : public ::testing::Test {
  protected:
    sandbox box;
};

TEST_F(CommandRunner, StatusComesBackAsAWaitStatus) {
    const struct {
        const char *text;
        bool exited;
        int code;
    } cases[] = {
        {"exit 0", true, 0},
        {"exit 3", true, 3},
        {"no-such-program-anywhere", true, 127},
        {"kill -KILL $$", false, SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const int status = run_shell_command(c.text, LONG_DEADLINE_MS);
        ASSERT_GE(status, 0);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.code);
        }
    }
    char false_name[] = "false";
    char *false_argv[] = {false_name, nullptr};
    const int status = run_program("false", false_argv, LONG_DEADLINE_MS);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    char missing_name[] = "no-such-program-anywhere";
    char *missing_argv[] = {missing_name, nullptr};
    EXPECT_EQ(run_program(missing_name, missing_argv, LONG_DEADLINE_MS), COMMAND_NOT_STARTED);
}

std::set<std::string> environment_lines(const std::string &text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, '\0');) {
        lines.insert(line);
    }
    return lines;
}

// The environment and the descriptors are the daemon's own, as with
// system(); the shell's own variables aside.
TEST_F(CommandRunner, CommandGetsTheDaemonsEnvironmentAndOutput) {
    setenv("STATIOND_TEST_VALUE", "a b\tc", 1);
    fflush(stdout);
    const int saved = dup(1);
    const int out = open(box.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(dup2(out, 1), 0);
    close(out);
    char env_name[] = "env";
    char env_null[] = "-0";
    char *env_argv[] = {env_name, env_null, nullptr};
    const int status = run_program("env", env_argv, LONG_DEADLINE_MS);
    dup2(saved, 1);
    close(saved);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> own;
    for (char **var = environ; *var != nullptr; ++var) {
        own.insert(*var);
    }
    EXPECT_EQ(environment_lines(box.read("out")), own);
}

// Whatever the daemon ignores or holds blocked, the command starts with
// every disposition at its default and nothing blocked, in a process group
// of its own.
TEST_F(CommandRunner, CommandStartsInAGroupOfItsOwnWithDefaultSignals) {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &before);
    const int status =
        run_shell_command("cut -d' ' -f5 /proc/$$/stat > group; echo $$ > pid; "
                          // What the program itself starts with: the shell may hold signals
                          // for a moment while it waits for a child of its own.
                          "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > signals",
                          LONG_DEADLINE_MS);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only the standard signals: the C library keeps its own real-time ones.
    unsigned long long blocked_mask = ~0ULL, ignored_mask = ~0ULL;
    ASSERT_EQ(sscanf(box.read("signals").c_str(), "SigBlk: %llx SigIgn: %llx", &blocked_mask,
                     &ignored_mask),
              2);
    EXPECT_EQ(blocked_mask & 0x7fffffffULL, 0u);
    EXPECT_EQ(ignored_mask & 0x7fffffffULL, 0u);
    EXPECT_EQ(box.read("group"), box.read("pid"));
    EXPECT_NE(pid_in_file(box.path("group")), getpgrp());
}

// A command that does not end is killed at its deadline, with everything in
// its group, however it holds on.
TEST_F(CommandRunner, CommandPastItsDeadlineIsKilledWithItsWholeGroup) {
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"sleeps", "echo $$ > group; exec sleep 1000"},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > group; sleep 1000; sleep 1000"},
        {"stopped", "echo $$ > group; kill -STOP $$; sleep 1000"},
        {"a grandchild holds the pipe", "echo $$ > group; (trap '' TERM; sleep 1000) | cat"},
        {"ends on SIGTERM, leaving one that ignores it",
         "echo $$ > group; (trap '' TERM; sleep 1000) & sleep 1000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box.remove("group");
        EXPECT_EQ(run_shell_command(c.text, SHORT_DEADLINE_MS), COMMAND_TIMED_OUT);
        const pid_t group = pid_in_file(box.path("group"));
        ASSERT_GT(group, 0);
        EXPECT_TRUE(group_ends(group));
        int status = 0;
        EXPECT_EQ(waitpid(group, &status, WNOHANG), -1) << "the command was left unreaped";
    }
    char sleep_name[] = "sleep";
    char sleep_time[] = "1000";
    char *sleep_argv[] = {sleep_name, sleep_time, nullptr};
    EXPECT_EQ(run_program("sleep", sleep_argv, SHORT_DEADLINE_MS), COMMAND_TIMED_OUT);
}

// The runner waits for the command's end, not for its output to close: what
// the command leaves running in the background is its own business, as with
// system().
TEST_F(CommandRunner, ProcessLeftHoldingTheOutputDoesNotHoldTheRunner) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    const int status = run_shell_command("sleep 1000 & echo $! > left", LONG_DEADLINE_MS);
    dup2(saved, 1);
    close(saved);
    close(fds[0]);
    const pid_t left = pid_in_file(box.path("left"));
    ASSERT_GT(left, 0);
    EXPECT_TRUE(process_is_live(left));
    kill(left, SIGKILL);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With the loop's handlers in place, SIGTERM or SIGINT ends the running
// command at once (the command would otherwise finish three seconds on) and
// reaches the loop as usual; nothing more is started after it.
// The signal a command of the loop's callback below sends its daemon, and
// what came back of the two commands it runs.
const char *signal_to_send;
int first_result, second_result;
bool cancelled_between;

// Runs the two commands from a callback of the loop, as the daemon runs its
// commands: 15.05 takes SIGINT and SIGTERM only while uloop_run runs.
void run_two_commands_in_the_loop() {
    struct uloop_timeout commands = {};
    commands.cb = [](struct uloop_timeout *) {
        const std::string text = std::string("echo $$ > group; kill -") + signal_to_send +
                                 " $PPID; sleep 3; : > finished";
        first_result = run_shell_command(text.c_str(), LONG_DEADLINE_MS);
        cancelled_between = uloop_cancelled;
        second_result = run_shell_command(": > ran", LONG_DEADLINE_MS);
    };
    // The signal ends the loop; this ends it should the signal not.
    struct uloop_timeout guard = {};
    guard.cb = [](struct uloop_timeout *) { uloop_end(); };
    uloop_timeout_set(&commands, 1);
    uloop_timeout_set(&guard, 30 * 1000);
    uloop_run();
    uloop_timeout_cancel(&guard);
}

TEST_F(CommandRunner, EndingSignalEndsTheCommandAndStartsNoOther) {
    signal(SIGINT, SIG_DFL);
    for (const char *sig : {"TERM", "INT"}) {
        SCOPED_TRACE(sig);
        box.remove("finished");
        box.remove("ran");
        ASSERT_EQ(uloop_init(), 0);
        signal_to_send = sig;
        run_two_commands_in_the_loop();
        EXPECT_EQ(first_result, COMMAND_TIMED_OUT);
        EXPECT_TRUE(cancelled_between);
        EXPECT_EQ(access("finished", F_OK), -1) << "the command ran on after the signal";
        const pid_t group = pid_in_file(box.path("group"));
        ASSERT_GT(group, 0);
        EXPECT_TRUE(group_ends(group));
        EXPECT_EQ(second_result, COMMAND_NOT_STARTED);
        EXPECT_EQ(access("ran", F_OK), -1);
        uloop_done();
        uloop_cancelled = false;
    }
}

} // namespace
