// The line search of the initial-value iterations, shared by the direct
// method (dlinsd) and the Krylov method (dlinsk), which differ only in how
// the norm at a trial point is formed and in the name their messages carry.
// Internal to the integrator.
#pragma once

#include <algorithm>
#include <cmath>
#include <string_view>

#include "ddaskr_initial.h"
#include "ddaskr_message.h"

namespace daskr {

// The messages of one line search routine; their numbers run from `first`.
struct LineSearchTexts {
    std::string_view entering;  // "... PNRM = (R1)"
    std::string_view leaving;   // "... FNRM = (R1)"
    int first;
};

inline constexpr LineSearchTexts kDlinsdTexts{"------ IN ROUTINE DLINSD-- PNRM = (R1)",
                                              "------ LEAVING ROUTINE DLINSD, FNRM = (R1)", 901};
inline constexpr LineSearchTexts kDlinskTexts{"------ IN ROUTINE DLINSK-- PNRM = (R1)",
                                              "------ LEAVING ROUTINE DLINSK, FNRM = (R1)", 921};

// The arguments both line searches share.
struct LineSearchArgs {
    int* neq;
    double* y;          // in/out
    double* yprime;     // in/out
    double* matcoef;
    double* p;          // the Newton step; cut in place by the constraints
    double* pnrm;       // in/out
    int icnosearch;
    double steptol;
    int icprint;
    double* fnrm;       // in: the norm at Y; out: at the accepted point
    int* icoption;
    int* varkind;
    double* ytrial;
    double* yptrial;
    int constrflag;
    int* constrcode;
    double* relaxfac;
};

// Result 0 accepted, 1 no acceptable step, 2 the trial norm failed.
// trialNorm(double& norm) evaluates the norm at (ytrial, yptrial) and
// returns false when the residual or preconditioner routine failed.
template <class TrialNorm>
int searchLine(const LineSearchTexts& texts, const LineSearchArgs& a, TrialNorm&& trialNorm) {
    const int n = *a.neq;
    const double f1 = 0.5 * *a.fnrm * *a.fnrm;
    double lambda = 1.0;
    if (a.icprint >= 2) ddaskrMessage(texts.entering, texts.first, 0, 0, 0, 0, 1, *a.pnrm);
    // No point along a step that is not finite is acceptable, and the
    // smallest step length would be 0 or NaN: the search could never end.
    if (!std::isfinite(*a.pnrm)) return 1;

    // Cut the step until the full step respects the constraints.
    double ratio = 1.0;
    if (a.constrflag == 1) {
        double allowed = *a.pnrm;
        for (;;) {
            int violated = 0;
            int index = 0;
            dyypnw(a.neq, a.y, a.yprime, a.matcoef, &lambda, a.p, a.icoption, a.varkind, a.ytrial, a.yptrial);
            dcnstr(a.neq, a.y, a.ytrial, a.constrcode, &allowed, a.relaxfac, &violated, &index);
            if (violated != 1) break;
            const double factor = allowed / *a.pnrm;
            for (int i = 0; i < n; ++i) a.p[i] *= factor;
            ratio *= factor;
            *a.pnrm = allowed;
            if (a.icprint >= 2) {
                ddaskrMessage("------ CONSTRAINT VIOL., PNRM = (R1), INDEX = (I1)", texts.first + 1, 0, 1, index, 0,
                              1, *a.pnrm);
            }
            if (*a.pnrm <= a.steptol) return 1;
        }
    }

    // The slope along the step and the smallest step length.
    const double slope = -2.0 * f1 * ratio;
    const double minLambda = a.steptol / *a.pnrm;
    if (a.icnosearch == 0 && a.icprint >= 2) {
        ddaskrMessage("------ MIN. LAMBDA = (R1)", texts.first + 2, 0, 0, 0, 0, 1, minLambda);
    }
    // With F1 infinite (a norm beyond 1e154) no trial passes the decrease test.
    if (a.icnosearch == 0 && !std::isfinite(f1)) return 1;

    // lambda = 1, 1/2, 1/4, ... until the sufficient decrease holds.
    double fnrmTrial = 0.0;
    for (;;) {
        dyypnw(a.neq, a.y, a.yprime, a.matcoef, &lambda, a.p, a.icoption, a.varkind, a.ytrial, a.yptrial);
        if (!trialNorm(fnrmTrial)) return 2;
        if (a.icnosearch == 1) break;
        const double f1Trial = 0.5 * fnrmTrial * fnrmTrial;
        if (a.icprint >= 2) {
            ddaskrMessage("------ LAMBDA = (R1)", texts.first + 3, 0, 0, 0, 0, 1, lambda);
            ddaskrMessage("------ NORM(F1) = (R1),  NORM(F1NEW) = (R2)", texts.first + 4, 0, 0, 0, 0, 2, f1,
                          f1Trial);
        }
        constexpr double kArmijo = 1.0e-4;
        if (f1Trial <= f1 + kArmijo * slope * lambda) break;
        if (lambda < minLambda || lambda == 0.0) return 1;  // 0 once a tiny STEPTOL underflows
        lambda *= 0.5;
    }

    // Accept the trial point.
    std::copy(a.ytrial, a.ytrial + n, a.y);
    std::copy(a.yptrial, a.yptrial + n, a.yprime);
    *a.fnrm = fnrmTrial;
    if (a.icprint >= 1) ddaskrMessage(texts.leaving, texts.first + 5, 0, 0, 0, 0, 1, *a.fnrm);
    return 0;
}

}  // namespace daskr
