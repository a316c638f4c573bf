// differential_relief_slow: the switching state follows the balance less the
// third input plus 1.5 times the first input, on at 3.0 and off at 1.8; the
// flow passes only for a non-negative difference; slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyD<kSlowPlantSet>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
