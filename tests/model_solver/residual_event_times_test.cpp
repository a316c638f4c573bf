// Where the DAE residual event entries apply their events: every fall of an
// indicator fires once, close to its own time, for short and long spans,
// near and far from zero, with and without a trace, through IDA and DDASKR.
// Rises never fire. Times and final states are checked against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

constexpr double kTolerance = 1e-8;
const double kMid = std::exp(-0.5);

enum class Shape {
    Fall,           // y' = -rate y, g = y - e^(-1/2) falls at the middle; reinit y = 2
    Rise,           // the same with g = e^(-1/2) - y, which rises there: no event
    UnitRateFall,   // y' = -y, g = y - e^(-span/2) falls at the middle; reinit y = 2
    AlgebraicFall,  // the fall seen on an algebraic copy y1 = y0
    Clock,          // y0' = -rate y0, y1' = rate; falls of 0.25 - y1, 0.5 - y1, 0.75 - y1, a rise of
                    // y1 - 0.6; each applied index doubles y0
};

struct Case {
    const char* name;
    Shape shape;
};

const Case kCases[] = {
    {"fall", Shape::Fall},
    {"rise", Shape::Rise},
    {"fall at unit rate", Shape::UnitRateFall},
    {"fall of an algebraic component", Shape::AlgebraicFall},
    {"three falls and a rise on a clock", Shape::Clock},
};

struct Run {
    Shape shape;
    double rate;
    double level;  // the level of the single-indicator shapes
    std::vector<double> times;
    std::vector<std::vector<int>> fired;
};

int residual(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* run = static_cast<const Run*>(user);
    r[0] = yp[0] + run->rate * y[0];
    if (run->shape == Shape::Clock) r[1] = yp[1] - run->rate;
    if (run->shape == Shape::AlgebraicFall) r[1] = y[1] - y[0];
    return 1;
}

void indicators(double, const double* y, int, double* g, int, void* user) {
    const auto* run = static_cast<const Run*>(user);
    switch (run->shape) {
    case Shape::Fall:
    case Shape::UnitRateFall: g[0] = y[0] - run->level; break;
    case Shape::Rise: g[0] = run->level - y[0]; break;
    case Shape::AlgebraicFall: g[0] = y[1] - run->level; break;
    case Shape::Clock:
        g[0] = 0.25 - y[1];
        g[1] = 0.5 - y[1];
        g[2] = 0.75 - y[1];
        g[3] = y[1] - 0.6;
        break;
    }
}

int reinit(double t, double* y, int, const int* fired, int count, void* user) {
    auto* run = static_cast<Run*>(user);
    run->times.push_back(t);
    run->fired.emplace_back(fired, fired + count);
    if (run->shape == Shape::Clock) {
        for (int k = 0; k < count; ++k) y[0] *= 2.0;
    } else {
        y[0] = 2.0;
    }
    return 1;
}

void ignoreSample(double, const double*, int, void*) {}

// Runs one case over [t0, t0 + span] and checks its events and final state.
void check(const Case& c, const char* method, double t0, double span, bool trace) {
    const double t1 = t0 + span;
    const bool unitRate = c.shape == Shape::UnitRateFall;
    Run run{c.shape, unitRate ? 1.0 : 1.0 / span, unitRate ? std::exp(-0.5 * span) : kMid, {}, {}};
    const int n = c.shape == Shape::Clock || c.shape == Shape::AlgebraicFall ? 2 : 1;
    std::vector<double> y0{1.0, 0.0};
    std::vector<double> yp0{-run.rate, 0.0};
    std::vector<int> id{1, 1};
    if (c.shape == Shape::Clock) yp0[1] = run.rate;
    if (c.shape == Shape::AlgebraicFall) {
        y0[1] = 1.0;
        id[1] = 0;
    }
    const int ng = c.shape == Shape::Clock ? 4 : 1;
    const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTolerance);
    double y[2] = {0.0, 0.0};
    double yp[2] = {0.0, 0.0};
    const int ok = trace ? kalmo_model_solver_integrate_residual_events_trace(
                               &o, &residual, &run, &indicators, &reinit, &run, ng, y0.data(), yp0.data(),
                               id.data(), n, t0, 0.0, t1, y, yp, &ignoreSample, nullptr)
                         : kalmo_model_solver_integrate_residual_events(&o, &residual, &run, &indicators, &reinit,
                                                                        &run, ng, y0.data(), yp0.data(), id.data(),
                                                                        n, t0, 0.0, t1, y, yp);
    ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();

    // The expected falls as fractions of the span, with the indicator's
    // speed there: a state error e moves a located time by e / speed.
    std::vector<double> fractions;
    double speed = run.rate * kMid;
    if (c.shape == Shape::Clock) {
        fractions = {0.25, 0.5, 0.75};
        speed = run.rate;
    } else if (c.shape != Shape::Rise) {
        fractions = {0.5};
        if (unitRate) speed = run.level;
    }
    const double timeMargin =
        100.0 * kTolerance / speed + 16.0 * std::numeric_limits<double>::epsilon() * std::abs(t1);
    ASSERT_EQ(run.times.size(), fractions.size());
    for (std::size_t k = 0; k < fractions.size(); ++k) {
        EXPECT_NEAR(run.times[k], t0 + fractions[k] * span, timeMargin) << "event " << k;
        const std::vector<int> expected =
            c.shape == Shape::Clock ? std::vector<int>{int(k)} : std::vector<int>{0};
        EXPECT_EQ(run.fired[k], expected) << "event " << k;
    }

    // The decay is linear in y0, so the doublings at the clock's events give
    // 8 e^(-rate (t1 - t0)) whenever they happen; after the reset to 2 the
    // state decays from the located time on. Far from zero t1 - t0 differs
    // from span by the round-off of t1.
    double expected = std::exp(-run.rate * (t1 - t0));
    if (c.shape == Shape::Clock) {
        expected *= 8.0;
    } else if (!run.times.empty()) {
        expected = 2.0 * std::exp(-run.rate * (t1 - run.times.back()));
    }
    EXPECT_NEAR(y[0], expected, 50.0 * kTolerance * expected);
    if (c.shape == Shape::AlgebraicFall) {
        EXPECT_NEAR(y[1], y[0], 50.0 * kTolerance * expected);
    }
}

TEST(ResidualEventTimes, EachFallFiresOnceAtItsOwnTime) {
    for (const Case& c : kCases) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const double span : {1e-4, 1e-2, 1.0, 100.0}) {
                // At unit rate a long span takes the level below the tolerance.
                if (c.shape == Shape::UnitRateFall && span > 1.0) continue;
                for (const double t0 : {0.0, 1.0, 1e6}) {
                    for (const bool trace : {false, true}) {
                        SCOPED_TRACE(testing::Message() << c.name << ", " << method << ", span " << span
                                                        << ", t0 " << t0 << (trace ? ", trace" : ""));
                        check(c, method, t0, span, trace);
                    }
                }
            }
        }
    }
}

}  // namespace
