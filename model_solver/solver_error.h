// The calling thread's last error text.
//
// Every entry point empties it at its start and stores one text through fail()
// when it returns 0. The buffer is per thread, so calls on different threads
// never see each other's texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace kalmo {

// Size of the per-thread buffer, the terminating NUL included.
inline constexpr std::size_t kLastErrorCapacity = 16384;
// Marker that ends a text cut to fit the buffer.
inline constexpr std::string_view kTruncationMarker = " [diagnostic truncated]";

// Stores text as the calling thread's last error and returns 0, so that an
// entry point can `return fail(...)`. A text longer than the buffer holds is
// cut and ends with kTruncationMarker.
int fail(std::string_view text);

// The calling thread's last error; "" when none was stored. Never null.
const char* lastErrorText();

// Empties the calling thread's last error.
void clearLastError();

}  // namespace kalmo
