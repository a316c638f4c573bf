// Input checks of the DASKR driver and the layout of its work arrays. Every
// check refuses with its own message, in the order written here.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ddaskr_driver.h"
#include "ddaskr_initial.h"
#include "ddaskr_work_layout.h"

namespace daskr {

namespace {

constexpr int kMaxOrder = 5;
constexpr int kDefaultNrmax = 5;
constexpr double kDefaultEpli = 0.05;

// A length as the work arrays record it: lengths beyond an int saturate.
int saturated(std::int64_t length) {
    return static_cast<int>(std::min<std::int64_t>(length, std::numeric_limits<int>::max()));
}

// The lengths a problem needs, exactly: a need beyond an int is refused,
// never clipped to one that a declared length could meet.
struct Needs {
    std::int64_t lenrw = 0;
    std::int64_t leniw = 0;
};

// The need of a work array whose layout a negative length of the
// preconditioner's storage leaves undefined: no declared length meets it.
constexpr std::int64_t kUnmeetable = std::numeric_limits<std::int64_t>::max();

// 1. The range of every option that the first call reads.
Flow checkOptions(DdaskrCall& c) {
    for (int i = 2; i <= 18; ++i) {
        int largest = 1;
        if (i == 10) largest = 3;
        if (i == 11 || i == 18) largest = 2;
        if (c.info(i) < 0 || c.info(i) > largest) {
            refuse(c, "DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID", 1, 0, 1, i);
            return Flow::Return;
        }
    }
    return Flow::Continue;
}

// 5. The Krylov settings.
Flow checkKrylovSettings(DdaskrCall& c) {
    c.iwork(kIwKrylov) = 1;
    const int neq = *c.neq;
    if (c.info(13) == 0) {
        c.iwork(kIwMaxl) = std::min(5, neq);
        c.iwork(kIwKmp) = std::min(5, neq);
        c.iwork(kIwNrmax) = kDefaultNrmax;
        c.rwork(kRwEpli) = kDefaultEpli;
        return Flow::Continue;
    }
    const int maxl = c.iwork(kIwMaxl);
    if (maxl < 1 || maxl > neq) {
        refuse(c, "DASKR--  MAXL (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. NEQ", 20, 0, 1, maxl);
        return Flow::Return;
    }
    const int kmp = c.iwork(kIwKmp);
    if (kmp < 1 || kmp > maxl) {
        refuse(c, "DASKR--  KMP (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. MAXL", 21, 0, 1, kmp);
        return Flow::Return;
    }
    const int nrmax = c.iwork(kIwNrmax);
    if (nrmax < 0) {
        refuse(c, "DASKR--  NRMAX (=I1) ILLEGAL. .LT. 0", 22, 0, 1, nrmax);
        return Flow::Return;
    }
    const double epli = c.rwork(kRwEpli);
    if (epli <= 0.0 || epli >= 1.0) {
        refuse(c, "DASKR--  EPLI (=R1) ILLEGAL. EITHER .LE. 0.D0 OR .GE. 1.D0", 23, 0, 0, 0, 0, 1, epli);
        return Flow::Return;
    }
    return Flow::Continue;
}

// 6. The controls of the initial-value calculation.
Flow checkInitialValueControls(DdaskrCall& c) {
    if (c.info(11) == 0) return Flow::Continue;
    if (c.info(17) == 0) {
        c.iwork(kIwIcmaxiter) = c.krylov() ? kDefaultIcmaxiterKrylov : kDefaultIcmaxiterDirect;
        c.iwork(kIwIcmaxmat) = c.krylov() ? kDefaultIcmaxmatKrylov : kDefaultIcmaxmatDirect;
        c.iwork(kIwIcmaxh) = kDefaultIcmaxh;
        c.iwork(kIwIcnosearch) = 0;
        c.rwork(kRwIctolfac) = kDefaultIctolfac;
        return Flow::Continue;
    }
    const int nosearch = c.iwork(kIwIcnosearch);
    if (c.iwork(kIwIcmaxiter) < 1 || c.iwork(kIwIcmaxmat) < 1 || c.iwork(kIwIcmaxh) < 1 || nosearch < 0 ||
        nosearch > 1 || c.rwork(kRwIctolfac) <= 0.0) {
        refuse(c, "DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL", 25);
        return Flow::Return;
    }
    return Flow::Continue;
}

// The number of columns of HIST.
int historyColumns(const DdaskrCall& c) {
    const int maxord = c.iwork(kIwMaxord);
    return c.krylov() ? maxord + 1 : std::max(maxord + 1, 4);
}

// 7. The lengths the problem needs, the matrix type and the column count.
Flow workOutLengths(DdaskrCall& c, Needs& needs) {
    const std::int64_t neq = *c.neq;
    const std::int64_t lenic = c.info(10) == 1 || c.info(10) == 3 ? neq : 0;
    c.lenid = c.info(11) == 1 || c.info(16) == 1 ? *c.neq : 0;
    c.ncphi = historyColumns(c);
    const std::int64_t base = std::int64_t{kRwFixedLength} + 3 * std::int64_t{c.nrt};
    std::int64_t lenpd = 0;
    std::int64_t lenrw = 0;
    std::int64_t leniw = 0;
    if (!c.krylov()) {
        if (c.info(6) == 0) {
            lenpd = neq * neq;
            c.iwork(kIwMtype) = c.info(5) == 1 ? 1 : 2;
            lenrw = base + neq * (neq + c.ncphi + 3);
        } else {
            const int ml = c.iwork(kIwMl);
            if (ml < 0 || ml >= neq) {
                refuse(c, "DASKR--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 17, 0, 1, ml);
                return Flow::Return;
            }
            const int mu = c.iwork(kIwMu);
            if (mu < 0 || mu >= neq) {
                refuse(c, "DASKR--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 18, 0, 1, mu);
                return Flow::Return;
            }
            const std::int64_t meband = 2 * std::int64_t{ml} + mu + 1;
            lenpd = meband * neq;
            c.iwork(kIwMtype) = c.info(5) == 1 ? 4 : 5;
            lenrw = base + neq * (meband + c.ncphi + 3);
            // Saved values of Y and YPRIME for the band difference quotients.
            if (c.info(5) == 0) lenrw += 2 * (neq / (std::int64_t{ml} + mu + 1)) + 2;
        }
        leniw = std::int64_t{kIwFixedLength} + neq + c.lenid + lenic;
        c.iwork(kIwPrecwork) = saturated(lenpd + 1);
    } else {
        const std::int64_t maxl = c.iwork(kIwMaxl);
        const std::int64_t kmp = c.iwork(kIwKmp);
        const std::int64_t lenwp = c.iwork(kIwLenwp);
        lenpd = (maxl + 3 + std::min<std::int64_t>(1, maxl - kmp)) * neq + (maxl + 3) * maxl + 1 + lenwp;
        lenrw = base + neq * (std::int64_t{c.iwork(kIwMaxord)} + 5) + lenpd;
        leniw = std::int64_t{kIwFixedLength} + c.lenid + lenic + c.iwork(kIwLeniwp);
        c.iwork(kIwPrecwork) = saturated(lenpd - lenwp + 1);
    }
    if (c.info(16) == 1) lenrw += neq;
    if (c.krylov() && c.iwork(kIwLenwp) < 0) lenrw = kUnmeetable;
    if (c.krylov() && c.iwork(kIwLeniwp) < 0) leniw = kUnmeetable;
    needs.lenrw = lenrw;
    needs.leniw = leniw;
    c.iwork(kIwLenrw) = saturated(lenrw);
    c.iwork(kIwLeniw) = saturated(leniw);
    c.iwork(kIwLenpd) = saturated(lenpd);
    return Flow::Continue;
}

}  // namespace

Flow checkFirstCall(DdaskrCall& c) {
    // A new problem: what the arrays held before is no longer there to
    // continue, whatever the checks find.
    forgetProblem(c);

    // 1, 2.
    if (checkOptions(c) == Flow::Return) return Flow::Return;
    const int neq = *c.neq;
    if (neq < 1) {
        refuse(c, "DASKR--  NEQ (=I1) .LE. 0", 2, 0, 1, neq);
        return Flow::Return;
    }

    // 3. The largest order.
    if (c.info(9) == 0) {
        c.iwork(kIwMaxord) = kMaxOrder;
    } else if (c.iwork(kIwMaxord) < 1 || c.iwork(kIwMaxord) > kMaxOrder) {
        refuse(c, "DASKR--  MAXORD (=I1) NOT IN RANGE", 3, 0, 1, c.iwork(kIwMaxord));
        return Flow::Return;
    }

    // 4. Constraints: codes for the initial values come before VARKIND;
    // nonnegativity applies in the steps.
    const int constraints = c.info(10);
    c.lid = constraints == 1 || constraints == 3 ? kIwConstrCode + neq : kIwConstrCode;
    c.nonneg = constraints == 2 || constraints == 3 ? 1 : 0;

    // 5 to 8.
    if (c.krylov() && checkKrylovSettings(c) == Flow::Return) return Flow::Return;
    if (checkInitialValueControls(c) == Flow::Return) return Flow::Return;
    Needs needs;
    if (workOutLengths(c, needs) == Flow::Return) return Flow::Return;
    if (c.lrw < needs.lenrw) {
        refuse(c, "DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)", 4, 0, 2, c.iwork(kIwLenrw),
               c.lrw);
        return Flow::Return;
    }
    if (c.liw < needs.leniw) {
        refuse(c, "DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 5, 0, 2, c.iwork(kIwLeniw),
               c.liw);
        return Flow::Return;
    }

    // 9. The constraint codes and the initial Y against them.
    if (constraints == 1 || constraints == 3) {
        int* codes = c.iwork.at(kIwConstrCode);
        for (int i = 0; i < neq; ++i) {
            if (codes[i] < -2 || codes[i] > 2) {
                refuse(c, "DASKR--  ILLEGAL IWORK VALUE FOR INFO(10) .NE. 0", 26);
                return Flow::Return;
            }
        }
        int violated = 0;
        dcnst0(c.neq, c.y, codes, &violated);
        if (violated != 0) {
            refuse(c, "DASKR--  Y(I) AND IWORK(40+I) (I=I1) INCONSISTENT", 27, 0, 1, violated);
            return Flow::Return;
        }
    }

    // 10. The kinds of the components.
    c.hasAlgebraic = true;
    if (c.lenid > 0) {
        const int* varkind = c.iwork.at(c.lid);
        c.hasAlgebraic = false;
        for (int i = 0; i < neq; ++i) {
            if (varkind[i] != 1 && varkind[i] != -1) {
                refuse(c, "DASKR--  ILLEGAL IWORK VALUE FOR INFO(11) .NE. 0", 24);
                return Flow::Return;
            }
            if (varkind[i] == -1) c.hasAlgebraic = true;
        }
    }

    // 11 to 13. Every comparison with a NaN time is false, and an infinite
    // one makes the smallest step infinite: neither can be integrated to.
    if (!std::isfinite(c.tout) || !std::isfinite(*c.t)) {
        refuseNonFiniteTimes(c);
        return Flow::Return;
    }
    if (c.tout == *c.t) {
        refuse(c, "DASKR--  TOUT (=R1) IS EQUAL TO T (=R2)", 19, 0, 0, 0, 0, 2, c.tout, *c.t);
        return Flow::Return;
    }
    if (c.nrt < 0) {
        refuse(c, "DASKR--  NRT (=I1) .LT. 0", 30, 1, 1, c.nrt);
        return Flow::Return;
    }
    if (c.info(7) == 1 && !(c.rwork(kRwHmax) > 0.0)) {  // NaN too
        refuse(c, "DASKR--  HMAX (=R1) .LT. 0.0", 10, 0, 0, 0, 0, 1, c.rwork(kRwHmax));
        return Flow::Return;
    }

    // 14. The counters of a new problem.
    for (int position : {kIwNst, kIwNre, kIwNje, kIwNetf, kIwNcfn, kIwNcfl, kIwNni, kIwNli, kIwNps, kIwNrtCalls}) {
        c.iwork(position) = 0;
    }
    c.iwork(kIwIcprint) = c.info(18);
    *c.idid = 1;
    return Flow::Continue;
}

void forgetProblem(DdaskrCall& c) { c.iwork(kIwLid) = 0; }

void recordProblem(DdaskrCall& c) {
    c.iwork(kIwLid) = c.lid;
    c.iwork(kIwLenid) = c.lenid;
    c.iwork(kIwNonneg) = c.nonneg;
}

Flow recallProblem(DdaskrCall& c) {
    // Nothing is read from arrays shorter than their fixed positions, nor
    // laid out beyond the lengths the problem's first call found it needs.
    if (c.liw < kIwFixedLength) {
        refuse(c, "DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 5, 0, 2, kIwFixedLength, c.liw);
        return Flow::Return;
    }
    const int lenrw = std::max(c.iwork(kIwLenrw), kRwFixedLength);
    if (c.lrw < lenrw) {
        refuse(c, "DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)", 4, 0, 2, lenrw, c.lrw);
        return Flow::Return;
    }
    if (c.liw < c.iwork(kIwLeniw)) {
        refuse(c, "DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 5, 0, 2, c.iwork(kIwLeniw),
               c.liw);
        return Flow::Return;
    }
    c.lid = c.iwork(kIwLid);
    c.lenid = c.iwork(kIwLenid);
    c.nonneg = c.iwork(kIwNonneg);
    // Without the description of a started problem (no first call, or one
    // refused or failed before the integration could start) there is nothing
    // to continue, and the positions it gives would lie outside IWORK.
    const int neq = *c.neq;
    const bool started = (c.lid == kIwConstrCode || c.lid == kIwConstrCode + neq) &&
                         (c.lenid == 0 || c.lenid == neq) && (c.nonneg == 0 || c.nonneg == 1);
    if (!started) {
        refuse(c, "DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID", 1, 0, 1, 1);
        return Flow::Return;
    }
    c.ncphi = historyColumns(c);
    return Flow::Continue;
}

Flow checkTolerances(DdaskrCall& c) {
    // The counters at the start of the call.
    c.iwork(kIwNstAtCall) = c.iwork(kIwNst);
    c.nniAtCall = c.iwork(kIwNni);
    c.nliAtCall = c.iwork(kIwNli);
    c.ncfnAtCall = c.iwork(kIwNcfn);
    c.ncflAtCall = c.iwork(kIwNcfl);

    const int neq = *c.neq;
    bool somePositive = false;
    for (int i = 0; i < neq; ++i) {
        const double rtol = c.info(2) == 1 ? c.rtol[i] : c.rtol[0];
        const double atol = c.info(2) == 1 ? c.atol[i] : c.atol[0];
        if (rtol < 0.0) {
            refuse(c, "DASKR--  SOME ELEMENT OF RTOL IS .LT. 0", 6);
            return Flow::Return;
        }
        if (atol < 0.0) {
            refuse(c, "DASKR--  SOME ELEMENT OF ATOL IS .LT. 0", 7);
            return Flow::Return;
        }
        if (rtol > 0.0 || atol > 0.0) somePositive = true;
    }
    if (!somePositive) {
        refuse(c, "DASKR--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO", 8);
        return Flow::Return;
    }
    return Flow::Continue;
}

void layOutVectors(DdaskrCall& c) {
    const int neq = *c.neq;
    c.lresval = kRwVectors;
    c.lsavres = c.krylov() ? c.lresval + neq : c.lresval;
    c.lcorr = c.lsavres + neq;
    c.lwt = c.lcorr + neq;
    c.letwt = c.info(16) == 1 ? c.lwt + neq : c.lwt;
    c.lhist = c.letwt + neq;
    c.lrootv0 = c.lhist + c.ncphi * neq;
    c.lrootv1 = c.lrootv0 + c.nrt;
    c.lrootvx = c.lrootv1 + c.nrt;
    c.lwmat = c.lrootvx + c.nrt;
    c.iwork(kIwPivots) = c.lid + c.lenid;
}

}  // namespace daskr
