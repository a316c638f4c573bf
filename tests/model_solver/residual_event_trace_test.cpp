// The trace of the DAE residual event entries around events: sample times
// only go forward, every event's time has a sample, and the last sample at
// that time holds the state after the event. The indicator reads an algebraic
// component, whose interpolant the integrators leave out of the error test:
// a root located there can turn out early at the consistent state, is then
// not applied, and is found again a little later, which far from zero is the
// same time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

// q' = -lam (q - c) with an algebraic z, z^3 + z = al q + be: z falls with
// q, and the indicator z - w falls where q reaches the level qw of z = w. The
// reinit raises q by jump, so the fall comes back at a fixed period.
struct Decay {
    double lam, c, al, be, w, jump;
    std::vector<double> events;
    std::vector<double> times;
    std::vector<std::vector<double>> states;
};

int decayResidual(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* d = static_cast<const Decay*>(user);
    r[0] = yp[0] + d->lam * (y[0] - d->c);
    r[1] = y[1] * y[1] * y[1] + y[1] - (d->al * y[0] + d->be);
    return 1;
}

void decayIndicator(double, const double* y, int, double* g, int, void* user) {
    g[0] = y[1] - static_cast<const Decay*>(user)->w;
}

int raise(double t, double* y, int, const int*, int, void* user) {
    auto* d = static_cast<Decay*>(user);
    d->events.push_back(t);
    y[0] += d->jump;
    return 1;
}

void keep(double t, const double* y, int n, void* user) {
    auto* d = static_cast<Decay*>(user);
    d->times.push_back(t);
    d->states.emplace_back(y, y + n);
}

// The root of z^3 + z = v.
double cubicRoot(double v) {
    double z = std::cbrt(v);
    for (int k = 0; k < 60; ++k) z -= (z * z * z + z - v) / (3.0 * z * z + 1.0);
    return z;
}

TEST(ResidualEventTrace, TheLastSampleAtAnEventsTimeIsTheStateAfterIt) {
    struct Row {
        double lam, c, q0, al, be, w, jump;
    };
    const Row rows[] = {
        {2.2659498073779556, 0.76429600006810694, 3.7158834560743408, 0.51858100610697122, 0.021958395657940777,
         0.871527274131081, 1.1379726610652865},
        {1.372457759038773, 0.10427808953283546, 1.1914420532518506, 1.2303274632901173, -0.14563591481056537,
         0.73379908199519728, 0.80287348294558147},
        {1.3528115807240644, 0.94635808894753959, 3.2443329217315888, 1.4718850390814959, 0.24807713223328864,
         1.3132546188370424, 0.84203115037683895},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const double t0 : {1e3, 1e6}) {
                SCOPED_TRACE(testing::Message() << method << " lam " << row.lam << " t0 " << t0);
                Decay d{row.lam, row.c, row.al, row.be, row.w, row.jump, {}, {}, {}};
                // The fall times: from q0, then every period from qw + jump.
                const double qw = (row.w * row.w * row.w + row.w - row.be) / row.al;
                std::vector<double> falls{std::log((row.q0 - row.c) / (qw - row.c)) / row.lam};
                const double period = std::log((qw + row.jump - row.c) / (qw - row.c)) / row.lam;
                while (falls.back() + period < 1.0) falls.push_back(falls.back() + period);

                KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
                o.eventTolerance = 1e-9;
                o.detectChattering = 1;
                const double y0[2] = {row.q0, cubicRoot(row.al * row.q0 + row.be)};
                const int id[2] = {1, 0};
                double y[2];
                ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(&o, &decayResidual, &d, &decayIndicator,
                                                                             &raise, &d, 1, y0, nullptr, id, 2, t0,
                                                                             0.0, t0 + 1.0, y, nullptr, &keep, &d),
                          1)
                    << kalmo_model_solver_last_error();
                ASSERT_EQ(d.events.size(), falls.size());
                for (std::size_t k = 0; k < falls.size(); ++k) {
                    EXPECT_NEAR(d.events[k] - t0, falls[k], 1e-5) << "event " << k;
                }
                for (std::size_t i = 1; i < d.times.size(); ++i) {
                    ASSERT_LT(d.times[i - 1], d.times[i]) << "sample " << i;
                }
                for (const double te : d.events) {
                    std::size_t last = d.times.size();
                    for (std::size_t i = 0; i < d.times.size(); ++i) {
                        if (d.times[i] == te) last = i;
                    }
                    ASSERT_LT(last, d.times.size()) << "no sample at the event at " << te;
                    // After the event q lies a jump above the level it fell to.
                    EXPECT_NEAR(d.states[last][0], qw + row.jump, 1e-4) << "event at " << te;
                }
            }
        }
    }
}

// An event that only counts on the algebraic z of the decay: the values after
// it are computed again, which moves z within the tolerance of that
// calculation and can lift the indicator back above zero by as much. That is
// no rise: the indicator does not fall a second time.
TEST(ResidualEventTrace, AnEventThatOnlyCountsOnAnAlgebraicIndicatorFiresOnce) {
    struct Row {
        double lam, c, q0, al, be, w, t1, dt, eventTolerance;
    };
    const Row rows[] = {
        {739.91368576920001, 7.6510760578528885, 3.6942489592671519, -0.57089207865173031, -0.75666912012128917,
         -1.5313664218510508, 1000.0876420257894, 0.0042406238176300693, 7.2397850726016261e-07},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            for (const bool trace : {false, true}) {
                SCOPED_TRACE(testing::Message() << method << (trace ? ", trace" : ""));
                Decay d{row.lam, row.c, row.al, row.be, row.w, 0.0, {}, {}, {}};
                KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
                o.eventTolerance = row.eventTolerance;
                o.detectChattering = 1;
                const double y0[2] = {row.q0, cubicRoot(row.al * row.q0 + row.be)};
                const int id[2] = {1, 0};
                double y[2];
                const int ok = trace ? kalmo_model_solver_integrate_residual_events_trace(
                                           &o, &decayResidual, &d, &decayIndicator, &raise, &d, 1, y0, nullptr, id, 2,
                                           1000.0, row.dt, row.t1, y, nullptr, &keep, &d)
                                     : kalmo_model_solver_integrate_residual_events(&o, &decayResidual, &d,
                                                                                    &decayIndicator, &raise, &d, 1, y0,
                                                                                    nullptr, id, 2, 1000.0, row.dt,
                                                                                    row.t1, y, nullptr);
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                // z - w falls where q reaches the level of z = w.
                const double qw = (row.w * row.w * row.w + row.w - row.be) / row.al;
                ASSERT_EQ(d.events.size(), 1u);
                EXPECT_NEAR(d.events[0] - 1000.0, std::log((row.q0 - row.c) / (qw - row.c)) / row.lam, 1e-6);
            }
        }
    }
}

// A particle crosses two levels 1e-11 apart, each event halving its speed.
// Far from zero both events fall on the same time: the last sample there is
// the state after both.
struct Levels {
    double w[2];
    std::vector<double> events;
    std::vector<double> times;
    std::vector<double> speeds;
};

int freeMotion(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - y[1];
    r[1] = yp[1];
    return 1;
}

void levels(double, const double* y, int, double* g, int, void* user) {
    const auto* l = static_cast<const Levels*>(user);
    g[0] = l->w[0] - y[0];
    g[1] = l->w[1] - y[0];
}

int halve(double t, double* y, int, const int* fired, int count, void* user) {
    auto* l = static_cast<Levels*>(user);
    for (int k = 0; k < count; ++k) {
        l->events.push_back(t);
        y[1] *= 0.5;
    }
    (void)fired;
    return 1;
}

void keepSpeed(double t, const double* y, int, void* user) {
    auto* l = static_cast<Levels*>(user);
    l->times.push_back(t);
    l->speeds.push_back(y[1]);
}

TEST(ResidualEventTrace, TwoEventsAtOneTimeLeaveTheStateAfterBothThere) {
    for (const char* method : {"ida", "ddaskr"}) {
        for (const double gap : {1e-11, 3e-11, 0.2}) {
            SCOPED_TRACE(testing::Message() << method << " gap " << gap);
            Levels l{{0.5, 0.5 + gap}, {}, {}, {}};
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
            o.eventTolerance = 1e-12;
            const double y0[2] = {0.0, 1.0};
            const double t0 = 1e6;
            double y[2];
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(&o, &freeMotion, nullptr, &levels, &halve, &l,
                                                                         2, y0, nullptr, nullptr, 2, t0, 0.0,
                                                                         t0 + 1.0, y, nullptr, &keepSpeed, &l),
                      1)
                << kalmo_model_solver_last_error();
            ASSERT_EQ(l.events.size(), 2u);
            EXPECT_EQ(y[1], 0.25);
            for (std::size_t i = 1; i < l.times.size(); ++i) ASSERT_LT(l.times[i - 1], l.times[i]);
            // The speed after the k-th event is 2^-(k+1), and after the last
            // event at a time the trace holds the speed after it.
            for (std::size_t k = 0; k < 2; ++k) {
                const bool lastThere = k == 1 || l.events[1] != l.events[0];
                if (!lastThere) continue;
                std::size_t last = l.times.size();
                for (std::size_t i = 0; i < l.times.size(); ++i) {
                    if (l.times[i] == l.events[k]) last = i;
                }
                ASSERT_LT(last, l.times.size()) << "no sample at event " << k;
                EXPECT_EQ(l.speeds[last], k == 0 ? 0.5 : 0.25) << "event " << k;
            }
        }
    }
}

}  // namespace
