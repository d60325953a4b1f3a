#include "ParameterSources.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace caryndel {

ParameterOrigins ApplyParameterFile(const CLI::App& app, const ParameterFile& file, SegmentationParameters& p,
                                    std::optional<double>& xySpacing, std::optional<double>& zSpacing)
{
    ParameterOrigins origins;
    for (const ParameterField& field : ParameterFields()) {
        const bool given = app.get_option(field.Option)->count() > 0;
        const bool inFile = file.Given.count(field.Key) > 0;
        origins[field.Key] = given ? "option" : inFile ? "file" : "default";
        if (given || !inFile)
            continue;
        const std::string key = field.Key;
        if (key == "XYSpacing")
            xySpacing = file.Values.XYSpacing;
        else if (key == "ZSpacing")
            zSpacing = file.Values.ZSpacing;
        else
            std::visit([&](auto member) { p.*member = file.Values.*member; }, field.Member);
    }
    return origins;
}

void RefuseNonFiniteNumbers(CLI::App& app)
{
    // Text that is no number at all is left to the option's own conversion.
    const CLI::Validator finite(
        [](std::string& text) -> std::string {
            const char* start = text.c_str();
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(start, &end);
            if (end == start || *end != '\0')
                return {};
            if (!std::isfinite(value) || errno == ERANGE && std::fabs(value) > 1.0)
                return "\"" + text + "\" is not a finite number";
            return {};
        },
        "", "finite");
    for (const ParameterField& field : ParameterFields())
        if (std::holds_alternative<double SegmentationParameters::*>(field.Member))
            if (CLI::Option* option = app.get_option_no_throw(field.Option))
                option->check(finite);
}

} // namespace caryndel
