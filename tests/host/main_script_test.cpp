// The main command's streams: `bash scripts/main.sh > out.csv` must leave the
// host's CSV alone in out.csv. The scripts run in a copy of the tree whose
// installer, build tools and host are stand-ins that print what the real
// ones print on a fresh machine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void writeExecutable(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MainScriptTest, PrintsOnlyTheHostsCsvOnStandardOutput) {
    const fs::path root = fs::path(testing::TempDir()) / ("kalmo_main_script_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* script : {"main.sh", "build.sh", "install-deps.sh"}) {
        fs::create_directories(root / "scripts");
        fs::copy_file(fs::path(KALMO_SCRIPTS_DIR) / script, root / "scripts" / script);
    }
    // Nothing is installed yet, and every tool talks on standard output.
    const fs::path bin = root / "bin";
    writeExecutable(bin / "dpkg-query", "#!/bin/sh\nexit 1\n");
    writeExecutable(bin / "id", "#!/bin/sh\necho 0\n");
    writeExecutable(bin / "apt-get", "#!/bin/sh\necho \"Reading package lists... Done\"\n");
    writeExecutable(bin / "cmake", "#!/bin/sh\necho \"[1/1] Linking CXX executable host/kalmo_host\"\n");
    writeExecutable(root / "build" / "host" / "kalmo_host", "#!/bin/sh\nprintf 'time,y0,y1,y2,y3\\n%s\\n' \"$1\"\n");

    const fs::path out = root / "out.csv";
    const fs::path err = root / "err.txt";
    const std::string command = "cd '" + root.string() + "' && PATH='" + bin.string() +
                                "':\"$PATH\" bash scripts/main.sh >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << contents(err);
    EXPECT_EQ(contents(out), "time,y0,y1,y2,y3\ncommand_relay_slow\n");
    const std::string progress = contents(err);
    EXPECT_NE(progress.find("installing: cmake"), std::string::npos) << progress;
    EXPECT_NE(progress.find("Reading package lists... Done"), std::string::npos) << progress;
    EXPECT_NE(progress.find("[1/1] Linking CXX executable"), std::string::npos) << progress;
    fs::remove_all(root);
}

}  // namespace
