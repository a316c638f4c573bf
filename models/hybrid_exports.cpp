// The exports of a model library, over the library's own model and event list.
#include "hybrid_exports.h"

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "hybrid_replay.h"

using kalmo::models::HybridEvent;
using kalmo::models::kOutputCount;

namespace {

// hybrid_event_value's selectors: the time, then the outputs before, then after.
constexpr int kTimeSelector = 0;
constexpr int kFirstBeforeSelector = 1;
constexpr int kFirstAfterSelector = kFirstBeforeSelector + kOutputCount;
constexpr int kLastSelector = kFirstAfterSelector + kOutputCount - 1;

// The library's one event list. Loading the library constructs it empty,
// unloading destroys it; each replay empties it first and it stays readable
// until the next replay, also after a failed one.
std::vector<HybridEvent> replay_events;

// Held by a replay for its whole run and by each read of the event list, so
// that replays from several threads run one at a time and a read sees the
// complete list of the replay that finished last, never one being rebuilt.
std::mutex replay_events_lock;

}  // namespace

extern "C" int hybrid_replay(const double* times, const double* inputs, int count, double* outputs) {
    // Nothing may leave through the C boundary: every failure, a thrown one
    // included, becomes 0.
    try {
        const std::lock_guard<std::mutex> hold(replay_events_lock);
        std::string reason;
        return kalmo::models::hybridReplay(kalmo::models::libraryModel(), kalmo::models::kReplayOptions,
                                           replay_events, times, inputs, count, outputs, reason)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" int hybrid_event_count(void) {
    const std::lock_guard<std::mutex> hold(replay_events_lock);
    return static_cast<int>(replay_events.size());
}

extern "C" double hybrid_event_value(int index, int k) {
    const std::lock_guard<std::mutex> hold(replay_events_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= replay_events.size() || k < kTimeSelector ||
        k > kLastSelector) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const HybridEvent& event = replay_events[static_cast<std::size_t>(index)];
    if (k == kTimeSelector) return event.time;
    if (k < kFirstAfterSelector) return event.before[static_cast<std::size_t>(k - kFirstBeforeSelector)];
    return event.after[static_cast<std::size_t>(k - kFirstAfterSelector)];
}
