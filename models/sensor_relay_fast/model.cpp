// sensor_relay_fast: the switching state follows a lagged sensor of five times
// the first input, on at 2.8 and off at 1.8; fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyF<kFastPlantSet>>({0.8, 0.0, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
