// The host's standard output, written line by line, that remembers why the
// first write to it failed: a full disk or a closed pipe must not pass for a
// finished run. A closed pipe normally ends the process by SIGPIPE, as it
// ends any filter; where that signal is ignored the write fails with EPIPE
// and is reported like any other failure.
#pragma once

#include <string>

namespace kalmo::host {

class StandardOutput {
public:
    // Writes `text` and a newline.
    void line(const std::string& text);

    // Flushes and closes the stream; false, with the reason on standard
    // error, when any write failed.
    bool close();

private:
    void noteFailure();

    bool failed_ = false;
    int error_ = 0;  // errno of the first failure; 0 when the stream did not say
};

}  // namespace kalmo::host
