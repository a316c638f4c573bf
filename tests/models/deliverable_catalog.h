// The fourteen deliverables and the models they must hold, stated here from
// the model table rather than taken from the libraries' own folders, so a
// library built from a wrong definition shows against it.
#pragma once

#include <array>
#include <string_view>

#include "model_families.h"

namespace kalmo::models {

struct Deliverable {
    std::string_view name;
    char family;
    HybridModel model;
};

inline constexpr std::array<Deliverable, 14> kDeliverables = {{
    {"command_relay_slow", 'A', describeModel<FamilyA<kSlowPlantSet>>({0.8, 0, 0, 0})},
    {"unloader_switch_fast", 'B', describeModel<FamilyB<kFastPlantSet, SetPoints{2.6, 1.4}>>({0.8, 0, 0, 0})},
    {"relief_switch_fast", 'C', describeModel<FamilyC<kFastPlantSet, SetPoints{2.6, 1.4}>>({0.8, 0, 0, 0})},
    {"differential_relief_slow", 'D', describeModel<FamilyD<kSlowPlantSet>>({0.8, 0, 0, 0})},
    {"filtered_command_relay", 'E', describeModel<FamilyE<kFastPlantSet>>({0.8, 0, 0, 0, 0, 0, 0})},
    {"differential_relief_fast", 'D', describeModel<FamilyD<kFastPlantSet>>({0.8, 0, 0, 0})},
    {"sensor_relay_fast", 'F', describeModel<FamilyF<kFastPlantSet>>({0.8, 0, 0, 0, 0})},
    {"three_position_slow", 'G', describeModel<FamilyG<kSlowPlantSet>>({0, 0, 0, 0})},
    {"unloader_switch_slow", 'B', describeModel<FamilyB<kSlowPlantSet, SetPoints{2.75, 1.5}>>({0.8, 0, 0, 0})},
    {"command_relay_fast", 'A', describeModel<FamilyA<kFastPlantSet>>({0.8, 0, 0, 0})},
    {"relief_switch_slow", 'C', describeModel<FamilyC<kSlowPlantSet, SetPoints{2.75, 1.5}>>({0.8, 0, 0, 0})},
    {"command_relay_fast_alt", 'A', describeModel<FamilyA<kFastPlantSet>>({0.8, 0, 0, 0})},
    {"sensor_relay_slow", 'F', describeModel<FamilyF<kSlowPlantSet>>({0.8, 0, 0, 0, 0})},
    {"three_position_fast", 'G', describeModel<FamilyG<kFastPlantSet>>({0, 0, 0, 0})},
}};

}  // namespace kalmo::models
