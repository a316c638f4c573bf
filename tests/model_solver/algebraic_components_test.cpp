// Algebraic components of DAE residual runs: an indicator that reads one
// fires at the crossing of the consistent solution, the state handed to
// reinit, every trace sample and the final state satisfy the algebraic
// equations, and runs whose algebraic outputs feed no differential equation
// reach their end. The systems are index-1 with closed-form solutions: the
// differential components decay or move linearly, the algebraic ones solve
// z^3 + z = a q + b, so z follows q exactly through the real cubic root.
// Also the derivatives of the algebraic components that both backends
// complete before a fresh start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algebraic_derivatives.h"
#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

// Errors are judged in units of the tolerance; the runs land within a few
// units (global error of the differential components included), the faults
// these tests guard against lie thousands of units off.
constexpr double kUnits = 50.0;

// The real root of z^3 + z = v.
double cubicRoot(double v) {
    double z = std::cbrt(v);
    for (int k = 0; k < 60; ++k) z -= (z * z * z + z - v) / (3.0 * z * z + 1.0);
    return z;
}

// ---------------------------------------------------------------------------
// The derivatives of the algebraic components at a consistent point

struct DerivativeCase {
    const char* name;
    KalmoModelSolverResidual res;
    int n;
    std::vector<int> id;
    std::vector<double> y;
    std::vector<double> yp;        // consistent in the differential components
    double t;
    std::vector<double> expected;  // every derivative, the algebraic ones completed
};

// q' = -q, z = q^2: z' = -2 q^2.
int square(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = y[1] - y[0] * y[0];
    return 1;
}

// q' = 1, z = q sin t: z' = sin t + q cos t.
int timeDependent(double t, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - 1.0;
    r[1] = y[1] - y[0] * std::sin(t);
    return 1;
}

// q' = -3 q with two coupled algebraic components: z1 + z2 = q, z1 - z2 = 2 q^2,
// the rows mixed: z1' = (q' + 4 q q') / 2, z2' = (q' - 4 q q') / 2.
int coupled(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = y[1] + y[2] - y[0];
    r[1] = yp[0] + 3.0 * y[0];
    r[2] = y[1] - y[2] - 2.0 * y[0] * y[0];
    return 1;
}

// z = q^2 with the algebraic row scaled by 1e20 or 1e-20 and z measured in
// units of 1e-20: z' = -2 q^2 whatever the scales.
int rowsScaledUp(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = 1e20 * (y[1] - y[0] * y[0]);
    return 1;
}
int rowsScaledDown(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = 1e-20 * (y[1] - y[0] * y[0]);
    return 1;
}
int tinyUnits(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = 1e-20 * y[1] - y[0] * y[0];
    return 1;
}

// No differential component: z = t^2, z' = 2 t.
int clockSquare(double t, const double* y, const double*, int, double* r, void*) {
    r[0] = y[0] - t * t;
    return 1;
}

TEST(AlgebraicDerivatives, AreThoseOfTheSolution) {
    const double q = 0.7;
    const std::vector<DerivativeCase> cases = {
        {"z = q^2", &square, 2, {1, 0}, {q, q * q}, {-q, 0.0}, 0.0, {-q, -2.0 * q * q}},
        {"z = q sin t near zero", &timeDependent, 2, {1, 0}, {q, q * std::sin(0.3)}, {1.0, 5.0}, 0.3,
         {1.0, std::sin(0.3) + q * std::cos(0.3)}},
        {"z = q sin t far from zero", &timeDependent, 2, {1, 0}, {q, q * std::sin(1e6)}, {1.0, -2.0}, 1e6,
         {1.0, std::sin(1e6) + q * std::cos(1e6)}},
        {"two coupled algebraic components", &coupled, 3, {1, 0, 0}, {q, (q + 2 * q * q) / 2, (q - 2 * q * q) / 2},
         {-3.0 * q, 0.0, 0.0}, 0.0, {-3.0 * q, (-3.0 * q - 12.0 * q * q) / 2, (-3.0 * q + 12.0 * q * q) / 2}},
        {"no differential component", &clockSquare, 1, {0}, {4.0}, {0.0}, 2.0, {4.0}},
        {"algebraic row scaled by 1e20", &rowsScaledUp, 2, {1, 0}, {q, q * q}, {-q, 0.0}, 0.0, {-q, -2.0 * q * q}},
        {"algebraic row scaled by 1e-20", &rowsScaledDown, 2, {1, 0}, {q, q * q}, {-q, 0.0}, 0.0,
         {-q, -2.0 * q * q}},
        {"z in units of 1e-20", &tinyUnits, 2, {1, 0}, {q, 1e20 * q * q}, {-q, 0.0}, 0.0, {-q, -2e20 * q * q}},
    };
    for (const DerivativeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> yp = c.yp;
        ASSERT_EQ(kalmo::completeAlgebraicDerivatives(c.res, nullptr, c.t, c.t - 1.0, c.t + 1.0, c.y.data(),
                                                      yp.data(), c.id.data(), c.n, 0.01),
                  kalmo::Completion::Completed);
        for (int j = 0; j < c.n; ++j) {
            EXPECT_NEAR(yp[std::size_t(j)], c.expected[std::size_t(j)],
                        1e-6 * std::max(1.0, std::abs(c.expected[std::size_t(j)])))
                << "component " << j;
        }
    }
}

// timeDependent with a record of the times it was evaluated at, and inputs
// that raise z by 1 before `before` and by 3 past `after` (none when they are
// infinite).
struct Watched {
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    double after = std::numeric_limits<double>::infinity();
    double before = -std::numeric_limits<double>::infinity();
};

int watchedTimeDependent(double t, const double* y, const double* yp, int n, double* r, void* user) {
    auto* w = static_cast<Watched*>(user);
    w->earliest = std::min(w->earliest, t);
    w->latest = std::max(w->latest, t);
    timeDependent(t, y, yp, n, r, nullptr);
    if (t > w->after) r[1] -= 3.0;
    if (t < w->before) r[1] -= 1.0;
    return 1;
}

TEST(AlgebraicDerivatives, NearTheEndsOfTheSpanAreTakenFromWithinIt) {
    // z = q sin t with q' = 1 at t = 2: z' = sin t + q cos t. Columns: the
    // room the span leaves behind t and ahead of it, in units of the first
    // difference (about 1.5e-10 here), and the accuracy expected.
    const double q = 0.7, t = 2.0;
    const double expected = std::sin(t) + q * std::cos(t);
    struct Row {
        const char* name;
        double behind, ahead, accuracy;
    };
    const Row rows[] = {
        {"at the end", 1.0, 0.0, 1e-6},
        {"a unit in the last place before the end", 1.0, 1e-6, 1e-6},
        {"at the start", 0.0, 1.0, 1e-6},
        {"in a span shorter than the difference", 0.2, 0.3, 1e-4},
    };
    const double first = std::sqrt(std::numeric_limits<double>::epsilon()) * 0.01;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double tFirst = row.behind > 0.0 ? t - row.behind * first : t;
        const double tLast = row.ahead >= 1e-6 ? t + row.ahead * first : std::nextafter(t, 3.0);
        const double tEnd = row.ahead > 0.0 ? tLast : t;
        Watched w;
        const double y[2] = {q, q * std::sin(t)};
        double yp[2] = {1.0, 7.0};
        const int id[2] = {1, 0};
        ASSERT_EQ(kalmo::completeAlgebraicDerivatives(&watchedTimeDependent, &w, t, tFirst, tEnd, y, yp, id, 2, 0.01),
                  kalmo::Completion::Completed);
        EXPECT_NEAR(yp[1], expected, row.accuracy);
        EXPECT_GE(w.earliest, tFirst);
        EXPECT_LE(w.latest, tEnd);
    }
    {
        SCOPED_TRACE("between two jumps closer than any difference the model resolves");
        Watched w;
        w.after = t;
        w.before = t;
        const double y[2] = {q, q * std::sin(t)};
        double yp[2] = {1.0, 7.0};
        const int id[2] = {1, 0};
        EXPECT_EQ(kalmo::completeAlgebraicDerivatives(&watchedTimeDependent, &w, t, 0.0, 4.0, y, yp, id, 2, 1e-14),
                  kalmo::Completion::JumpNearby);
        EXPECT_EQ(yp[1], 7.0);
    }
}

// q' = -q with an algebraic component the residual does not determine.
int undetermined(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = 0.0 * y[1];
    return 1;
}

int refuses(double, const double*, const double*, int, double*, void*) { return 0; }

TEST(AlgebraicDerivatives, AreLeftAsGivenWhereTheyCannotBeCompleted) {
    const double y[2] = {0.5, 0.25};
    const int algebraic[2] = {1, 0};
    const int differential[2] = {1, 1};
    struct Row {
        const char* name;
        KalmoModelSolverResidual res;
        const int* id;
    };
    const Row rows[] = {
        {"singular", &undetermined, algebraic},
        {"residual refuses", &refuses, algebraic},
        {"no algebraic component", &square, differential},
        {"all differential by a null id", &square, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double yp[2] = {-0.5, 7.0};
        EXPECT_EQ(kalmo::completeAlgebraicDerivatives(row.res, nullptr, 0.0, 0.0, 1.0, y, yp, row.id, 2, 0.01),
                  kalmo::Completion::Impossible);
        EXPECT_EQ(yp[0], -0.5);
        EXPECT_EQ(yp[1], 7.0);
    }
}

// ---------------------------------------------------------------------------
// Index-1 runs with an algebraic indicator and algebraic outputs

// q moves linearly (q' = u) or decays (q' = -lam (q - c)); z^3 + z = cc q + d;
// optionally an output w = sin q. The indicator z - zc falls once, where the
// consistent solution crosses zc; its reinit changes nothing.
struct CubicParams {
    bool linear;
    double u, lam, c, cc, d, q0, zc;
    bool withOutput;
};

struct Cubic : CubicParams {
    Cubic(const CubicParams& params, double start) : CubicParams(params), t0(start) {}

    double t0;
    std::vector<double> eventTimes;
    std::vector<std::vector<double>> eventStates;

    double q(double t) const {
        const double s = t - t0;
        return linear ? q0 + u * s : c + (q0 - c) * std::exp(-lam * s);
    }
    double qdot(double t) const { return linear ? u : -lam * (q(t) - c); }
    double z(double q) const { return cubicRoot(cc * q + d); }
    // The time at which the solution crosses zc.
    double crossing() const {
        const double qc = (zc * zc * zc + zc - d) / cc;
        return t0 + (linear ? (qc - q0) / u : std::log((q0 - c) / (qc - c)) / lam);
    }
    // How far the state (t, y) lies off the solution, in units of tol: the
    // algebraic components against the cubic root and the sine at q, q
    // against its closed form.
    double offSolution(double t, const double* y, double tol) const {
        double e = std::abs(y[1] - z(y[0])) / std::max(1.0, std::abs(y[1]));
        if (withOutput) e = std::max(e, std::abs(y[2] - std::sin(y[0])));
        e = std::max(e, std::abs(y[0] - q(t)) / std::max(1.0, std::abs(y[0])));
        return e / tol;
    }
};

int cubicResidual(double, const double* y, const double* yp, int n, double* r, void* user) {
    const auto* p = static_cast<const Cubic*>(user);
    r[0] = p->linear ? yp[0] - p->u : yp[0] + p->lam * (y[0] - p->c);
    r[1] = y[1] * y[1] * y[1] + y[1] - (p->cc * y[0] + p->d);
    if (n > 2) r[2] = y[2] - std::sin(y[0]);
    return 1;
}

void cubicIndicator(double, const double* y, int, double* g, int, void* user) {
    g[0] = y[1] - static_cast<const Cubic*>(user)->zc;
}

int recordOnly(double t, double* y, int n, const int*, int, void* user) {
    auto* p = static_cast<Cubic*>(user);
    p->eventTimes.push_back(t);
    p->eventStates.emplace_back(y, y + n);
    return 1;
}

struct CubicRow {
    CubicParams model;
    double t0, t1, tol;
};

// Rows where the interpolant of z, or z at the step ends, ran far from the
// solution: q moves linearly, so an error test that leaves z out lets the
// steps grow to a large part of the span.
const CubicRow kCrossings[] = {
    {{true, -0.55050735606176382, 0, 0, 2.4829028163273263, 0.31103303752341704, 0.42369762523254495,
      -0.20377980316832756, false},
     1000.0, 1001.8502159235246, 1e-8},
    {{true, -0.46993950415948049, 0, 0, 1.6453113780540058, -0.19381332326254341, 0.52175910193758457,
      -0.18180062314034529, false},
     1e6, 1000001.4526963256, 1e-6},
    {{true, -0.89476091499134602, 0, 0, 1.481309827301462, 0.029937309738471307, 0.598370512165324,
      0.0060738102594872778, false},
     0.0, 1.7614284359982373, 1e-8},
    {{true, -0.69691762786032396, 0, 0, 1.2699471595737384, -0.27550177575182755, 1.0038826974169002,
      -0.65523413341792813, true},
     1000.0, 1003.960486304334, 1e-6},
    {{true, -0.91159968573827443, 0, 0, 2.1722280632994089, -0.11772128225661754, 0.44518483639679929,
      -1.0123431932160412, false},
     1000.0, 1003.879653395318, 1e-8},
    {{false, 0, 0.70030328229614269, -0.53043948460447432, 2.8308414987751322, -0.15956952705435018,
      1.0476265854201436, -0.030172916116671167, false},
     1e6, 1000004.9383222659, 1e-8},
    {{false, 0, 1.2049064631803299, -0.66120086580198778, 1.0330945795998066, -0.45191333213847557,
      0.91066276236737131, -0.17008342621003547, true},
     0.0, 3.5257674078986816, 1e-8},
};

// The initial state on the solution: q0, z(q0) and, with the output, sin q0.
std::vector<double> startOf(const Cubic& p) {
    std::vector<double> y{p.q0, p.z(p.q0)};
    if (p.withOutput) y.push_back(std::sin(p.q0));
    return y;
}

TEST(AlgebraicIndicator, FiresAtTheCrossingOfTheConsistentSolution) {
    for (const CubicRow& row : kCrossings) {
        for (const char* method : {"ida", "ddaskr", "auto"}) {
            for (const bool trace : {false, true}) {
                SCOPED_TRACE(testing::Message() << method << " t0 " << row.t0 << " tol " << row.tol << " q0 "
                                                << row.model.q0 << (trace ? " with a trace" : ""));
                Cubic p(row.model, row.t0);
                const std::vector<double> y0 = startOf(p);
                const int n = int(y0.size());
                const int id[3] = {1, 0, 0};
                std::vector<double> y(y0.size()), yp(y0.size());
                std::vector<kalmo_test::Sample> samples;
                const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
                const int ok =
                    trace ? kalmo_model_solver_integrate_residual_events_trace(
                                &o, &cubicResidual, &p, &cubicIndicator, &recordOnly, &p, 1, y0.data(), nullptr, id, n,
                                row.t0, 0.0, row.t1, y.data(), yp.data(), &kalmo_test::collect, &samples)
                          : kalmo_model_solver_integrate_residual_events(&o, &cubicResidual, &p, &cubicIndicator,
                                                                         &recordOnly, &p, 1, y0.data(), nullptr, id, n,
                                                                         row.t0, 0.0, row.t1, y.data(), yp.data());
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                ASSERT_EQ(p.eventTimes.size(), 1u);
                // The time error, seen in z: how far z has moved between
                // the crossing and the event.
                const double tc = p.crossing();
                const double zdot = p.cc * p.qdot(tc) / (3.0 * p.zc * p.zc + 1.0);
                EXPECT_LE(std::abs(p.eventTimes[0] - tc) * std::abs(zdot) / std::max(1.0, std::abs(p.zc)),
                          kUnits * row.tol)
                    << "event at " << p.eventTimes[0] << ", crossing at " << tc;
                EXPECT_LE(p.offSolution(p.eventTimes[0], p.eventStates[0].data(), row.tol), kUnits)
                    << "the state handed to reinit";
                EXPECT_LE(p.offSolution(row.t1, y.data(), row.tol), kUnits) << "the final state";
            }
        }
    }
}

// Traced runs whose samples drifted off z = Z(cc q + d) at the step ends: q
// decays, and the error test that leaves z and w out lets the steps grow
// while z bends.
const CubicRow kTraced[] = {
    {{false, 0, 1.1503151275009513, -0.82287705551950685, 1.9271610533008485, 0.13919373832601223,
      0.65788880428019025, -0.53953579108120675, true},
     1000.0, 1004.5932812577996, 1e-6},
    {{false, 0, 1.5301654602810038, -0.70390249882929634, 0.72276748509487387, -0.38610806424725375,
      0.48565875882457904, -0.37286632685463367, true},
     1000.0, 1001.310634043556, 1e-8},
};

TEST(AlgebraicOutputs, TraceSamplesAndFinalStatesLieOnTheSolution) {
    for (const CubicRow& row : kTraced) {
        for (const char* method : {"ida", "ddaskr", "auto"}) {
            for (const bool events : {true, false}) {
                SCOPED_TRACE(testing::Message() << method << " tol " << row.tol
                                                << (events ? " with the indicator" : " without events"));
                Cubic p(row.model, row.t0);
                const std::vector<double> y0 = startOf(p);
                const int id[3] = {1, 0, 0};
                double y[3] = {}, yp[3] = {};
                std::vector<kalmo_test::Sample> samples;
                const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
                const int ok = events ? kalmo_model_solver_integrate_residual_events_trace(
                                            &o, &cubicResidual, &p, &cubicIndicator, &recordOnly, &p, 1, y0.data(),
                                            nullptr, id, 3, row.t0, 0.0, row.t1, y, yp, &kalmo_test::collect, &samples)
                                      : kalmo_model_solver_integrate_residual_trace(&o, &cubicResidual, &p, y0.data(),
                                                                                    nullptr, id, 3, row.t0, 0.0, row.t1,
                                                                                    y, yp, &kalmo_test::collect,
                                                                                    &samples);
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                ASSERT_GT(samples.size(), 2u);
                double worst = 0.0;
                double worstT = 0.0;
                for (const kalmo_test::Sample& s : samples) {
                    const double off = p.offSolution(s.t, s.x.data(), row.tol);
                    if (off > worst) {
                        worst = off;
                        worstT = s.t;
                    }
                }
                EXPECT_LE(worst, kUnits) << "sample at " << worstT;
                EXPECT_LE(p.offSolution(row.t1, y, row.tol), kUnits) << "the final state";
                // The final derivatives are those of the solution, the
                // algebraic components' included, to the accuracy of a BDF
                // derivative: a thousand units of the tolerance.
                const double qdot = p.qdot(row.t1);
                EXPECT_NEAR(yp[0], qdot, 1e3 * row.tol);
                EXPECT_NEAR(yp[1], p.cc * qdot / (3.0 * y[1] * y[1] + 1.0), 1e3 * row.tol);
                EXPECT_NEAR(yp[2], std::cos(y[0]) * qdot, 1e3 * row.tol);
                if (events) {
                    EXPECT_EQ(p.eventTimes.size(), 1u);
                }
            }
        }
    }
}

// Four decays at different speeds with an algebraic output each,
// z_i^3 + z_i = al_i q_i + be_i, and w = sin q_0: nine components, no event.
struct Decays {
    double lam[4], c[4], al[4], be[4], q0[4];
    double t0 = 0.0;
    double q(int i, double t) const { return c[i] + (q0[i] - c[i]) * std::exp(-lam[i] * (t - t0)); }
};

int decaysResidual(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const Decays*>(user);
    for (int i = 0; i < 4; ++i) {
        r[i] = yp[i] + p->lam[i] * (y[i] - p->c[i]);
        const double z = y[4 + i];
        r[4 + i] = z * z * z + z - (p->al[i] * y[i] + p->be[i]);
    }
    r[8] = y[8] - std::sin(y[0]);
    return 1;
}

TEST(AlgebraicOutputs, RunsWithoutEventsReachTheEndOnTheSolution) {
    // Columns per decay: lam, c, al, be, q0. Over these spans the fast decays
    // settle while the slow ones still move; with their outputs out of the
    // error test DASKR's predicted outputs ran so far off that its Newton
    // iteration failed at steps of a few 1e-9.
    struct Row {
        double decays[4][5];
        double span;
    };
    const Row rows[] = {
        {{{95.17707026934319, -0.14166598904997829, 2.7229334829760337, -0.41988438715616483, 1.4246788021006891},
          {19.722599270788308, -0.39565151759332251, 2.8414625758237366, -0.35360364932205673, 0.1169078850210381},
          {37.791950799354524, -0.15155913713683822, 2.8761899108231019, 0.42627741533428476, 0.49529399497962867},
          {1.7403985709922092, -0.90717507703612588, 2.7162609150215351, -0.49377144865351613,
           -0.22135240335897999}},
         1.4410608223445844},
        {{{5.7176172687218454, -0.74026662363152862, 0.66314660591460695, 0.35251192398604891, 0.34320403563410729},
          {16.507032122469436, -0.050651989163352562, 1.4821638156057499, 0.17938021338841137, -0.45161048066616749},
          {4.8208632568794938, -0.66345943463796431, 2.2204558070193898, -0.4375350069380583, -0.36153043716289357},
          {11.385366391403997, -0.10908071255537399, 2.124186293304398, 0.02944151177416765, 1.3327527980551799}},
         2.8727827916725621},
        {{{0.60211438442095933, -0.61002275020428942, 1.6787115384151463, 0.36155916456957804, 1.4437046225046486},
          {0.76431063376570763, -0.85243122796695525, 1.7346599710427117, -0.11639367404675288, 1.1249730951782668},
          {62.414543796380514, -0.80566935255634342, 1.3693899559509468, 0.038229786589735859, 1.0139167421028366},
          {7.6399329428607707, -0.93638338176183933, 0.78417794663894491, 0.45282800464804129,
           -0.17736912474597188}},
         4.3924579505863033},
    };
    constexpr double kTol = 1e-8;
    constexpr double kT0 = 1000.0;
    for (const Row& row : rows) {
        Decays p{};
        for (int i = 0; i < 4; ++i) {
            p.lam[i] = row.decays[i][0];
            p.c[i] = row.decays[i][1];
            p.al[i] = row.decays[i][2];
            p.be[i] = row.decays[i][3];
            p.q0[i] = row.decays[i][4];
        }
        p.t0 = kT0;
        double y0[9];
        const int id[9] = {1, 1, 1, 1, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            y0[i] = p.q0[i];
            y0[4 + i] = cubicRoot(p.al[i] * p.q0[i] + p.be[i]);
        }
        y0[8] = std::sin(p.q0[0]);
        const double t1 = kT0 + row.span;
        for (const char* method : {"ddaskr", "ida"}) {
            SCOPED_TRACE(testing::Message() << method << " over " << row.span);
            double y[9] = {}, yp[9] = {};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &decaysResidual, &p, y0, nullptr, id, 9, kT0, 0.0, t1,
                                                            y, yp),
                      1)
                << kalmo_model_solver_last_error();
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(y[i], p.q(i, t1), kUnits * kTol) << "q" << i;
                EXPECT_NEAR(y[4 + i], cubicRoot(p.al[i] * y[i] + p.be[i]), kUnits * kTol) << "z" << i;
            }
            EXPECT_NEAR(y[8], std::sin(y[0]), kUnits * kTol);
        }
    }
}

// ---------------------------------------------------------------------------
// The scale of the rows, and derivatives that cannot be completed

// y1' + y1 = y2, s (y2 - sin t) = 0: y2 = sin t, y1 = (sin t - cos t + e^-t) / 2.
// The indicators 0.5 - y2 and y2 - 0.5 fall where sin t rises and falls
// through 0.5; their reinit changes nothing.
struct ScaledRows {
    double s;
    std::vector<double> eventTimes;
};

int scaledRows(double t, const double* y, const double* yp, int, double* r, void* user) {
    r[0] = yp[0] + y[0] - y[1];
    r[1] = static_cast<const ScaledRows*>(user)->s * (y[1] - std::sin(t));
    return 1;
}

void halfWay(double, const double* y, int, double* g, int, void*) {
    g[0] = 0.5 - y[1];
    g[1] = y[1] - 0.5;
}

int countTime(double t, double*, int, const int*, int, void* user) {
    static_cast<ScaledRows*>(user)->eventTimes.push_back(t);
    return 1;
}

TEST(ScaledRows, FireTheSameEventsAndReachTheSameStateWhateverTheScale) {
    constexpr double kTol = 1e-8;
    constexpr double kPi = 3.14159265358979323846;
    const std::vector<double> crossings = {kPi / 6, 5 * kPi / 6, 13 * kPi / 6, 17 * kPi / 6};
    for (const char* method : {"ida", "ddaskr", "auto"}) {
        // The run of the unscaled residual: every scale repeats it far within
        // the tolerance, the consistency matrix being equilibrated by powers
        // of two. Where the algebraic derivatives could not be completed, the
        // runs would still succeed, a tolerance or two apart.
        std::vector<double> unscaled;
        for (const double s : {1.0, 1e17, 1e-17, 1e20, 1e-20}) {
            SCOPED_TRACE(testing::Message() << method << ", algebraic row scaled by " << s);
            ScaledRows p{s, {}};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            const double y0[2] = {0.0, 0.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &scaledRows, &p, &halfWay, &countTime, &p, 2,
                                                                   y0, nullptr, id, 2, 0.0, 0.0, 10.0, y, yp),
                      1)
                << kalmo_model_solver_last_error();
            ASSERT_EQ(p.eventTimes.size(), crossings.size());
            for (std::size_t k = 0; k < crossings.size(); ++k) {
                // The time error, seen in y2 = sin t, whose slope there is
                // cos(pi/6).
                EXPECT_NEAR(p.eventTimes[k], crossings[k], kUnits * kTol / std::cos(kPi / 6)) << "event " << k;
            }
            EXPECT_NEAR(y[0], (std::sin(10.0) - std::cos(10.0) + std::exp(-10.0)) / 2, kUnits * kTol);
            EXPECT_NEAR(y[1], std::sin(10.0), kUnits * kTol);
            std::vector<double> run = p.eventTimes;
            run.push_back(y[0]);
            run.push_back(y[1]);
            if (unscaled.empty()) unscaled = run;
            for (std::size_t k = 0; k < run.size(); ++k) EXPECT_NEAR(run[k], unscaled[k], 0.01 * kTol) << "value " << k;
        }
    }
}

// q' = z and q' - z + q = sin t: the constraint q = sin t is hidden (index
// two), so z = cos t. The derivatives of z cannot be completed (the two
// rows hold q' and z alike); the run keeps z out of the error test instead.
int hiddenConstraint(double t, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - y[1];
    r[1] = yp[0] - y[1] + y[0] - std::sin(t);
    return 1;
}

TEST(AlgebraicDerivatives, WhereTheyCannotBeCompletedTheRunKeepsTheAlgebraicComponentsOutOfTheErrorTest) {
    for (const double tol : {1e-6, 1e-8}) {
        for (const char* method : {"ida", "ddaskr", "auto"}) {
            SCOPED_TRACE(testing::Message() << method << " tol " << tol);
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, tol);
            const double y0[2] = {0.0, 1.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &hiddenConstraint, nullptr, y0, nullptr, id, 2, 0.0,
                                                            0.0, 5.0, y, yp),
                      1)
                << kalmo_model_solver_last_error();
            EXPECT_NEAR(y[0], std::sin(5.0), kUnits * tol);
            EXPECT_NEAR(y[1], std::cos(5.0), kUnits * tol);
        }
    }
}

}  // namespace
