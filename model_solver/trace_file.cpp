#include "trace_file.h"

#include <fstream>
#include <iostream>

#include "number_format.h"

namespace kalmo {
namespace {

// "无法打开文件: " ("cannot open file: ") in UTF-8, spelt out so that it does
// not depend on the compiler's source character set.
constexpr const char* kCannotOpenFile =
    "\xe6\x97\xa0\xe6\xb3\x95\xe6\x89\x93\xe5\xbc\x80\xe6\x96\x87\xe4\xbb\xb6: ";
constexpr const char* kCannotWriteFile = "cannot write file: ";

bool reportFailure(const char* text, const std::string& path) {
    std::cerr << text << path << '\n' << std::flush;
    return false;
}

}  // namespace

bool writeToFile(const std::vector<StepData>& samples, const std::string& path) {
    if (samples.empty()) {
        std::cerr << "no data to write\n" << std::flush;
        return false;
    }
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) return reportFailure(kCannotOpenFile, path);

    // One line is built in memory and written whole, so that the file sees
    // complete lines only; numbers never depend on the process locale.
    std::string line = "t";
    for (Eigen::Index i = 0; i < samples.front().x.size(); ++i) {
        line += "\tx";
        appendInteger(line, i);
    }
    line += '\n';
    file << line << std::flush;
    if (!file) return reportFailure(kCannotWriteFile, path);
    for (const StepData& sample : samples) {
        line.clear();
        appendNumber(line, sample.t);
        for (const double v : sample.x) {
            line += '\t';
            appendNumber(line, v);
        }
        line += '\n';
        file << line << std::flush;
        if (!file) return reportFailure(kCannotWriteFile, path);
    }
    // A full disk or a failing device may only show when the file is closed.
    file.close();
    if (file.fail()) return reportFailure(kCannotWriteFile, path);
    return true;
}

}  // namespace kalmo
