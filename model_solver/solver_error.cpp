#include "solver_error.h"

#include <algorithm>
#include <cstring>

namespace kalmo {
namespace {

// Zero-filled when a thread first touches it, so it starts out empty.
thread_local char g_lastError[kLastErrorCapacity];

}  // namespace

int fail(std::string_view text) {
    constexpr std::size_t maxLength = kLastErrorCapacity - 1;
    const std::size_t length = std::min(text.size(), maxLength);
    std::memcpy(g_lastError, text.data(), length);
    g_lastError[length] = '\0';
    if (text.size() > maxLength) {
        std::memcpy(g_lastError + maxLength - kTruncationMarker.size(), kTruncationMarker.data(),
                    kTruncationMarker.size());
    }
    return 0;
}

const char* lastErrorText() { return g_lastError; }

void clearLastError() { g_lastError[0] = '\0'; }

}  // namespace kalmo
