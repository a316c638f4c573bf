// The residual entry on "ddaskr" where DASKR's root checks meet their edges:
// an indicator zero at a restart with another falling right after it, a root
// located on an exact zero, also of an indicator that reads a slow component
// while another moves fast, and bounces that come ever faster. Each case is
// run on "ida" too: both give the same events, or the same failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kalmo_model_solver.h"

namespace {

KalmoModelSolverOptions named(const char* solver, double tolerance, double eventTolerance = 0.0) {
    KalmoModelSolverOptions o{};
    o.solver = solver;
    o.tolerance = tolerance;
    o.eventTolerance = eventTolerance;
    return o;
}

std::string lastError() { return kalmo_model_solver_last_error(); }

// The events applied, as (time since t0, index).
struct Applied {
    double t0 = 0.0;
    double d = 0.0;
    std::vector<std::pair<double, int>> events;
};

// y0' = 1, y1' = 1, 0 = y2 - y0 from zeros: indicators 0.5 - y2, y1 (zero
// at the start and after every reinit of index 0) and d - y1, which falls
// d after each zero of y1. The reinit of index 0 sets y1 = 0.
int rampResidual(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - 1.0;
    r[1] = yp[1] - 1.0;
    r[2] = y[2] - y[0];
    return 1;
}

void rampIndicators(double, const double* y, int, double* g, int, void* user) {
    const auto* a = static_cast<Applied*>(user);
    g[0] = 0.5 - y[2];
    g[1] = y[1];
    g[2] = a->d - y[1];
}

int resetY1(double t, double* y, int, const int* fired, int count, void* user) {
    auto* a = static_cast<Applied*>(user);
    for (int k = 0; k < count; ++k) {
        a->events.emplace_back(t - a->t0, fired[k]);
        if (fired[k] == 0) y[1] = 0.0;
    }
    return 1;
}

TEST(DdaskrResidualRoots, FallRightAfterAZeroAtARestartIsAppliedAfterIt) {
    for (const char* method : {"ida", "ddaskr"}) {
        for (const double t0 : {0.0, 1e6, 1.7e9}) {
            for (const double d : {1e-16, 1e-12}) {
                SCOPED_TRACE(::testing::Message() << method << " t0=" << t0 << " d=" << d);
                const KalmoModelSolverOptions o = named(method, 1e-6);
                Applied a;
                a.t0 = t0;
                a.d = d;
                const double y0[3] = {0.0, 0.0, 0.0};
                const double yp0[3] = {1.0, 1.0, 1.0};
                double y[3];
                ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &rampResidual, nullptr, &rampIndicators,
                                                                       &resetY1, &a, 3, y0, yp0, nullptr, 3, t0,
                                                                       0.0, t0 + 1.0, y, nullptr),
                          1)
                    << lastError();
                // Index 2 falls d after the start and d after the reinit at
                // 0.5; within the clock's unit far from zero.
                const double unit = 4.0 * std::abs(std::nextafter(t0, 2.0 * t0 + 1.0) - t0) + 1e-9;
                ASSERT_EQ(a.events.size(), 3u);
                EXPECT_EQ(a.events[0].second, 2);
                EXPECT_NEAR(a.events[0].first, d, unit);
                EXPECT_EQ(a.events[1].second, 0);
                EXPECT_NEAR(a.events[1].first, 0.5, unit);
                EXPECT_EQ(a.events[2].second, 2);
                EXPECT_GE(a.events[2].first, a.events[1].first);
                EXPECT_NEAR(a.events[2].first, 0.5 + d, unit);
                EXPECT_NEAR(y[1], 0.5, 1e-6);
            }
        }
    }
}

// A particle y0' = y1, y1' = 0: g0 = c - y0 falls at t*, and g1 = y0 - y(d)
// rises through zero at d and fires nothing; the search lands on g1 = 0
// exactly.
struct Particle {
    double d = 0.0;
    std::vector<std::pair<double, int>> events;
};

constexpr double kY0 = 0.19034942293233925;
constexpr double kV0 = 1.4266458981636168;
constexpr double kWall = 0.19035450776147256;

int particleResidual(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - y[1];
    r[1] = yp[1];
    return 1;
}

void particleIndicators(double, const double* y, int, double* g, int, void* user) {
    const auto* p = static_cast<Particle*>(user);
    g[0] = kWall - y[0];
    g[1] = y[0] - (kY0 + kV0 * p->d);
}

int recordParticle(double t, double*, int, const int* fired, int count, void* user) {
    auto* p = static_cast<Particle*>(user);
    for (int k = 0; k < count; ++k) p->events.emplace_back(t, fired[k]);
    return 1;
}

TEST(DdaskrResidualRoots, RootOnAnExactZeroIsNoIllDefinedIndicator) {
    const double tStar = (kWall - kY0) / kV0;
    for (const char* method : {"ida", "ddaskr"}) {
        for (double d = 1e-12; d <= 1e-4; d *= 3.1) {
            SCOPED_TRACE(::testing::Message() << method << " d=" << d);
            const KalmoModelSolverOptions o = named(method, 1e-6, 1e-6);
            Particle p;
            p.d = d;
            const double y0[2] = {kY0, kV0};
            double y[2];
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &particleResidual, nullptr,
                                                                   &particleIndicators, &recordParticle, &p, 2, y0,
                                                                   nullptr, nullptr, 2, 0.0, 0.0, 0.085, y, nullptr),
                      1)
                << lastError();
            ASSERT_EQ(p.events.size(), 1u);
            EXPECT_EQ(p.events[0].second, 0);
            EXPECT_NEAR(p.events[0].first, tStar, 1e-6);
            EXPECT_NEAR(y[0], kY0 + kV0 * 0.085, 1e-6);
        }
    }
}

// y0' = y1, y1' = 0 between walls at 0 and 0.013; each bounce sends the
// particle back 1.2 times as fast, so that the bounces come ever faster. A
// search that has lost its bracket hands the indicator a time that is not
// finite and never ends, whatever the indicator returns: the test stops
// there rather than hang.
void walls(double t, const double* y, int, double* g, int, void*) {
    if (!std::isfinite(t)) {
        std::fputs("event indicator called at a time that is not finite\n", stderr);
        std::abort();
    }
    g[0] = y[0];
    g[1] = 0.013 - y[0];
}

int bounce(double, double* y, int, const int*, int, void*) {
    y[1] = -1.2 * y[1];
    return 1;
}

TEST(DdaskrResidualRoots, EverFasterBouncesEndWithTheEventLimit) {
    for (const char* method : {"ida", "ddaskr"}) {
        for (const double t0 : {0.0, 1000.0}) {
            SCOPED_TRACE(::testing::Message() << method << " t0=" << t0);
            const KalmoModelSolverOptions o = named(method, 1e-8);
            const double y0[2] = {0.005, 0.7};
            double y[2];
            EXPECT_EQ(kalmo_model_solver_integrate_residual_events(&o, &particleResidual, nullptr, &walls, &bounce,
                                                                   nullptr, 2, y0, nullptr, nullptr, 2, t0, 0.0,
                                                                   t0 + 1.0, y, nullptr),
                      0);
            EXPECT_NE(lastError().find("DAE event chattering: maximum event count exceeded"), std::string::npos)
                << lastError();
        }
    }
}

// Linear motion y0' = y1, y1' = 0 with indicators s_k (c_k - y0) whose
// crossing times are exact: some at the start, some within a millionth of
// the span after it, the rest anywhere in it. Every fall fires once at its
// own time, nothing else fires, on both methods.
struct Levels {
    std::vector<double> c;
    std::vector<double> s;
    std::vector<std::pair<double, int>> events;
};

void levelIndicators(double, const double* y, int, double* g, int ng, void* user) {
    const auto* l = static_cast<Levels*>(user);
    for (int k = 0; k < ng; ++k) g[k] = l->s[std::size_t(k)] * (l->c[std::size_t(k)] - y[0]);
}

int recordLevels(double t, double*, int, const int* fired, int count, void* user) {
    auto* l = static_cast<Levels*>(user);
    for (int k = 0; k < count; ++k) l->events.emplace_back(t, fired[k]);
    return 1;
}

TEST(DdaskrResidualRoots, LinearMotionFallsFireOnceAtTheirExactTimes) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int problem = 0; problem < 150; ++problem) {
        const double t0 = problem % 3 == 0 ? 0.0 : (problem % 3 == 1 ? 1000.0 : 1e6);
        const double span = 0.01 + unit(random);
        const double y0 = unit(random);
        const double v = 4.0 * (unit(random) - 0.5);
        const int ng = 1 + problem % 3;
        Levels base;
        std::vector<double> crossing;
        for (int k = 0; k < ng; ++k) {
            const double draw = unit(random);
            const double tc = draw < 0.1 ? 0.0 : (draw < 0.3 ? 1e-6 * span * unit(random) : span * unit(random));
            crossing.push_back(tc);
            base.c.push_back(y0 + v * tc);
            base.s.push_back(unit(random) < 0.5 ? 1.0 : -1.0);
        }
        for (const char* method : {"ida", "ddaskr"}) {
            SCOPED_TRACE(::testing::Message() << method << " problem " << problem);
            Levels l = base;
            const KalmoModelSolverOptions o = named(method, 1e-8, 1e-10);
            const double start[2] = {y0, v};
            double y[2];
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &particleResidual, nullptr, &levelIndicators,
                                                                   &recordLevels, &l, ng, start, nullptr, nullptr, 2,
                                                                   t0, 0.0, t0 + span, y, nullptr),
                      1)
                << lastError();
            for (int k = 0; k < ng; ++k) {
                // s (c - y0 - v t) falls where -s v < 0, after the start.
                const bool falls = -l.s[std::size_t(k)] * v < 0.0 && l.c[std::size_t(k)] != y0;
                int fired = 0;
                for (const auto& [t, index] : l.events) {
                    if (index != k) continue;
                    ++fired;
                    EXPECT_NEAR(t - t0, crossing[std::size_t(k)], 1e-6) << "index " << k;
                }
                EXPECT_EQ(fired, falls ? 1 : 0) << "index " << k;
            }
        }
    }
}

// Two particles, p1 fast and p2 slow: y = (p1, p2, v1, v2), y' = (v1, v2, 0,
// 0). The indicator reads p2 alone and crosses zero d after the start: the
// search lands on an exact zero of it while p1 has moved on and p2 has not.
struct SlowWall {
    double t0 = 0.0;
    double w = 0.0;
    double sign = 1.0;  // +1: p2 - w rises through zero; -1: w - p2 falls
    std::vector<double> times;
};

int twoParticles(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - y[2];
    r[1] = yp[1] - y[3];
    r[2] = yp[2];
    r[3] = yp[3];
    return 1;
}

void slowWall(double, const double* y, int, double* g, int, void* user) {
    const auto* s = static_cast<const SlowWall*>(user);
    g[0] = s->sign * (y[1] - s->w);
}

int countSlowWall(double t, double*, int, const int*, int, void* user) {
    static_cast<SlowWall*>(user)->times.push_back(t - static_cast<SlowWall*>(user)->t0);
    return 1;
}

TEST(DdaskrResidualRoots, AnIndicatorOfASlowComponentIsNoIllDefinedOneWhileAFastOneMoves) {
    const double v2 = 0.1678729642353145;
    const double span = 1.5e-3;
    for (const char* method : {"ddaskr", "ida"}) {
        for (const double v1 : {-4.2924077102267386, -40.0}) {
            for (const double t0 : {0.0, 1e3, 1e6}) {
                for (const double tolerance : {1e-6, 1e-8}) {
                    for (const double sign : {1.0, -1.0}) {
                        for (double d = 1e-10; d < 2e-3; d *= 10.0) {
                            SCOPED_TRACE(::testing::Message() << method << " v1 " << v1 << " t0 " << t0 << " tol "
                                                              << tolerance << (sign > 0 ? " rising" : " falling")
                                                              << " d " << d);
                            const double start[4] = {0.83402335498776203, -0.33760420342684139, v1, v2};
                            SlowWall s{t0, start[1] + v2 * d, sign, {}};
                            const KalmoModelSolverOptions o = named(method, tolerance);
                            const double t1 = t0 + span;
                            double y[4];
                            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(
                                          &o, &twoParticles, nullptr, &slowWall, &countSlowWall, &s, 1, start,
                                          nullptr, nullptr, 4, t0, 0.0, t1, y, nullptr),
                                      1)
                                << lastError();
                            if (sign > 0.0) {
                                EXPECT_TRUE(s.times.empty());
                            } else {
                                ASSERT_EQ(s.times.size(), 1u);
                                EXPECT_NEAR(s.times[0], d, 1e-12 + 4.0 * 2.2e-16 * t0);
                            }
                            // The span the doubles hold.
                            EXPECT_NEAR(y[0], start[0] + v1 * (t1 - t0), 1e-9 * std::abs(v1));
                            EXPECT_NEAR(y[1], start[1] + v2 * (t1 - t0), 1e-12);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
