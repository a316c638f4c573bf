// unloader_switch_slow: unloader_switch_fast with the band on at 2.75 and off
// at 1.5 and the slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyB<kSlowPlantSet, SetPoints{2.75, 1.5}>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
