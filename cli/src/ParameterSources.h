#pragma once

#include "caryndel/RunRecord.h"

#include <CLI/CLI.hpp>

#include <optional>

namespace caryndel {

// Gives p the parameter file's values for the parameters no option of app
// set (voxel sizes through xySpacing and zSpacing, as if given as options)
// and returns where each parameter's value came from.
ParameterOrigins ApplyParameterFile(const CLI::App& app, const ParameterFile& file, SegmentationParameters& p,
                                    std::optional<double>& xySpacing, std::optional<double>& zSpacing);

// Makes every option of app that sets a decimal parameter refuse NaN and
// infinities (the range checks pass NaN, as every comparison with it is
// false).
void RefuseNonFiniteNumbers(CLI::App& app);

} // namespace caryndel
