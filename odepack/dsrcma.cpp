#include "dsrcma.h"

#include <cstddef>

namespace odepack {

namespace {

// Walks the record's fields in save order and moves each one between the
// record and the next slot of rsav or isav, in the direction given.
class RecordMover {
public:
    RecordMover(double* rsav, int* isav, bool restore) : rsav_(rsav), isav_(isav), restore_(restore) {}

    void real(double& field) {
        if (restore_) field = rsav_[nr_]; else rsav_[nr_] = field;
        ++nr_;
    }
    void integer(int& field) {
        if (restore_) field = isav_[ni_]; else isav_[ni_] = field;
        ++ni_;
    }
    template <std::size_t Len>
    void reals(double (&array)[Len]) {  // elements 1..Len-1; element 0 is unused
        for (std::size_t i = 1; i < Len; ++i) real(array[i]);
    }

private:
    double* rsav_;
    int* isav_;
    bool restore_;
    int nr_ = 0, ni_ = 0;
};

// The integrator part (218 reals, 37 integers), then the switching part
// (22 reals, 9 integers).
void move_integrator_and_switching(Lsoda_common_data& s, RecordMover& m) {
    m.real(s.CONIT);
    m.real(s.CRATE);
    m.reals(s.EL);
    for (int j = 1; j <= 12; ++j) m.reals(s.ELCO[j]);  // ELCO(1..13, j), column by column
    m.real(s.HOLD);
    m.real(s.RMAX);
    for (int j = 1; j <= 12; ++j) m.reals(s.TESCO[j]);  // TESCO(1..3, j)
    for (double* x : {&s.CCMAX, &s.EL0, &s.H, &s.HMIN, &s.HMXI, &s.HU, &s.RC, &s.TN, &s.UROUND})
        m.real(*x);
    for (int* x : {&s.INIT, &s.MXSTEP, &s.MXHNIL, &s.NHNIL, &s.NSLAST, &s.NYH, &s.IALTH, &s.IPUP,
                   &s.LMAX, &s.MEO, &s.NQNYH, &s.NSLP, &s.ICF, &s.IERPJ, &s.IERSL, &s.JCUR,
                   &s.JSTART, &s.KFLAG, &s.L, &s.LYH, &s.LEWT, &s.LACOR, &s.LSAVF, &s.LWM, &s.LIWM,
                   &s.METH, &s.MITER, &s.MAXORD, &s.MAXCOR, &s.MSBP, &s.MXNCF, &s.N, &s.NQ, &s.NST,
                   &s.NFE, &s.NJE, &s.NQU})
        m.integer(*x);

    m.real(s.TSW);
    m.reals(s.CM1);
    m.reals(s.CM2);
    for (double* x : {&s.PDEST, &s.PDLAST, &s.RATIO, &s.PDNORM}) m.real(*x);
    for (int* x : {&s.INSUFR, &s.INSUFI, &s.IXPR, &s.ICOUNT, &s.IRFLAG, &s.JTYP, &s.MUSED,
                   &s.MXORDN, &s.MXORDS})
        m.integer(*x);
}

// The root-finding part (5 reals, 9 integers).
void move_root_finding(Lsoda_common_data& s, RecordMover& m) {
    for (double* x : {&s.ALPHA, &s.X2, &s.T0, &s.TLAST, &s.TOUTC}) m.real(*x);
    for (int* x : {&s.LG0, &s.LG1, &s.LGX, &s.IMAX, &s.LAST, &s.IRFND, &s.ITASKC, &s.NGC, &s.NGE})
        m.integer(*x);
}

}  // namespace

void dsrcma(double* rsav, int* isav, int* job, Lsoda_common_data& state) {
    RecordMover mover(rsav, isav, *job == 2);
    move_integrator_and_switching(state, mover);
}

void dsrcar(double* rsav, int* isav, int* job, Lsoda_common_data& state) {
    RecordMover mover(rsav, isav, *job == 2);
    move_integrator_and_switching(state, mover);
    move_root_finding(state, mover);
}

}  // namespace odepack
