// unloader_switch_fast: the switching state follows the balance against a band
// shifted by 0.15 times the first input, on at 2.6 and off at 1.4; while on,
// the supply drops to a fifth; fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyB<kFastPlantSet, SetPoints{2.6, 1.4}>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
