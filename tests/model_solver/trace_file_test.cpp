// The trace file writer: the exact table it writes and its two failure texts.
#include "trace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed afterwards;
// its name holds the process id, so that test runs in parallel never meet.
class TraceFile : public ::testing::Test {
protected:
    // The folder name joins the process id with the running test's name, and any leftover folder
    // of that name is removed before it is created, so each test begins with an empty folder.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / (std::string("kalmo_trace_file_") + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Removing the whole tree also deletes every file the writer produced during the test.
    void TearDown() override { fs::remove_all(folder_); }

    // Only joins the name onto the folder; no directory below it is created, which the
    // open-failure test relies on.
    std::string path(const char* name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

// An empty vector gives a zero-length state, which the case of samples with their own sizes uses
// for a line holding only the time.
kalmo::StepData sample(double t, std::vector<double> x) {
    kalmo::StepData s;
    s.t = t;
    s.x = Eigen::Map<const Eigen::VectorXd>(x.data(), Eigen::Index(x.size()));
    return s;
}

// Binary mode keeps the bytes as written, so the expected text compares exactly; a file that
// cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TraceFile, WritesAHeaderAndOneLinePerSample) {
    struct Case {
        const char* name;
        std::vector<kalmo::StepData> samples;
        std::string text;
    };
    // Numbers follow %g with six significant digits: 123456789 becomes 1.23457e+08 and 1/3 becomes
    // 0.333333; the header names only x0 when the first sample holds one value, even though a
    // later one holds three.
    const Case cases[] = {
        {"one sample", {sample(0.0, {1.0, 2.0})}, "t\tx0\tx1\n0\t1\t2\n"},
        {"numbers as %g",
         {sample(0.5, {1e-7, 123456789.0, -0.25}), sample(1e6, {100000.0, 1.0 / 3.0, 0.0})},
         "t\tx0\tx1\tx2\n0.5\t1e-07\t1.23457e+08\t-0.25\n1e+06\t100000\t0.333333\t0\n"},
        {"lines follow each sample's own size",
         {sample(1.0, {}), sample(2.0, {3.0}), sample(3.0, {})},
         "t\n1\n2\t3\n3\n"},
        {"header from the first sample", {sample(0.0, {1.0}), sample(0.1, {1.0, 2.0, 3.0})},
         "t\tx0\n0\t1\n0.1\t1\t2\t3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same path, so each case after the first finds the previous case's
        // file already there.
        const std::string file = path("trace.tsv");
        ASSERT_TRUE(kalmo::writeToFile(c.samples, file));
        EXPECT_EQ(contents(file), c.text);  // an existing file is replaced, not appended to
    }
}

TEST_F(TraceFile, NothingToWriteCreatesNoFile) {
    const std::string file = path("empty.tsv");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(kalmo::writeToFile({}, file));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no data to write\n");
    // Checked after the call: an empty sample list fails without leaving a file behind.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(TraceFile, AFileThatCannotBeOpenedIsReportedWithItsPath) {
    // The folders in this path do not exist, so opening fails and the reported text carries the
    // full path.
    const std::string file = path("missing/folder/trace.tsv");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(kalmo::writeToFile({sample(0.0, {1.0})}, file));
    // "无法打开文件: " ("cannot open file: ") in UTF-8, then the path.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\xe6\x97\xa0\xe6\xb3\x95\xe6\x89\x93\xe5\xbc\x80\xe6\x96\x87\xe4\xbb\xb6: " + file + "\n");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(TraceFile, AWriteFailureIsReportedWithItsPath) {
    // /dev/full opens like any file but refuses every write.
    const std::string file = "/dev/full";
    if (!fs::exists(file)) GTEST_SKIP() << "no /dev/full on this system";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(kalmo::writeToFile({sample(0.0, {1.0}), sample(1.0, {2.0})}, file));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot write file: /dev/full\n");
}

}  // namespace
