// relief_switch_slow: relief_switch_fast with the band on at 2.75 and off at
// 1.5 and the slow plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyC<kSlowPlantSet, SetPoints{2.75, 1.5}>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
