// The one place of DASKR's process-wide saved variables.
#include "ddaskr_saved.h"

namespace daskr {

namespace {
DdaskrSavedVariables g_ddaskrSaved;
DkrootsSavedVariables g_dkrootsSaved;
}  // namespace

DdaskrSavedVariables& ddaskrSaved() { return g_ddaskrSaved; }
DkrootsSavedVariables& dkrootsSaved() { return g_dkrootsSaved; }

}  // namespace daskr
