// A DASKR problem and one integration of it for the driver tests: the
// residual, root and Jacobian routines reach their problem through RUSER,
// which the driver hands to every callback unchanged.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ddaskr.h"

namespace daskr_test {

struct Problem {
    int neq = 1;
    // F(t, y, y') into r; returns IRES (0 good, -1 retry, -2 stop).
    std::function<int(double t, const double* y, const double* yp, double* r)> residual;
    // Root functions into g.
    std::function<void(double t, const double* y, const double* yp, double* g)> roots;
    int residualCalls = 0;
    int rootCalls = 0;
};

inline Problem* problemOf(double* ruser) { return reinterpret_cast<Problem*>(ruser); }

inline void residualRoutine(double* t, double* y, double* yp, double* /*matcoef*/, double* r, int* ires,
                            double* ruser, int* /*iuser*/) {
    Problem* p = problemOf(ruser);
    p->residualCalls += 1;
    const int status = p->residual(*t, y, yp, r);
    if (status != 0) *ires = status;
}

inline void rootRoutine(int* /*neq*/, double* t, double* y, double* yp, int* /*nrt*/, double* g, double* ruser,
                        int* /*iuser*/) {
    Problem* p = problemOf(ruser);
    p->rootCalls += 1;
    p->roots(*t, y, yp, g);
}

// One equation Y' = v, so Y = Y(T0) + v (T - T0), which every BDF order
// reproduces; root functions, where a test wants them, are set by the test.
inline Problem constantRate(double v) {
    Problem p;
    p.neq = 1;
    p.residual = [v](double, const double*, const double* yp, double* r) {
        r[0] = yp[0] - v;
        return 0;
    };
    return p;
}

// y1' = -y1 + y2, 0 = y2 - y1/2: y1 = exp(-t/2), y2 = exp(-t/2)/2; from a
// given y1 the consistent values are y2 = y1/2, y1' = -y1/2.
inline Problem indexOne() {
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = -y[0] + y[1] - yp[0];
        r[1] = y[1] - 0.5 * y[0];
        return 0;
    };
    return p;
}

// One integration: the arguments of ddaskr, sized generously.
struct Integration {
    Integration(Problem& p, double t0, std::vector<double> y0, std::vector<double> yp0, int nrt_ = 0)
        : problem(&p), t(t0), y(std::move(y0)), yp(std::move(yp0)), nrt(nrt_) {
        rtol.assign(p.neq, 1.0e-6);
        atol.assign(p.neq, 1.0e-8);
        lrw = 60 + 3 * nrt + p.neq * (p.neq + 6 + 3) + p.neq + 64;
        liw = 40 + 3 * p.neq + 16;
        rwork.assign(lrw, 0.0);
        iwork.assign(liw, 0);
        rootflags.assign(nrt > 0 ? nrt : 1, 0);
    }

    int& inf(int i) { return info[i - 1]; }
    double& rw(int i) { return rwork[i - 1]; }
    int& iw(int i) { return iwork[i - 1]; }

    int call(double tout) {
        int neq = problem->neq;
        daskr::ddaskr(residualRoutine, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(),
                      &idid, rwork.data(), &lrw, iwork.data(), &liw, reinterpret_cast<double*>(problem), &ipar,
                      jacobian, psol, problem->roots ? rootRoutine : nullptr, &nrt, rootflags.data());
        return idid;
    }

    Problem* problem;
    double t;
    std::vector<double> y;
    std::vector<double> yp;
    int nrt;
    std::array<int, 20> info{};
    std::vector<double> rtol;
    std::vector<double> atol;
    int idid = 0;
    std::vector<double> rwork;
    int lrw;
    std::vector<int> iwork;
    int liw;
    int ipar = 0;
    daskr::DdaskrJacobian jacobian = nullptr;
    daskr::DdaskrPsol psol = nullptr;
    std::vector<int> rootflags;
};

// Expected message lines, written out independently of the message writer.
inline std::string line(std::string_view text) {
    std::string s(" ");
    s.append(text);
    s.append(80 - text.size(), ' ');
    s.push_back('\n');
    return s;
}

inline std::string i10(int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10d", v);
    return buf;
}

// D21.13: 0.ddddddddddddd with the decimal exponent after "D" (values with
// two-digit exponents only).
inline std::string d21(double v) {
    if (std::isnan(v)) return std::string(18, ' ') + "NaN";
    if (std::isinf(v)) return v > 0 ? std::string(13, ' ') + "Infinity" : std::string(12, ' ') + "-Infinity";
    if (v == 0.0) return "  0.0000000000000D+00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12E", v);  // [-]d.ddddddddddddE[+-]xx
    std::string s(buf);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const std::size_t e = s.find('E');
    const int exponent = std::atoi(s.c_str() + e + 1) + 1;
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    char out[64];
    std::snprintf(out, sizeof out, "%s0.%sD%c%02d", negative ? "-" : "", digits.c_str(), exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    std::string field(out);
    return std::string(21 - field.size(), ' ') + field;
}

inline std::string ints(int i1) { return "      In above message,  I1 =" + i10(i1) + "\n"; }
inline std::string ints(int i1, int i2) { return "      In above message,  I1 =" + i10(i1) + "   I2 =" + i10(i2) + "\n"; }
inline std::string reals(double r1) { return "      In above message,  R1 =" + d21(r1) + "\n"; }
inline std::string reals(double r1, double r2) {
    return "      In above,  R1 =" + d21(r1) + "   R2 =" + d21(r2) + "\n";
}

}  // namespace daskr_test
