// three_position_fast: three_position_slow with the fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyG<kFastPlantSet>>({0.0, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
