// The players behind Render(), one file each; render.cc calls the ones that are built in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace slimtune::testing {

std::optional<std::vector<float>> RenderWithOpenmpt(const std::vector<std::uint8_t>& module,
                                                    double max_seconds);
std::optional<std::vector<float>> RenderWithXmp(const std::vector<std::uint8_t>& module, double max_seconds);

}  // namespace slimtune::testing
