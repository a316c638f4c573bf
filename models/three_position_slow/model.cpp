// three_position_slow: a three-valued switching state set by the first input:
// +1 at 0.4 or more, -1 at -0.4 or less, back to 0 within 0.15 of zero; all
// states start at zero; slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyG<kSlowPlantSet>>({0.0, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
