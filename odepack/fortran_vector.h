// A(1:n) over caller storage: 1-based access for the ported integrator
// routines, bounds-checked in debug builds only.
#pragma once

#include <cassert>
#include <cstddef>

namespace odepack {

template <class T>
class FortranVector {
public:
    FortranVector(T* data, int n) : data_(data), n_(n) {}
    T& operator()(int i) const {
        assert(1 <= i && i <= n_);
        return data_[i - 1];
    }
    // Address of A(i), to pass a trailing segment on; A(n+1) is the end.
    T* at(int i) const {
        assert(1 <= i && i <= n_ + 1);
        return data_ + (i - 1);
    }
    int size() const { return n_; }
    T* data() const { return data_; }

private:
    T* data_;
    int n_;
};

// A(1:rows, 1:cols) stored column by column over caller storage, leading
// dimension rows; checked in debug builds only, like FortranVector.
template <class T>
class FortranMatrix {
public:
    FortranMatrix(T* data, int rows, int cols) : data_(data), rows_(rows), cols_(cols) {}
    T& operator()(int i, int j) const {
        assert(1 <= i && i <= rows_ && 1 <= j && j <= cols_);
        return data_[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * rows_];
    }
    // Address of A(1, j), to pass a column on; A(1, cols+1) is the end.
    T* column(int j) const {
        assert(1 <= j && j <= cols_ + 1);
        return data_ + static_cast<std::ptrdiff_t>(j - 1) * rows_;
    }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    T* data() const { return data_; }

private:
    T* data_;
    int rows_;
    int cols_;
};

}  // namespace odepack
