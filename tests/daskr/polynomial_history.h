// The BDF history of a step ending at tn whose earlier points lie at
// tn - psi(1), tn - psi(2), ...: column j+1 of HIST holds psi(1)*...*psi(j)
// times the divided difference of y over tn, ..., tn - psi(j). Built from
// given functions, so that tests know the interpolant independently.
#pragma once

#include <functional>
#include <vector>

namespace daskr::test {

struct History {
    std::vector<double> hist;  // n rows, q + 1 columns
    double hsum[6] = {};       // HSUM
};

inline History historyOf(const std::vector<std::function<double(double)>>& ys, double tn,
                         const std::vector<double>& psi) {
    const int n = static_cast<int>(ys.size());
    const int q = static_cast<int>(psi.size());
    std::vector<double> t{tn};
    for (int j = 1; j <= q; ++j) t.push_back(tn - psi[j - 1]);
    History h;
    h.hist.assign(static_cast<std::size_t>(n) * (q + 1), 0.0);
    for (int j = 0; j < q; ++j) h.hsum[j] = psi[j];
    for (int c = 0; c < n; ++c) {
        // Divided differences d[j] = y[t0, ..., tj], built in place.
        std::vector<double> d;
        for (double ti : t) d.push_back(ys[c](ti));
        for (int level = 1; level <= q; ++level) {
            for (int i = q; i >= level; --i) d[i] = (d[i - 1] - d[i]) / (t[i - level] - t[i]);
        }
        double scale = 1.0;
        for (int j = 0; j <= q; ++j) {
            h.hist[c + static_cast<std::size_t>(j) * n] = scale * d[j];
            if (j < q) scale *= psi[j];
        }
    }
    return h;
}

}  // namespace daskr::test
