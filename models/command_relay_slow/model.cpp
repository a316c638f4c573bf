// command_relay_slow: the switching state follows the first input with
// hysteresis, on at 0.65 and off at 0.35; slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyA<kSlowPlantSet>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
