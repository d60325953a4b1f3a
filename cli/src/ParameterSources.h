#pragma once

#include "caryndel/RunRecord.h"

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>

namespace caryndel {

// caryndel-segment's parameter options, one for each field of the
// parameter table, bound to the members of p (the voxel sizes to xySpacing
// and zSpacing, the nucleus diameter, which also takes "auto", to
// diameterText) and checked against the field's range; defaultText gives
// the shown default where it is not the member's value.
struct ParameterOptionTargets {
    SegmentationParameters& Parameters;
    std::optional<double>& XYSpacing;
    std::optional<double>& ZSpacing;
    std::string& DiameterText;
};
void AddParameterOptions(CLI::App& app, const std::string& group, ParameterOptionTargets targets,
                         const std::map<std::string, std::string>& defaultText);

// --nucleus-diameter's value: AutoNucleusDiameter for "auto" (any case), else
// a number of um from 1 to 100. Throws std::invalid_argument with the problem.
double ParseDiameter(const std::string& text);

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
