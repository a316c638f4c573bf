// sensor_relay_slow: sensor_relay_fast with the slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyF<kSlowPlantSet>>({0.8, 0.0, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
