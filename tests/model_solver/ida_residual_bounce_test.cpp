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

// One particle y = (p, v) and a wall crossed d after t0, the span ending
// shortly after: the wall is g = w - p when v > 0, p - w when v < 0, and the
// reinit either reverses v or changes nothing (an event that only counts).
// After the event the indicator is at zero or just below it, which is
// neither a fall nor a reason to fail; the rest of the span is too short for
// it to move, and nothing more fires.
struct Wall {
    double w = 0.0;
    double sign = 1.0;
    bool reverse = false;
    std::vector<double> times;
};

void wallIndicator(double, const double* y, int, double* g, int, void* user) {
    const auto* w = static_cast<const Wall*>(user);
    g[0] = w->sign * (w->w - y[0]);
}

int hitWall(double t, double* y, int, const int*, int, void* user) {
    auto* w = static_cast<Wall*>(user);
    w->times.push_back(t);
    if (w->reverse) y[1] = -y[1];
    return 1;
}

TEST(ResidualBounce, AnEventJustBeforeTheEndThatLeavesItsIndicatorAtZeroEndsWithSuccess) {
    struct Row {
        double p0, v, d, t0, tolerance, span;
    };
    const Row rows[] = {
        {4.5690188884126002, 0.12124406876468086, 5.64e-13, 0.0, 1e-6, 1.38e-12},
        {-4.5850192369718297, 0.27140088191777628, 2.13e-13, 1.0, 1e-6, 1.19e-12},
        {-2.62690877724381, -0.29578854470771765, 5.9e-14, 0.0, 1e-8, 2.62e-13},
        {0.3, 0.01, 1e-3, 0.0, 1e-8, 1e-3 + 1e-13},
        {0.3, 0.05, 1e-3, 0.0, 1e-8, 1e-3 + 1e-13},
        {-1.2788389140165646, -0.16396285944570529, 0.059800630504739584, 0.0, 1e-6, 0.059800630504772086},
        // The same far from zero.
        {0.3, 0.01, 1e-3, 1e6, 1e-8, 1e-3 + 1e-13},
        {-1.2788389140165646, -0.16396285944570529, 0.059800630504739584, 1e3, 1e-6, 0.059800630504772086},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const bool reverse : {true, false}) {
                for (const bool trace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << method << " p0 " << row.p0 << " v " << row.v << " t0 " << row.t0
                                                    << (reverse ? " bounce" : " count") << (trace ? ", trace" : ""));
                    Wall wall{row.p0 + row.v * row.d, row.v > 0.0 ? 1.0 : -1.0, reverse, {}};
                    KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tolerance);
                    o.eventTolerance = 1e-9;
                    o.detectChattering = 1;
                    const double y0[2] = {row.p0, row.v};
                    const double t1 = row.t0 + row.span;
                    Particle motion{Walls::Upper, 0.0, 0.0, 1.0, {}, {}};  // free motion between events
                    double y[2] = {0.0, 0.0};
                    const int ok =
                        trace ? kalmo_model_solver_integrate_residual_events_trace(
                                    &o, &residual, &motion, &wallIndicator, &hitWall, &wall, 1, y0, nullptr, nullptr,
                                    2, row.t0, 0.0, t1, y, nullptr, &ignoreSample, nullptr)
                              : kalmo_model_solver_integrate_residual_events(&o, &residual, &motion, &wallIndicator,
                                                                             &hitWall, &wall, 1, y0, nullptr, nullptr,
                                                                             2, row.t0, 0.0, t1, y, nullptr);
                    ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                    ASSERT_EQ(wall.times.size(), 1u);
                    EXPECT_NEAR(wall.times[0], row.t0 + row.d, 1e-12 + 4.0 * kEps * row.t0);
                    const double after = reverse ? -row.v : row.v;
                    EXPECT_EQ(y[1], after);
                    EXPECT_NEAR(y[0], wall.w + after * ((t1 - row.t0) - row.d), 1e-12);
                }
            }
        }
    }
}

// Three particles and two constant components: y = (p0, p1, p2, v0, v1, v2,
// 0, 0), y' = (v0, v1, v2, 0, 0, 0, 0, 0). Two indicators c_i - (p2 - p0),
// 5.75e-13 apart, fall one after the other as p2 - p0 grows; the reinit of
// index i multiplies v0 and v2 by -J_i, so the first bounce turns p2 - p0
// back and neither indicator falls again. Right after the bounce the first
// indicator sits at zero, where the round-off of the positions can lift it
// by a unit and drop it back: that is no fall from above zero.
struct Spread {
    double c[2];
    double j[2];
    std::vector<double> times;
    std::vector<std::vector<int>> fired;
};

int spreadResidual(double, const double* y, const double* yp, int n, double* r, void*) {
    for (int i = 0; i < 3; ++i) r[i] = yp[i] - y[3 + i];
    for (int i = 3; i < n; ++i) r[i] = yp[i];
    return 1;
}

void spreadIndicators(double, const double* y, int, double* g, int, void* user) {
    const auto* s = static_cast<const Spread*>(user);
    g[0] = s->c[0] - (y[2] - y[0]);
    g[1] = s->c[1] - (y[2] - y[0]);
}

int spreadBounce(double t, double* y, int, const int* fired, int count, void* user) {
    auto* s = static_cast<Spread*>(user);
    s->times.push_back(t);
    s->fired.emplace_back(fired, fired + count);
    for (int k = 0; k < count; ++k) {
        y[3] *= -s->j[fired[k]];
        y[5] *= -s->j[fired[k]];
    }
    return 1;
}

TEST(ResidualBounce, AFallFiresOnceAndOnlyFromAboveZero) {
    const double start[8] = {-2.5762103845121791, -3.4850765104299031, -1.5265931236826162, 0.29210422456377905,
                             -0.39507956147332762, 0.35614317242924365, 0.0, 0.0};
    const double span = 2.4316590157281972;
    const double c0 = 1.2053381457643617;
    const double hit = (c0 - (start[2] - start[0])) / (start[5] - start[3]);
    for (const char* method : {"ida", "auto", "ddaskr"}) {
        for (const double t0 : {0.0, 1e3}) {
            for (const bool trace : {false, true}) {
                SCOPED_TRACE(testing::Message() << method << ", t0 " << t0 << (trace ? ", trace" : ""));
                Spread s{{c0, 1.2053381457649368}, {1.1541152178337375, 1.3620219560313032}, {}, {}};
                KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
                o.eventTolerance = 1e-6;
                o.detectChattering = 1;
                double y[8];
                const int ok =
                    trace ? kalmo_model_solver_integrate_residual_events_trace(
                                &o, &spreadResidual, nullptr, &spreadIndicators, &spreadBounce, &s, 2, start, nullptr,
                                nullptr, 8, t0, 0.0, t0 + span, y, nullptr, &ignoreSample, nullptr)
                          : kalmo_model_solver_integrate_residual_events(&o, &spreadResidual, nullptr,
                                                                         &spreadIndicators, &spreadBounce, &s, 2, start,
                                                                         nullptr, nullptr, 8, t0, 0.0, t0 + span, y,
                                                                         nullptr);
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                ASSERT_EQ(s.times.size(), 1u);
                EXPECT_EQ(s.fired[0], std::vector<int>{0});
                EXPECT_NEAR(s.times[0] - t0, hit, 1e-7);
                EXPECT_EQ(y[3], -s.j[0] * start[3]);
                EXPECT_EQ(y[5], -s.j[0] * start[5]);
            }
        }
    }
}

// A particle p with an algebraic component z = a p + b, and another particle
// that only moves: y = (p, v, z, q, u). The indicator s (z - w) falls at the
// very end of the span; the event reverses and scales v (a bounce) or changes
// nothing (it only counts). After it the indicator sits at zero, and the z
// computed anew can lift it by a unit in its last place and drop it back:
// that is no second fall. The derivative returned with the state is that of
// the state after the event.
struct AlgebraicWall {
    double a, b, w, s, e;  // e = 0: the event only counts
    std::vector<double> times;
};

int algebraicWallResidual(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* m = static_cast<const AlgebraicWall*>(user);
    r[0] = yp[0] - y[1];
    r[1] = yp[1];
    r[2] = y[2] - m->a * y[0] - m->b;
    r[3] = yp[3] - y[4];
    r[4] = yp[4];
    return 1;
}

void algebraicWallIndicator(double, const double* y, int, double* g, int, void* user) {
    const auto* m = static_cast<const AlgebraicWall*>(user);
    g[0] = m->s * (y[2] - m->w);
}

int algebraicWallEvent(double t, double* y, int, const int*, int, void* user) {
    auto* m = static_cast<AlgebraicWall*>(user);
    m->times.push_back(t);
    if (m->e != 0.0) y[1] *= -m->e;
    return 1;
}

TEST(ResidualBounce, AnAlgebraicIndicatorLeftAtZeroAtTheEndFallsOnceAndTheDerivativeFollowsTheEvent) {
    struct Row {
        double t0, t1, dt, tolerance, eventTolerance;
        double p, v, z, a, b, w, s, e;
        double q, u;
    };
    const Row rows[] = {
        {1e6, 1000000.0397156778, 0.0, 1e-6, 1.3795900194011237e-07, 65.297572821587806, 2.1128454699480299,
         9.6304812933591233, 0.12508386567885718, 1.4628084653882381, 9.6409774670407327, -1.0, 1.3057401983682522,
         0.0, 0.0},
        {0.0, 0.0079721414894379367, 0.0, 1e-6, 6.4174803269281365e-07, -3.1651334507444071, -0.09190847628238788,
         -17.315886336636645, 5.2110165105471058, -0.82232366672260593, -17.319704486873508, 1.0, 0.0,
         0.92621911836215542, 49.06995699577709},
        {1e6, 1000000.7200772254, 0.00038368553563625327, 1e-8, 4.0723630007686489e-08, -0.8770961279969185, -0.025611426824165371,
         3.2099421017855678, -3.6831193181344966, -0.020507591100849876, 3.2778669438976391, -1.0,
         0.69018122358288092, 0.0, 0.0},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const bool trace : {false, true}) {
                SCOPED_TRACE(testing::Message() << method << " t0 " << row.t0 << " a " << row.a
                                                << (trace ? ", trace" : ""));
                AlgebraicWall m{row.a, row.b, row.w, row.s, row.e, {}};
                KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tolerance);
                o.eventTolerance = row.eventTolerance;
                o.detectChattering = 1;
                const double y0[5] = {row.p, row.v, row.z, row.q, row.u};
                const double yp0[5] = {row.v, 0.0, 0.0, row.u, 0.0};
                const int id[5] = {1, 1, 0, 1, 1};
                double y[5];
                double yp[5];
                const int ok = trace ? kalmo_model_solver_integrate_residual_events_trace(
                                           &o, &algebraicWallResidual, &m, &algebraicWallIndicator,
                                           &algebraicWallEvent, &m, 1, y0, yp0, id, 5, row.t0, row.dt, row.t1, y, yp,
                                           &ignoreSample, nullptr)
                                     : kalmo_model_solver_integrate_residual_events(
                                           &o, &algebraicWallResidual, &m, &algebraicWallIndicator,
                                           &algebraicWallEvent, &m, 1, y0, yp0, id, 5, row.t0, row.dt, row.t1, y, yp);
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                // The fall lies within the round-off of the end: it fires once or not at all.
                EXPECT_LE(m.times.size(), 1u);
                const double v = m.times.empty() || row.e == 0.0 ? row.v : -row.e * row.v;
                EXPECT_EQ(y[1], v);
                EXPECT_NEAR(yp[0], v, 1e-12 * std::abs(v));
                EXPECT_NEAR(yp[3], row.u, 1e-12 * std::abs(row.u));
            }
        }
    }
}

}  // namespace
