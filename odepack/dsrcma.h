// Save and restore of the LSODA state record through plain arrays.
#pragma once

#include "lsoda_common_data.h"

namespace odepack {

// Array lengths: dsrcma moves the integrator and switching parts of the
// record, dsrcar also the root-finding part.
inline constexpr int kDsrcmaReals = 240;
inline constexpr int kDsrcmaInts = 46;
inline constexpr int kDsrcarReals = 245;
inline constexpr int kDsrcarInts = 55;

// dsrcma: *job 2 copies rsav (240 doubles) and isav (46 ints) into the record;
// any other job copies the record into them. The print switch, the message and
// ierr are not copied.
void dsrcma(double* rsav, int* isav, int* job, Lsoda_common_data& state);

// dsrcar: as dsrcma with the root-finding part added: rsav 245 doubles,
// isav 55 ints.
void dsrcar(double* rsav, int* isav, int* job, Lsoda_common_data& state);

}  // namespace odepack
