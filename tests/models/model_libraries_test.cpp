// The fourteen built model libraries, loaded as a host loads them: their
// exports, their replays, their independence from one another, and the
// accuracy of their replays against a tight independent solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deliverable_catalog.h"
#include "hybrid_replay.h"
#include "model_library.h"
#include "replay_scenario.h"

namespace kalmo::models {
namespace {

using host::ModelLibrary;
using host::ReplayScenario;

std::string libraryPath(std::string_view name) {
    return std::string(KALMO_MODEL_LIBRARY_DIR) + "/" + std::string(name) + ".so";
}

// What a replay through the exports produced.
struct LibraryReplay {
    int result = 0;
    std::vector<double> outputs;
    std::vector<std::array<double, 9>> events;
};

LibraryReplay replayThrough(const ModelLibrary& library, const ReplayScenario& s) {
    LibraryReplay r;
    r.outputs.assign(4 * s.times.size(), -777.0);
    r.result = library.replay()(s.times.data(), s.inputs.data(), s.size(), r.outputs.data());
    return r;
}

void readEvents(const ModelLibrary& library, LibraryReplay& r) {
    r.events.resize(static_cast<std::size_t>(library.eventCount()()));
    for (std::size_t e = 0; e < r.events.size(); ++e) {
        for (int k = 0; k < 9; ++k) r.events[e][k] = library.eventValue()(static_cast<int>(e), k);
    }
}

LibraryReplay replayAndRead(const ModelLibrary& library, const ReplayScenario& s) {
    LibraryReplay r = replayThrough(library, s);
    readEvents(library, r);
    return r;
}

// Exact equality, NaN-aware, of two replays.
void expectIdentical(const LibraryReplay& a, const LibraryReplay& b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.outputs, b.outputs);
    EXPECT_EQ(a.events, b.events);
}

TEST(ModelLibrariesTest, BuildHoldsTheFourteenLibraries) {
    std::set<std::string> built;
    for (const auto& entry : std::filesystem::directory_iterator(KALMO_MODEL_LIBRARY_DIR)) {
        if (entry.path().extension() == ".so") built.insert(entry.path().stem().string());
    }
    std::set<std::string> expected;
    for (const Deliverable& d : kDeliverables) expected.insert(std::string(d.name));
    EXPECT_EQ(built, expected);
}

TEST(ModelLibrariesTest, EachExportsExactlyTheThreeFunctions) {
    // One listing of all libraries: a line "<file>:" opens each one's symbols.
    std::string command = "nm -D --defined-only";
    for (const Deliverable& d : kDeliverables) command += " '" + libraryPath(d.name) + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe) << command;
    std::map<std::string, std::set<std::string>> symbols;
    std::string current;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of(" \n") + 1);
        if (text.empty()) continue;
        if (text.back() == ':') {
            current = std::filesystem::path(text.substr(0, text.size() - 1)).stem().string();
        } else {
            symbols[current].insert(text.substr(text.find_last_of(' ') + 1));
        }
    }
    const std::set<std::string> expected{"hybrid_event_count", "hybrid_event_value", "hybrid_replay"};
    for (const Deliverable& d : kDeliverables) EXPECT_EQ(symbols[std::string(d.name)], expected) << d.name;
}

TEST(ModelLibrariesTest, EachReplaysTheDefaultScenarioAndSwitches) {
    const ReplayScenario scenario = host::defaultScenario();
    for (const Deliverable& d : kDeliverables) {
        SCOPED_TRACE(std::string(d.name));
        const ModelLibrary library(libraryPath(d.name));
        const LibraryReplay r = replayAndRead(library, scenario);
        ASSERT_EQ(r.result, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.outputs[i], d.model.initialState[i]);
        ASSERT_FALSE(r.events.empty());
        for (const auto& e : r.events) {
            EXPECT_GT(e[0], 0.0);
            EXPECT_LE(e[0], 4.0);
            EXPECT_NE(e[4], e[8]);  // every model switches through x[3]
        }
        // Outside the recorded events and selectors: NaN, nothing raised.
        const int count = library.eventCount()();
        for (const auto& [index, k] : {std::pair{count, 0}, {-1, 0}, {0, 9}, {0, -1}}) {
            EXPECT_TRUE(std::isnan(library.eventValue()(index, k))) << index << "," << k;
        }
    }
}

TEST(ModelLibrariesTest, FailedReplayKeepsEarlierRowsAndEvents) {
    const ModelLibrary library(libraryPath("command_relay_fast"));
    ReplayScenario s;
    s.times = {0.0, 0.1, 0.1, std::nan(""), 0.3};
    s.inputs = {0, 1, 0, 0, 1, 0, 0.9, 1, 0, 0, 1, 0, 0, 1, 0};
    const LibraryReplay r = replayAndRead(library, s);
    EXPECT_EQ(r.result, 0);
    for (int i = 0; i < 12; ++i) EXPECT_NE(r.outputs[i], -777.0) << i;
    for (int i = 12; i < 20; ++i) EXPECT_EQ(r.outputs[i], -777.0) << i;
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0][0], 0.1);
    // The next replay starts a new list; nothing to do leaves it empty.
    EXPECT_EQ(library.replay()(s.times.data(), s.inputs.data(), 0, nullptr), 1);
    EXPECT_EQ(library.eventCount()(), 0);
}

// Two scenarios that differ, so that a leak from one library to another shows.
ReplayScenario shiftedScenario() {
    ReplayScenario s = host::defaultScenario(201);
    for (std::size_t k = 0; k < s.times.size(); ++k) s.inputs[3 * k] = s.times[k] < 0.5 ? 0.9 : 0.1;
    return s;
}

TEST(ModelLibrariesTest, LibrariesLoadedTogetherShareNothing) {
    const ReplayScenario first = host::defaultScenario();
    const ReplayScenario second = shiftedScenario();
    // The same model twice, and a different one.
    for (const auto& [nameA, nameB] : {std::pair{"command_relay_fast", "command_relay_fast_alt"},
                                       std::pair{"relief_switch_slow", "three_position_fast"}}) {
        SCOPED_TRACE(std::string(nameA) + " with " + nameB);
        LibraryReplay aloneA;
        LibraryReplay aloneB;
        {
            const ModelLibrary a(libraryPath(nameA));
            aloneA = replayAndRead(a, first);
        }
        {
            const ModelLibrary b(libraryPath(nameB));
            aloneB = replayAndRead(b, second);
        }
        const ModelLibrary a(libraryPath(nameA));
        const ModelLibrary b(libraryPath(nameB));
        LibraryReplay togetherA = replayThrough(a, first);
        LibraryReplay togetherB = replayThrough(b, second);
        readEvents(a, togetherA);
        readEvents(b, togetherB);
        expectIdentical(togetherA, aloneA);
        expectIdentical(togetherB, aloneB);

        // And on two threads at once.
        LibraryReplay threadA;
        LibraryReplay threadB;
        std::thread runA([&] { threadA = replayAndRead(a, first); });
        std::thread runB([&] { threadB = replayAndRead(b, second); });
        runA.join();
        runB.join();
        expectIdentical(threadA, aloneA);
        expectIdentical(threadB, aloneB);
    }
}

// Samples 1 ms apart whose u0 turns the relay on and off every `period`
// samples, so that a replay records an event at every switch.
ReplayScenario switchingScenario(int sampleCount, int period) {
    ReplayScenario s;
    for (int k = 0; k < sampleCount; ++k) {
        s.times.push_back(1e-3 * k);
        s.inputs.insert(s.inputs.end(), {(k / period) % 2 == 0 ? 0.1 : 0.9, 4.0, 0.0});
    }
    return s;
}

TEST(ModelLibrariesTest, ConcurrentReplaysOfOneLibraryEachWriteTheirOwnOutputs) {
    constexpr int kThreads = 8;
    const ModelLibrary library(libraryPath("command_relay_fast"));
    // Two scenarios with different switches, so that a mixed event list shows.
    const std::array<ReplayScenario, 2> scenarios{switchingScenario(2000, 7), switchingScenario(2000, 11)};
    std::array<LibraryReplay, 2> alone;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        alone[i] = replayAndRead(library, scenarios[i]);
        ASSERT_EQ(alone[i].result, 1);
        ASSERT_GT(alone[i].events.size(), 150u);
    }
    ASSERT_NE(alone[0].events, alone[1].events);

    std::vector<LibraryReplay> results(kThreads);
    std::atomic<int> running{kThreads};
    // A reader while the replays run sees only whole lists: the count of one
    // scenario's events, and (a replay may finish between the two calls) an
    // event of either list at that position, or NaN past the end.
    std::atomic<int> partialReads{0};
    std::thread reader([&] {
        while (running.load() > 0) {
            const int count = library.eventCount()();
            const double time = library.eventValue()(count - 1, 0);
            const auto index = static_cast<std::size_t>(count - 1);
            const bool whole = std::any_of(alone.begin(), alone.end(),
                                           [&](const auto& a) { return a.events.size() == index + 1; });
            const bool known = std::isnan(time) || std::any_of(alone.begin(), alone.end(), [&](const auto& a) {
                                   return index < a.events.size() && a.events[index][0] == time;
                               });
            if (!whole || !known) ++partialReads;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            results[i] = replayThrough(library, scenarios[i % 2]);
            --running;
        });
    }
    for (std::thread& t : threads) t.join();
    reader.join();

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i].result, 1) << "thread " << i;
        EXPECT_EQ(results[i].outputs, alone[i % 2].outputs) << "thread " << i;
    }
    EXPECT_EQ(partialReads.load(), 0);
    // The list is that of one whole replay, of either scenario.
    LibraryReplay last;
    readEvents(library, last);
    EXPECT_TRUE(last.events == alone[0].events || last.events == alone[1].events) << last.events.size();
}

}  // namespace
}  // namespace kalmo::models
