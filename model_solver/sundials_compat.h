// The few places where the SUNDIALS 6 interface installed here differs from
// the SUNDIALS 7 interface, so that the IDA backend builds against either.
#pragma once

#include <ida/ida.h>
#include <sundials/sundials_config.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_types.h>

#include <cstdio>
#include <type_traits>

namespace kalmo::sun {

#if SUNDIALS_VERSION_MAJOR >= 7
using Real = sunrealtype;
// Version 7 takes a communicator value; none means a serial context.
inline int createContext(SUNContext* context) { return SUNContext_Create(SUN_COMM_NULL, context); }
#else
using Real = realtype;
// Version 6 takes a pointer to an optional MPI communicator.
inline int createContext(SUNContext* context) { return SUNContext_Create(nullptr, context); }
#endif

// Sends the error and warning texts of the IDA memory ida to file; false
// where the installed version offers no such setting (version 7 writes them
// through its logger).
#if SUNDIALS_VERSION_MAJOR >= 7
inline bool setErrorFile(void*, std::FILE*) { return false; }
#else
inline bool setErrorFile(void* ida, std::FILE* file) { return IDASetErrFile(ida, file) == IDA_SUCCESS; }
#endif

// The backend hands the caller's double arrays to SUNDIALS and back without
// conversion.
static_assert(std::is_same_v<Real, double>, "SUNDIALS must be built with double precision");

}  // namespace kalmo::sun
