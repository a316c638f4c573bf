// A particle that bounces off walls, through the DAE residual event entries:
// y0' = y1, y1' = -gravity, each wall an indicator that falls as the particle
// reaches it, each event reversing and damping the velocity. After a bounce
// the particle stands on the wall, its indicator at zero, and moves away:
// that is no fall, also when the span ends a few steps later, and each bounce
// fires once. Events and final states are checked against closed forms,
// through IDA and DDASKR, near and far from zero, with and without a trace
// and the chattering check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

constexpr double kTolerance = 1e-8;
constexpr double kEps = std::numeric_limits<double>::epsilon();

enum class Walls {
    Upper,            // g0 = upper - y0; the reinit reverses y1
    UpperPinned,      // the same, and the reinit puts y0 exactly on the wall
    UpperPinnedInto,  // the reinit puts y0 on the wall and keeps y1: the particle goes on through it
    Both,             // g0 = upper - y0 and g1 = y0 - lower; the span ends after the bounce at the lower
    Floor,            // g0 = y0 under gravity; the reinit puts y0 exactly on the floor and reverses y1
};

constexpr double kGravity = 9.81;

struct Particle {
    Walls walls;
    double lower;
    double upper;
    double restitution;
    std::vector<double> times;
    std::vector<std::vector<int>> fired;
};

int residual(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const Particle*>(user);
    r[0] = yp[0] - y[1];
    r[1] = yp[1] + (p->walls == Walls::Floor ? kGravity : 0.0);
    return 1;
}

void indicators(double, const double* y, int, double* g, int ng, void* user) {
    const auto* p = static_cast<const Particle*>(user);
    if (p->walls == Walls::Floor) {
        g[0] = y[0];
        return;
    }
    g[0] = p->upper - y[0];
    if (ng > 1) g[1] = y[0] - p->lower;
}

int bounce(double t, double* y, int, const int* fired, int count, void* user) {
    auto* p = static_cast<Particle*>(user);
    p->times.push_back(t);
    p->fired.emplace_back(fired, fired + count);
    switch (p->walls) {
    case Walls::UpperPinnedInto: y[0] = p->upper; return 1;
    case Walls::UpperPinned: y[0] = p->upper; break;
    case Walls::Floor: y[0] = 0.0; break;
    default: break;
    }
    y[1] = -p->restitution * y[1];
    return 1;
}

void ignoreSample(double, const double*, int, void*) {}

struct Outcome {
    int ok = 0;
    double y[2] = {0.0, 0.0};
};

Outcome integrate(Particle& p, const char* method, int chattering, bool trace, const double y0[2], double t0,
                  double t1) {
    KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTolerance);
    o.eventTolerance = 1e-12;
    o.detectChattering = chattering;
    const int ng = p.walls == Walls::Both ? 2 : 1;
    Outcome out;
    double yp[2] = {0.0, 0.0};
    out.ok = trace ? kalmo_model_solver_integrate_residual_events_trace(&o, &residual, &p, &indicators, &bounce, &p,
                                                                        ng, y0, nullptr, nullptr, 2, t0, 0.0, t1,
                                                                        out.y, yp, &ignoreSample, nullptr)
                   : kalmo_model_solver_integrate_residual_events(&o, &residual, &p, &indicators, &bounce, &p, ng,
                                                                  y0, nullptr, nullptr, 2, t0, 0.0, t1, out.y, yp);
    return out;
}

// The span ends a distance r after the particle's last bounce, measured from
// t0: the walls are placed so that the bounce falls there.
void checkBounceBeforeEnd(Walls walls, const char* method, double t0, double r, int chattering, bool trace) {
    // Towards the upper wall, bouncing back nearly as fast; for two walls a
    // faster start from near the lower wall, which lies at 0.
    const bool both = walls == Walls::Both;
    const double y0[2] = {both ? 0.25 : 4.0569935418469978, both ? 1.3 : 0.42351924590546541};
    const double e = both ? 0.9 : 0.98492247720910098;
    const double v = y0[1];
    const double t1 = t0 + (both ? 1.4 : 1.0885011055320037) + r;
    const double span = t1 - t0;  // exact: the run's own length
    const double last = span - r;
    // One wall: upper - y0 = v last. Two: (upper - y0) / v + upper / (e v) = last.
    const double upper = both ? (v * last + y0[0]) / (1.0 + 1.0 / e) : y0[0] + v * last;
    Particle p{walls, 0.0, upper, e, {}, {}};

    // The crossings and the final state, from the wall positions as placed.
    std::vector<double> crossings{(upper - y0[0]) / v};
    double velocity = walls == Walls::UpperPinnedInto ? v : -e * v;
    double wall = upper;
    if (both) {
        crossings.push_back(crossings[0] + upper / (e * v));
        velocity = e * e * v;
        wall = 0.0;
    }
    const double position = wall + velocity * (span - crossings.back());

    const Outcome out = integrate(p, method, chattering, trace, y0, t0, t1);
    ASSERT_EQ(out.ok, 1) << kalmo_model_solver_last_error();
    ASSERT_EQ(p.times.size(), crossings.size());
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        EXPECT_NEAR(p.times[k], t0 + crossings[k], 1e-9 + 8.0 * kEps * t0) << "bounce " << k;
        EXPECT_EQ(p.fired[k], std::vector<int>{int(k)}) << "bounce " << k;
    }
    EXPECT_NEAR(out.y[1], velocity, 1e-10 * v);
    EXPECT_NEAR(out.y[0], position, 1e-9);
}

TEST(ResidualBounce, ABounceJustBeforeTheEndFiresOnce) {
    const Walls allWalls[] = {Walls::Upper, Walls::UpperPinned, Walls::UpperPinnedInto, Walls::Both};
    for (const Walls walls : allWalls) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const double t0 : {0.0, 1e6, 1.7e9}) {
                for (const double r : {3e-14, 1e-13, 2.1e-13, 1e-12}) {
                    for (const int chattering : {1, 0}) {
                        for (const bool trace : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "walls " << int(walls) << ", " << method << ", t0 " << t0
                                         << ", end " << r << " after the bounce, chattering " << chattering
                                         << (trace ? ", trace" : ""));
                            checkBounceBeforeEnd(walls, method, t0, r, chattering, trace);
                        }
                    }
                }
            }
        }
    }
}

// A ball dropped on a floor that its reinit puts it back on exactly: the
// indicator is zero after every bounce, and every landing is a new fall.
TEST(ResidualBounce, ABallOnTheFloorBouncesAtEveryLanding) {
    const double e = 0.8;
    // Dropped from 1 at rest: the landings and the motion after the third.
    std::vector<double> landings{std::sqrt(2.0 / kGravity)};
    double v = kGravity * landings[0];
    for (int k = 1; k < 3; ++k) {
        v *= e;
        landings.push_back(landings.back() + 2.0 * v / kGravity);
    }
    v *= e;
    for (const char* method : {"ida", "ddaskr"}) {
        for (const double t0 : {0.0, 1e6, 1.7e9}) {
            for (const bool trace : {false, true}) {
                SCOPED_TRACE(testing::Message() << method << ", t0 " << t0 << (trace ? ", trace" : ""));
                Particle p{Walls::Floor, 0.0, 0.0, e, {}, {}};
                const double y0[2] = {1.0, 0.0};
                const double t1 = t0 + 2.0;
                const Outcome out = integrate(p, method, 1, trace, y0, t0, t1);
                ASSERT_EQ(out.ok, 1) << kalmo_model_solver_last_error();
                ASSERT_EQ(p.times.size(), landings.size());
                for (std::size_t k = 0; k < landings.size(); ++k) {
                    EXPECT_NEAR(p.times[k], t0 + landings[k], 1e-6) << "landing " << k;
                }
                const double s = (t1 - t0) - landings.back();
                EXPECT_NEAR(out.y[0], v * s - 0.5 * kGravity * s * s, 1e-6);
                EXPECT_NEAR(out.y[1], v - kGravity * s, 1e-6);
            }
        }
    }
}

}  // namespace
