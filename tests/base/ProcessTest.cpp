/*
 * Exercises the process runner through /bin/sh scripts. Command builds a program, an argument list
 * and a display string. RunProcess runs a command to the end in a given folder and returns a
 * ProcessResult. ChildProcess starts a child that runs until wait() or until its owner is
 * destroyed. Each test checks the text of display() or failureText(), or the ProcessResult fields
 * started, exited, exitStatus, signal and errorText. The later tests start a shell with its own
 * background grandchild and check that destroying the owner, or calling stopAllChildren(), ends
 * that grandchild too, with time bounds showing that children overlap and are ended early.
 */
#include "base/Process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

// Wraps a script as `/bin/sh -c script`, so tests drive the runner with shell commands; any later
// arguments become $0, $1 and so on inside the script.
Command shell(const std::string& script)
{
    Command c;
    c.program = "/bin/sh";
    c.arg("-c").arg(script);
    return c;
}

}  // namespace

TEST(Command, displaysProgramThenArgumentsWithPathsInDoubleQuotes)
{
    Command c;
    c.program = "/usr/bin/sox";
    // Path arguments are shown in double quotes even without blanks, while the double blank in the
    // words text vanishes because words() splits it into separate plain arguments.
    c.path("/tmp/my file.wav").words("-t raw  -r 48000").path("/tmp/out.raw").arg("bandpass").arg("15625");
    EXPECT_EQ(c.display(), "/usr/bin/sox \"/tmp/my file.wav\" -t raw -r 48000 \"/tmp/out.raw\" bandpass 15625");
}

TEST(Command, wordsSplitsAtBlanksIntoPlainArguments)
{
    Command c;
    c.words("  -t raw -r   48000 ");
    ASSERT_EQ(c.args.size(), 4u);
    EXPECT_EQ(c.args[0].text, "-t");
    EXPECT_EQ(c.args[3].text, "48000");
    for (const auto& a : c.args) EXPECT_FALSE(a.isPath);
}

TEST(RunProcess, passesEachArgumentUnchangedWithoutAShell)
{
    TempDir dir;
    const std::string out = dir.file("args.txt");
    // Blanks, quotes, semicolons and $ reach the program as they are.
    Command c;
    c.program = "/bin/sh";
    // With -c the argument after the script becomes $0 and the rest become $@, so the out path
    // names the file and each later argument is printed followed by a bar; any splitting or
    // expansion on the way would change the file's text.
    c.arg("-c").arg("printf '%s|' \"$@\" > \"$0\"").path(out).arg("a b").arg("\"q\"").arg("x;rm -rf y").arg("$HOME");
    const ProcessResult r = RunProcess(c, dir.folder());
    ASSERT_TRUE(r.ok()) << r.failureText();
    EXPECT_EQ(readText(out), "a b|\"q\"|x;rm -rf y|$HOME|");
}

TEST(RunProcess, runsInTheGivenFolderWithNoInputAndNoOutputKept)
{
    TempDir dir;
    // pwd records the working folder, cat reads standard input up to end of file, which must come
    // at once for input.txt to be empty, and the chatter on standard output must not reach
    // errorText.
    const ProcessResult r = RunProcess(shell("pwd > where.txt; cat > input.txt; echo chatter"), dir.folder());
    ASSERT_TRUE(r.ok()) << r.failureText();
    // The expected side uses the canonical folder, with links resolved, to match what pwd printed.
    EXPECT_EQ(readText(dir.file("where.txt")), std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(readText(dir.file("input.txt")), "");
    EXPECT_EQ(r.errorText, "");
}

TEST(RunProcess, reportsExitStatusAndTrimmedErrorText)
{
    TempDir dir;
    const ProcessResult r = RunProcess(shell("echo 'sox FAIL formats: cannot open' >&2; exit 2"), dir.folder());
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.errorText, "sox FAIL formats: cannot open");
    // errorText loses the trailing newline of the echo, and failureText joins the exit status and
    // that text.
    EXPECT_EQ(r.failureText(), "exit status 2: sox FAIL formats: cannot open");
}

TEST(RunProcess, collectsLargeErrorOutputWithoutHanging)
{
    TempDir dir;
    // Far more than a pipe holds: a runner that waits before reading would hang.
    const ProcessResult r =
        RunProcess(shell("i=0; while [ $i -lt 3000 ]; do echo 'warning line of some length here' >&2; i=$((i+1)); done"),
                   dir.folder());
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.errorText.empty());
    // 3000 lines of 33 bytes make about 99000 bytes of error output, yet errorText keeps at most
    // 8192 of them.
    EXPECT_LE(r.errorText.size(), 8192u);
}

TEST(RunProcess, reportsASignalThatEndedTheChild)
{
    TempDir dir;
    // The shell sends SIGKILL to its own pid, so the result carries no exit status but signal 9.
    const ProcessResult r = RunProcess(shell("kill -9 $$"), dir.folder());
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, 9);
    EXPECT_FALSE(r.ok());
}

TEST(RunProcess, reportsAProgramThatCannotBeStarted)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string program;
        std::string folder;
    };
    // The "not executable" case expects this file to be refused at start, though its content
    // begins like a script.
    writeBytes(dir.file("not-executable"), {'#', '!'});
    const Case cases[] = {
        {"missing program", dir.file("no-such-sox"), dir.folder()},
        {"not executable", dir.file("not-executable"), dir.folder()},
        {"missing folder", "/bin/true", dir.file("no-such-folder") + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command command;
        command.program = c.program;
        const ProcessResult r = RunProcess(command, c.folder);
        // Whatever stops the start, the result must say it was not started, give a non-empty
        // errorText and a failureText opening with the same phrase.
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.errorText.empty());
        EXPECT_EQ(r.failureText().rfind("could not be started", 0), 0u);
    }
}

TEST(ChildProcess, runsSeveralChildrenAtTheSameTime)
{
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    // One after the other they would take 6 s; side by side 2 s, with room
    // for a busy machine.
    ChildProcess a(shell("sleep 2"), dir.folder());
    ChildProcess b(shell("sleep 2"), dir.folder());
    ChildProcess c(shell("sleep 2"), dir.folder());
    // wait() is called only after all three children are started, so the three sleeps overlap.
    EXPECT_TRUE(a.wait().ok());
    EXPECT_TRUE(b.wait().ok());
    EXPECT_TRUE(c.wait().ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
}

TEST(ChildProcess, killsAChildStillRunningWhenItsOwnerGoes)
{
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    {
        // exec turns the shell into sleep itself, so the child is the sleeping process; the
        // 10-second bound, a third of the sleep, shows that destroying the owner ended it rather
        // than waited for it.
        ChildProcess c(shell("exec sleep 30"), dir.folder());
        EXPECT_TRUE(c.started());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

namespace {

// Starts a child whose own child (a "real SoX" behind a wrapper script) runs
// on; returns that grandchild's pid once it is known.
pid_t startWrapperWithGrandchild(std::unique_ptr<ChildProcess>& child, const TempDir& dir)
{
    // The script backgrounds a 30-second sleep, writes its pid ($!) to grandchild.pid in the job
    // folder and waits for it, so the shell lives as long as the sleep.
    child = std::make_unique<ChildProcess>(shell("sleep 30 & echo $! > grandchild.pid; wait"), dir.folder());
    const std::string pidFile = dir.file("grandchild.pid");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls without pausing until the file holds a positive pid; an empty or half-written file
    // fails the read and is tried again, and after 10 seconds 0 comes back, which the callers'
    // ASSERT_GT rejects.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(pidFile);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
    }
    return 0;
}

// True once the process is gone (it may linger a moment while init reaps it).
bool endsSoon(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 only probes the pid: failure with ESRCH means no such process remains, while any
    // other result keeps the loop going until the deadline.
    while (std::chrono::steady_clock::now() < deadline)
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    return false;
}

}  // namespace

TEST(ChildProcess, stoppingAChildStopsWhatItStartedToo)
{
    TempDir dir;
    std::unique_ptr<ChildProcess> child;
    const pid_t grandchild = startWrapperWithGrandchild(child, dir);
    ASSERT_GT(grandchild, 0);
    // Destroying the owner must end the wrapper's background sleep as well, not only the shell.
    child.reset();
    EXPECT_TRUE(endsSoon(grandchild));
}

TEST(ChildProcess, stopAllChildrenStopsEveryRunningChildAndWhatItStarted)
{
    TempDir dir;
    std::unique_ptr<ChildProcess> child;
    const pid_t grandchild = startWrapperWithGrandchild(child, dir);
    ASSERT_GT(grandchild, 0);
    // stopAllChildren acts without the owner, which still exists here; its wait() then reports a
    // child ended by a signal rather than an exit.
    stopAllChildren();
    EXPECT_FALSE(child->wait().exited);
    EXPECT_TRUE(endsSoon(grandchild));
}
