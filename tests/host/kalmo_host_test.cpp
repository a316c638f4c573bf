// The host program end to end: what it prints, and how it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each name maps to one fixed path under the gtest temporary directory, so writing the same name
// again overwrites the earlier file.
std::string tempFile(const std::string& name) { return testing::TempDir() + "kalmo_host_test_" + name; }

// Tests may run in parallel processes: one capture file per test.
std::string errorCaptureFile() {
    return tempFile(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".stderr");
}

// A file that cannot be opened reads as an empty string, because inserting an unopened file buffer
// copies no characters.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit code stays -1 when popen fails or the shell does not end normally, and then out and err
// stay empty.
HostRun runHost(const std::string& arguments) {
    const std::string errFile = errorCaptureFile();
    // The host path and capture file are single-quoted so the shell keeps them whole. The
    // arguments are spliced in as they stand, so callers quote their own paths. The 2> redirection
    // truncates the capture file, so each run reads only its own standard error even when one test
    // runs the host several times.
    const std::string command = std::string("'") + KALMO_HOST_PATH + "' " + arguments + " 2>'" + errFile + "'";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Standard output is read to end of file before pclose waits for the shell, so a host writing
    // more than the pipe holds is never left blocked.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(errFile);
    return run;
}

// How the host ended when it replayed the default scenario with its standard
// output on `outFd`, with SIGPIPE at its default action or ignored.
struct HostEnd {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string err;
};

// Forks and execs the host without a shell. The caller's descriptor becomes its standard output,
// and the SIGPIPE disposition set in the child survives exec: ignored stays ignored, default stays
// default.
HostEnd runHostWritingTo(int outFd, bool ignoreBrokenPipe) {
    const std::string errFile = errorCaptureFile();
    HostEnd end;
    // The descriptor is close-on-exec. dup2 makes a copy without that flag, so only the copies on
    // standard output and standard error reach the host.
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0) return end;
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, ignoreBrokenPipe ? SIG_IGN : SIG_DFL);
        // Exit code 127 marks a failed redirection or exec. No test expects that code, so such a
        // failure shows up as a mismatch.
        if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(127);
        execl(KALMO_HOST_PATH, KALMO_HOST_PATH, "command_relay_slow", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errFd);
    int status = 0;
    // When fork or waitpid fails, the defaults are returned: exit code -1, signal 0 and empty
    // error text.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.err = readFile(errFile);
    return end;
}

std::string writeScenario(const std::string& name, const std::string& content) {
    const std::string path = tempFile(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the host is started.
    std::ofstream(path) << content;
    return path;
}

TEST(KalmoHostTest, ReplaysTheDefaultScenarioAndPrintsOutputsAndEvents) {
    const HostRun run = runHost("command_relay_slow");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // rfind at position 0 is a prefix test. The output must start with the header, the row at time
    // 0 and then a row at 0.01.
    EXPECT_EQ(run.out.rfind("time,y0,y1,y2,y3\n0,0.8,0,0,0\n0.01,", 0), 0u);
    // The relay switches on at 1 s and off at 2 s, with the input.
    const auto events = run.out.find("\n\nevent,time,before0,before1,before2,before3,after0,after1,after2,after3\n");
    ASSERT_NE(events, std::string::npos);
    // Skipping the two newlines starts the table at its header, so every event row follows a
    // newline. Here "\n0,1," is event 0 at 1 s, "\n1,2," is event 1 at 2 s, and no "\n2," means
    // there is no third event.
    const std::string table = run.out.substr(events + 2);
    EXPECT_NE(table.find("\n0,1,"), std::string::npos) << table;
    EXPECT_NE(table.find("\n1,2,"), std::string::npos) << table;
    EXPECT_EQ(table.find("\n2,"), std::string::npos) << table;
}

TEST(KalmoHostTest, ReplaysAScenarioFileThroughALibraryFile) {
    const std::string scenario = writeScenario("ok.csv", "time,u0,u1,u2\n0,0,1,0\n0.5,0.9,1,0\n");
    const HostRun run = runHost(std::string("'") + KALMO_MODEL_LIBRARY_DIR + "/command_relay_fast.so' '" +
                                scenario + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("time,y0,y1,y2,y3\n0,0.8,0,0,0\n0.5,", 0), 0u) << run.out;
    // In this events table, "\n0,0.5," is event 0 at 0.5 s, the sample where u0 rises to 0.9.
    EXPECT_NE(run.out.find("\n0,0.5,"), std::string::npos) << run.out;
}

TEST(KalmoHostTest, MalformedScenarioNamesTheLine) {
    const struct {
        const char* file;
        const char* content;
        const char* problem;
    } cases[] = {
        {"bad.csv", "0,0,1,0\n\n0.5,x,1,0\n", ":3: value 2 'x' is not a number"},
        // A NaN u0 would otherwise replay as "switch off".
        {"nan.csv", "time,u0,u1,u2\n0,0,1,0\n0.5,nan,1,0\n", ":3: value 2 'nan' is not finite"},
        {"inf.csv", "0,0,1,0\n0.5,0,1,inf\n", ":2: value 4 'inf' is not finite"},
    };
    for (const auto& c : cases) {
        const std::string scenario = writeScenario(c.file, c.content);
        const HostRun run = runHost("command_relay_slow '" + scenario + "'");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "kalmo_host: " + scenario + c.problem + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(KalmoHostTest, FailedReplayNamesTheFirstSampleNotWritten) {
    const std::string scenario = writeScenario("back.csv", "time,u0,u1,u2\n0,0,1,0\n1,0,1,0\n0.5,0,1,0\n2,0,1,0\n");
    const HostRun run = runHost("command_relay_slow '" + scenario + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "kalmo_host: replay failed: sample 2 (time 0.5, line 4) was not written\n");
    // The rows written before it are printed.
    EXPECT_EQ(run.out.rfind("time,y0,y1,y2,y3\n0,0.8,0,0,0\n1,", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("\n0.5,"), std::string::npos) << run.out;
}

TEST(KalmoHostTest, UnknownModelAndBadArgumentsFail) {
    const HostRun missing = runHost("no_such_model");
    EXPECT_EQ(missing.exitCode, 1);
    // Only the prefix is fixed; the loader's own reason follows the colon.
    EXPECT_EQ(missing.err.rfind(std::string("kalmo_host: cannot load model library ") + KALMO_MODEL_LIBRARY_DIR +
                                    "/no_such_model.so: ",
                                0),
              0u)
        << missing.err;
    const HostRun noFile = runHost("command_relay_slow /nonexistent/scenario.csv");
    EXPECT_EQ(noFile.exitCode, 1);
    EXPECT_EQ(noFile.err, "kalmo_host: cannot open scenario file /nonexistent/scenario.csv\n");
    const HostRun usage = runHost("");
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.rfind("usage: kalmo_host <model> [scenario.csv]\n", 0), 0u) << usage.err;
}

TEST(KalmoHostTest, LostOutputIsAFailure) {
    // Every write to /dev/full fails with ENOSPC, and the expected message carries its strerror
    // text.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const HostEnd onFullDevice = runHostWritingTo(full, false);
    close(full);
    EXPECT_EQ(onFullDevice.exitCode, 1);
    EXPECT_EQ(onFullDevice.err, "kalmo_host: cannot write standard output: No space left on device\n");

    // A pipe whose reader has gone: SIGPIPE ends the host as it ends any
    // filter; where the signal is ignored, the failed write is reported.
    for (const bool ignoreBrokenPipe : {false, true}) {
        SCOPED_TRACE(ignoreBrokenPipe ? "SIGPIPE ignored" : "SIGPIPE default");
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The read end is closed before the fork, so no process can read. The host's writes then
        // raise SIGPIPE, or fail with EPIPE when the signal is ignored.
        close(ends[0]);
        const HostEnd broken = runHostWritingTo(ends[1], ignoreBrokenPipe);
        close(ends[1]);
        if (ignoreBrokenPipe) {
            EXPECT_EQ(broken.exitCode, 1);
            EXPECT_EQ(broken.err, "kalmo_host: cannot write standard output: Broken pipe\n");
        } else {
            EXPECT_EQ(broken.signal, SIGPIPE);
            EXPECT_EQ(broken.err, "");
        }
    }
}

}  // namespace
