// filtered_command_relay: command_relay_fast with three first-order filter
// states of the inputs; fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyE<kFastPlantSet>>({0.8, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
