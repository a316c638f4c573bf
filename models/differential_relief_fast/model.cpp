// differential_relief_fast: differential_relief_slow with the fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyD<kFastPlantSet>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
