// relief_switch_fast: the switching state follows the balance against the band
// of unloader_switch_fast (on at 2.6, off at 1.4); the flow law uses the
// difference to the third input; fast plant set.
#include "model_families.h"

namespace kalmo::models {

const HybridModel& libraryModel() {
    static constexpr HybridModel model =
        describeModel<FamilyC<kFastPlantSet, SetPoints{2.6, 1.4}>>({0.8, 0.0, 0.0, 0.0});
    return model;
}

}  // namespace kalmo::models
