// command_relay_fast_alt: the same model as command_relay_fast, built as a
// library of its own.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyA<kFastPlantSet>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
