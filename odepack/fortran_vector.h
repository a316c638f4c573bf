// A(1:n) over caller storage: 1-based access for the ported integrator
// routines, bounds-checked in debug builds only.
#pragma once

#include <cassert>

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

}  // namespace odepack
