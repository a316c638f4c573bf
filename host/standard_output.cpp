/*
 * Writes lines to stdout, keeps the errno of the first failure, and reports it once, when closing.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kalmo::host {

void StandardOutput::line(const std::string& text) {
    if (std::puts(text.c_str()) == EOF) noteFailure();
}

bool StandardOutput::close() {
    if (std::fflush(stdout) == EOF) noteFailure();
    // ferror also catches buffered-write failures no call returned, with no errno kept, hence
    // "write error".
    if (std::ferror(stdout) != 0) failed_ = true;
    if (std::fclose(stdout) == EOF) noteFailure();
    if (!failed_) return true;
    std::fprintf(stderr, "kalmo_host: cannot write standard output: %s\n",
                 error_ != 0 ? std::strerror(error_) : "write error");
    return false;
}

void StandardOutput::noteFailure() {
    if (!failed_) error_ = errno;
    failed_ = true;
}

}  // namespace kalmo::host
