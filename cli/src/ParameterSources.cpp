#include "ParameterSources.h"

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

} // namespace caryndel
