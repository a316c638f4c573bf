// Trial points of the initial-value line searches and their constraint
// checks, shared by the direct and the Krylov method.

#include <cmath>

#include "ddaskr_initial.h"

namespace daskr {

namespace {

// The reduction of the allowed step norm at a violated sign constraint.
constexpr double kSignCut = 0.6;
// The safety factor of the reduction for a too large relative change.
constexpr double kChangeSafety = 0.9;

// Whether a trial value violates the sign part of its constraint code.
bool violates(int code, double value) {
    switch (code) {
        case 2: return value <= 0.0;
        case 1: return value < 0.0;
        case -1: return value > 0.0;
        case -2: return value >= 0.0;
        default: return false;
    }
}

}  // namespace

void dyypnw(int* neq, double* y, double* yprime, double* matcoef, double* lambda, double* p, int* icoption,
            int* varkind, double* ytrial, double* yptrial) {
    const int n = *neq;
    if (*icoption == 1) {
        for (int i = 0; i < n; ++i) {
            if (varkind[i] < 0) {
                ytrial[i] = y[i] - *lambda * p[i];
                yptrial[i] = yprime[i];
            } else {
                ytrial[i] = y[i];
                yptrial[i] = yprime[i] - *matcoef * *lambda * p[i];
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            ytrial[i] = y[i] - *lambda * p[i];
            yptrial[i] = yprime[i];
        }
    }
}

void dcnstr(int* neq, double* y, double* ytrial, int* constrcode, double* allowed, double* relaxfac, int* result,
            int* index) {
    *result = 0;
    *index = 0;
    double largestChange = 0.0;
    for (int i = 1; i <= *neq; ++i) {
        const int code = constrcode[i - 1];
        if (code == 2 || code == -2) {
            const double change = std::abs((ytrial[i - 1] - y[i - 1]) / y[i - 1]);
            if (change > largestChange) {
                largestChange = change;
                *index = i;
            }
        }
        if (violates(code, ytrial[i - 1])) {
            *allowed *= kSignCut;
            *index = i;
            *result = 1;
            return;
        }
    }
    if (largestChange >= *relaxfac) {
        *allowed = kChangeSafety * *allowed * *relaxfac / largestChange;
        *result = 1;
    }
}

void dcnst0(int* neq, double* y, int* constrcode, int* result) {
    *result = 0;
    for (int i = 1; i <= *neq; ++i) {
        if (violates(constrcode[i - 1], y[i - 1])) {
            *result = i;
            return;
        }
    }
}

}  // namespace daskr
