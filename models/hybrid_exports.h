/* The three functions every model library exports, and their types for a host
 * that resolves them by name.
 *
 * hybrid_replay(times, inputs, count, outputs): replays count samples (times
 * not decreasing, three inputs per sample) from the model's initial state and
 * writes four outputs per sample; 1 when done (also for count < 1), 0 on any
 * failure. Rows of samples before a failure stay written.
 * hybrid_event_count(): the number of events the last replay recorded.
 * hybrid_event_value(index, k): of recorded event index, k = 0 its time,
 * 1..4 the outputs before it, 5..8 the outputs after it; NaN outside those
 * ranges.
 *
 * Threads: a host may call all three from several threads at once. Replays of
 * one library run one at a time (a call waits for the running one to end) and
 * each writes exactly the outputs it would write alone. The event list is the
 * library's one list: each read waits for a running replay and sees the
 * complete list of the replay that finished last, which may be another
 * thread's, and a replay that ends between two reads replaces it. A thread
 * that needs the events of its own replay must keep other threads from
 * replaying the same library until it has read them. Separate libraries
 * share nothing and replay in parallel. */
#ifndef KALMO_HYBRID_EXPORTS_H
#define KALMO_HYBRID_EXPORTS_H

#define KALMO_HYBRID_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*HybridReplayFunction)(const double* times, const double* inputs, int count, double* outputs);
typedef int (*HybridEventCountFunction)(void);
typedef double (*HybridEventValueFunction)(int index, int k);

KALMO_HYBRID_EXPORT int hybrid_replay(const double* times, const double* inputs, int count, double* outputs);
KALMO_HYBRID_EXPORT int hybrid_event_count(void);
KALMO_HYBRID_EXPORT double hybrid_event_value(int index, int k);

#ifdef __cplusplus
}
#endif

#endif
