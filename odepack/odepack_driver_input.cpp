// Input checks, optional inputs and the work-array layout of the LSODA/LSODAR
// drivers (ISTATE 1 and 3). Every check refuses with its own fixed text, in
// the order written here.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "blas1.h"
#include "odepack.h"
#include "odepack_driver.h"
#include "time_direction.h"

namespace odepack {

namespace {

// These defaults apply when IOPT is 0 or the IWORK slot holds 0; the two order caps also bound any
// larger requested order.
constexpr int kDefaultMxstep = 500;
constexpr int kDefaultMxhnil = 10;
constexpr int kMaxAdamsOrder = 12;
constexpr int kMaxBdfOrder = 5;

// Optional inputs after defaults and limits.
Flow read_optional_inputs(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    const bool first = *c.istate == 1;
    // With IOPT 0 the step bounds and print flag are reset on every ISTATE 1 or 3 call, but H0 and
    // the order caps are set only on a first call, so a continuation keeps its orders.
    if (c.iopt == 0) {
        s.IXPR = 0;
        s.MXSTEP = kDefaultMxstep;
        s.MXHNIL = kDefaultMxhnil;
        s.HMXI = 0.0;
        s.HMIN = 0.0;
        if (first) {
            c.h0 = 0.0;
            s.MXORDN = kMaxAdamsOrder;
            s.MXORDS = kMaxBdfOrder;
        }
        return Flow::Continue;
    }

    const int ixpr = c.iwork(kIwIxpr);
    if (ixpr < 0 || ixpr > 1) {
        refuse(c, "IXPR has illegal value.");
        return Flow::Return;
    }
    s.IXPR = ixpr;
    const int mxstep = c.iwork(kIwMxstep);
    if (mxstep < 0) {
        refuse(c, "MXSTEP < 0.");
        return Flow::Return;
    }
    s.MXSTEP = mxstep == 0 ? kDefaultMxstep : mxstep;
    const int mxhnil = c.iwork(kIwMxhnil);
    if (mxhnil < 0) {
        refuse(c, "MXHNIL < 0");
        return Flow::Return;
    }
    s.MXHNIL = mxhnil == 0 ? kDefaultMxhnil : mxhnil;

    if (first) {
        c.h0 = c.rwork(kRwH0);
        if (!std::isfinite(c.h0)) {
            refuse(c, "H0 is not finite.");
            return Flow::Return;
        }
        const int mxordn = c.iwork(kIwMxordn);
        if (mxordn < 0) {
            refuse(c, "MXORDN < 0");
            return Flow::Return;
        }
        // A zero request becomes 100 before the cap, so 0 and anything above 12 both give 12,
        // while a request of 7 stays 7.
        s.MXORDN = std::min(mxordn == 0 ? 100 : mxordn, kMaxAdamsOrder);
        const int mxords = c.iwork(kIwMxords);
        if (mxords < 0) {
            refuse(c, "MXORDS < 0");
            return Flow::Return;
        }
        s.MXORDS = std::min(mxords == 0 ? 100 : mxords, kMaxBdfOrder);
        // An H0 that points away from TOUT, as judged by signOfProduct, is refused; this runs only
        // on a first call, the only time H0 is read.
        if (signOfProduct(c.tout - *c.t, c.h0) < 0.0) {
            refuse(c, "TOUT and T imply integration direction incompatible with H0");
            return Flow::Return;
        }
    }

    const double hmax = c.rwork(kRwHmax);
    if (hmax < 0.0) {
        refuse(c, "HMAX < 0");
        return Flow::Return;
    }
    if (!std::isfinite(hmax)) {
        refuse(c, "HMAX is not finite.");
        return Flow::Return;
    }
    // HMAX is kept as its reciprocal so that 0 means no bound: HMAX 0.5 stores 2, and a step h is
    // too long when |h| * HMXI > 1.
    s.HMXI = hmax > 0.0 ? 1.0 / hmax : 0.0;
    const double hmin = c.rwork(kRwHmin);
    if (hmin < 0.0) {
        refuse(c, "HMIN < 0.0");
        return Flow::Return;
    }
    if (!std::isfinite(hmin)) {
        refuse(c, "HMIN is not finite.");
        return Flow::Return;
    }
    s.HMIN = hmin;
    return Flow::Continue;
}

// Caps a 64-bit length at the int maximum for the IWORK output slots and warning values; the
// comparisons with LRW and LIW use the unclamped lengths.
int clamp_to_int(std::int64_t v) {
    return static_cast<int>(std::min<std::int64_t>(v, std::numeric_limits<int>::max()));
}

}  // namespace

Flow check_inputs(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    const int istate = *c.istate;
    const int n = c.neq[0];
    if (n < 1) {
        refuse(c, "NEQ < 1.");
        return Flow::Return;
    }
    if (istate == 3 && n > s.N) {
        refuse(c, "ISTATE == 3 and NEQ increased.");
        return Flow::Return;
    }
    s.N = n;
    if (c.itol < 1 || c.itol > 4) {
        refuse(c, "ITOL has illegal value.");
        return Flow::Return;
    }
    if (c.iopt < 0 || c.iopt > 1) {
        refuse(c, "IOPT has illegal value.");
        return Flow::Return;
    }
    if (c.jt != 1 && c.jt != 2 && c.jt != 4 && c.jt != 5) {
        refuse(c, "JT has illegal value.");
        return Flow::Return;
    }
    s.JTYP = c.jt;
    if (c.jt > 2) {
        const int ml = c.iwork(kIwMl);
        if (ml < 0 || ml >= n) {
            refuse(c, "ML has illegal value.");
            return Flow::Return;
        }
        const int mu = c.iwork(kIwMu);
        if (mu < 0 || mu >= n) {
            refuse(c, "MU has illegal value.");
            return Flow::Return;
        }
    }
    if (c.g != nullptr) {
        if (c.ng < 0) {
            refuse(c, "NG < 0");
            return Flow::Return;
        }
        // NG may differ from the last call only right after a root return (IRFND set); otherwise
        // the root work areas laid out for NGC would no longer match.
        if (istate == 3 && s.IRFND == 0 && c.ng != s.NGC) {
            refuse(c, "NG changed illegally (i.e. not immediately after a root was found)");
            return Flow::Return;
        }
        s.NGC = c.ng;
    }
    return read_optional_inputs(c);
}

Flow lay_out_work(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    const int istate = *c.istate;
    const int n = s.N;
    if (istate == 1) {
        // Only a first call starts in Adams and fixes NYH at N; later calls keep NYH, so it stays
        // the row stride of the history even when N shrinks.
        s.METH = 1;
        s.NYH = n;
    }

    // Segment starts; the history array follows the root work areas.
    std::int64_t lyhnew = kRwWork;
    if (c.g == nullptr) {
        s.LYH = kRwWork;
    } else {
        const std::int64_t ng = c.ng;
        s.LG0 = kRwWork;
        // Example: NG = 2 puts G0 at 21, G1 at 23, GX at 25 and the history at 27.
        s.LG1 = static_cast<int>(kRwWork + ng);
        s.LGX = static_cast<int>(kRwWork + 2 * ng);
        lyhnew = kRwWork + 3 * ng;
        if (istate == 1) {
            s.LYH = static_cast<int>(lyhnew);
        } else if (lyhnew != s.LYH &&
                   static_cast<std::int64_t>(s.L) * s.NYH + lyhnew - 1 <= c.lrw) {
            // NG changed after a root: move the history columns in use, in
            // the direction that makes the overlapping copy safe.
            const int count = s.L * s.NYH;
            // With inc -1 BLAS dcopy walks both arrays from their last element, so a move to
            // higher addresses reads each entry before it is overwritten.
            const int inc = lyhnew < s.LYH ? 1 : -1;
            dcopy_(&count, c.rwork.at(s.LYH), &inc, c.rwork.at(static_cast<int>(lyhnew)), &inc);
            s.LYH = static_cast<int>(lyhnew);
        }
    }

    // Lengths, in 64 bits: the Adams history needs MXORDN + 1 columns, the
    // BDF history MXORDS + 1 columns followed by the matrix.
    const std::int64_t nyh = s.NYH;
    // Example: N = 3, no roots (lyhnew 21), MXORDN 12, MXORDS 5 give len1n = 20 + 39 = 59, len1s =
    // 20 + 18 = 38, LWM = 39; a full matrix adds 11, so len1s becomes 49 and lenrw is 59 + 9 = 68.
    const std::int64_t len1n = lyhnew - 1 + (s.MXORDN + 1) * nyh;
    std::int64_t len1s = lyhnew - 1 + (s.MXORDS + 1) * nyh;
    s.LWM = static_cast<int>(len1s + 1);
    std::int64_t lenwm = 0;
    if (c.jt <= 2) {
        lenwm = static_cast<std::int64_t>(n) * n + 2;
    } else {
        const std::int64_t ml = c.iwork(kIwMl);
        const std::int64_t mu = c.iwork(kIwMu);
        // The two extra places are WM(1) and WM(2), ahead of the matrix at WM(3).
        lenwm = (2 * ml + mu + 1) * n + 2;
    }
    len1s += lenwm;
    // The current method's need (len1c) decides whether the call can go on; the larger of the two
    // (len1) is what a later switch could need and is reported in IWORK(17).
    const std::int64_t len1c = s.METH == 1 ? len1n : len1s;
    const std::int64_t len1 = std::max(len1n, len1s);
    const std::int64_t lenrw = len1 + 3 * static_cast<std::int64_t>(n);
    const std::int64_t lenrwc = len1c + 3 * static_cast<std::int64_t>(n);
    c.iwork(kIwLenrw) = clamp_to_int(lenrw);
    s.LIWM = 1;
    const std::int64_t leniw = static_cast<std::int64_t>(kIwPivots) - 1 + n;
    const std::int64_t leniwc = s.METH == 1 ? kIwPivots - 1 : leniw;
    c.iwork(kIwLeniw) = clamp_to_int(leniw);

    // On a first call nothing is written and ISTATE is -3; on ISTATE 3 the integration already has
    // a state at TN, so fail hands it back with ISTATE -7.
    if (c.lrw < lenrwc) {
        if (istate == 1) {
            refuse(c, "RWORK is not long enough.");
        } else {
            fail(c, -7, "RWORK length too small to proceed.");
        }
        return Flow::Return;
    }
    if (c.liw < leniwc) {
        if (istate == 1) {
            refuse(c, "IWORK is not long enough.");
        } else {
            fail(c, -7, "IWORK length too small to proceed.");
        }
        return Flow::Return;
    }

    // The weight, SAVF and ACOR vectors of N each follow the larger layout when RWORK allows;
    // otherwise they follow the current method's, and INSUFR 2 records the shortfall.
    s.LEWT = static_cast<int>(len1 + 1);
    s.INSUFR = 0;
    if (c.lrw < lenrw) {
        s.INSUFR = 2;
        s.LEWT = static_cast<int>(len1c + 1);
        if (s.iprint == 1) {
            warn(c.texts.rwork_warning);
            warn("      may not be later.  Integration will proceed anyway.");
            warn("      Length needed is LENRW = I1, while LRW = I2.", 2, clamp_to_int(lenrw),
                 c.lrw);
        }
    }
    s.LSAVF = s.LEWT + n;
    s.LACOR = s.LEWT + 2 * n;
    s.INSUFI = 0;
    if (c.liw < leniw) {
        s.INSUFI = 2;
        if (s.iprint == 1) {
            warn(c.texts.iwork_warning);
            warn("      may not be later.  Integration will proceed anyway.");
            warn("      Length needed is LENIW = I1, while LIW = I2.", 2, clamp_to_int(leniw),
                 c.liw);
        }
    }

    // A NaN tolerance passes every comparison and an infinite one makes
    // every error weight infinite: both are refused.
    for (int i = 1; i <= n; ++i) {
        if (c.rtol_i(i) < 0.0) {
            refuse(c, "RTOL < 0.0");
            return Flow::Return;
        }
        // The sign test comes first, so a negative value is reported as below zero; a NaN fails
        // the sign test silently and is caught here.
        if (!std::isfinite(c.rtol_i(i))) {
            refuse(c, "RTOL is not finite.");
            return Flow::Return;
        }
        if (c.atol_i(i) < 0.0) {
            refuse(c, "ATOL < 0.0");
            return Flow::Return;
        }
        if (!std::isfinite(c.atol_i(i))) {
            refuse(c, "ATOL is not finite.");
            return Flow::Return;
        }
    }

    if (istate == 3) {
        s.JSTART = -1;
        if (s.METH == 2) {
            // A BDF integration in progress takes up a new matrix type at
            // once: the matrix segment has just been laid out for it, and
            // may have moved with NG, so its increment scale is written again.
            s.MITER = s.JTYP;
            c.rwork(s.LWM) = std::sqrt(s.UROUND);
        }
        if (n < s.NYH) {
            // Columns beyond those in use must not feed a later order increase.
            const int from = s.LYH + s.L * s.NYH;
            const int to = s.LYH + (s.MAXORD + 1) * s.NYH - 1;
            for (int i = from; i <= to; ++i) c.rwork(i) = 0.0;
        }
    }
    return Flow::Continue;
}

}  // namespace odepack
