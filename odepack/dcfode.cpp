#include "dcfode.h"

namespace odepack {

namespace {

constexpr int kAdamsMaxOrder = 12;
constexpr int kBdfMaxOrder = 5;

// Adams-Moulton coefficients. For order q, p(x) = (x+1)(x+2)...(x+q-1) with
// coefficients pc(1..q) (pc(i) multiplies x^(i-1)); the corrector coefficients
// are its integral over [-1, 0] and its coefficients scaled by 1/((q-1)! i),
// and the error constant g comes from the integral of -x p(x) over [-1, 0].
void adams_coefficients(double (*elco)[14], double (*tesco)[4]) {
    elco[1][1] = 1.0;
    elco[1][2] = 1.0;
    tesco[1][1] = 0.0;
    tesco[1][2] = 2.0;
    tesco[2][1] = 1.0;
    tesco[12][3] = 0.0;

    double pc[kAdamsMaxOrder + 1] = {};
    pc[1] = 1.0;
    double rqfac = 1.0;  // 1/q! after the update below
    for (int nq = 2; nq <= kAdamsMaxOrder; ++nq) {
        const double rq1fac = rqfac;  // 1/(q-1)!
        rqfac /= nq;
        const int nqm1 = nq - 1;
        const double fnqm1 = nqm1;
        // Multiply p by the next linear factor (x + q - 1).
        pc[nq] = 0.0;
        for (int i = nq; i >= 2; --i) pc[i] = pc[i - 1] + fnqm1 * pc[i];
        pc[1] = fnqm1 * pc[1];

        // Integrals of p(x) and of -x p(x) over [-1, 0], monomial by monomial.
        double pint = pc[1];
        double xpin = pc[1] / 2.0;
        double tsign = 1.0;
        for (int i = 2; i <= nq; ++i) {
            tsign = -tsign;
            pint += tsign * pc[i] / i;
            xpin += tsign * pc[i] / (i + 1);
        }

        elco[nq][1] = pint * rq1fac;
        elco[nq][2] = 1.0;
        for (int i = 2; i <= nq; ++i) elco[nq][i + 1] = rq1fac * pc[i] / i;

        const double agamq = rqfac * xpin;
        const double ragq = 1.0 / agamq;
        tesco[nq][2] = ragq;
        if (nq < kAdamsMaxOrder) tesco[nq + 1][1] = ragq * rqfac / (nq + 1);
        tesco[nqm1][3] = ragq;
    }
}

// BDF coefficients. For order q, p(x) = (x+1)(x+2)...(x+q) with coefficients
// pc(1..q+1); the corrector coefficients are pc(i)/pc(2).
void bdf_coefficients(double (*elco)[14], double (*tesco)[4]) {
    double pc[kBdfMaxOrder + 2] = {};
    pc[1] = 1.0;
    double rq1fac = 1.0;  // 1/(q-1)!
    for (int nq = 1; nq <= kBdfMaxOrder; ++nq) {
        const double fnq = nq;
        const int nqp1 = nq + 1;
        // Multiply p by the next linear factor (x + q).
        pc[nqp1] = 0.0;
        for (int i = nqp1; i >= 2; --i) pc[i] = pc[i - 1] + fnq * pc[i];
        pc[1] = fnq * pc[1];

        for (int i = 1; i <= nqp1; ++i) elco[nq][i] = pc[i] / pc[2];
        elco[nq][2] = 1.0;
        tesco[nq][1] = rq1fac;
        tesco[nq][2] = nqp1 / elco[nq][1];
        tesco[nq][3] = (nq + 2) / elco[nq][1];
        rq1fac /= fnq;
    }
}

}  // namespace

void dcfode(int* meth, double (*elco)[14], double (*tesco)[4]) {
    if (*meth == 2) {
        bdf_coefficients(elco, tesco);
    } else {
        adams_coefficients(elco, tesco);
    }
}

}  // namespace odepack
