/*
 * Registers one command-line option per entry of ParameterFields(), then merges what was typed
 * with a parameter file. AddParameterOptions comes first, because the other two functions look the
 * options up by name. RefuseNonFiniteNumbers adds its check before parsing, and ApplyParameterFile
 * runs after it, when the option counts are known. An option wins over the file, and the file over
 * the value already in the parameters.
 */
#include "ParameterSources.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

namespace caryndel {

double ParseDiameter(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "auto")
        return AutoNucleusDiameter;
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Text left over after the number is refused: "12um" converts to 12 but uses 2 of 4
    // characters. The negated range test also refuses NaN, for which both comparisons are false.
    if (used == 0 || used != text.size() || !(value >= 1.0 && value <= 100.0))
        throw std::invalid_argument("expected auto or a diameter from 1 to 100 um, found \"" + text + "\"");
    return value;
}

// CLI11 keeps references to the variables bound here, so whatever targets refers to must outlive
// the parsing.
void AddParameterOptions(CLI::App& app, const std::string& group, ParameterOptionTargets targets,
                         const std::map<std::string, std::string>& defaultText)
{
    const std::map<std::string, SeedMethod> seedMethods{{"erosion", SeedMethod::Erosion}, {"shape", SeedMethod::Shape}};
    // Only checks: the parsed number is dropped and the text stays as typed, so the caller still
    // has to convert DiameterText. An empty string means accepted.
    const CLI::Validator diameter(
        [](std::string& text) -> std::string {
            try {
                ParseDiameter(text);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "auto|NUMBER");
    for (const ParameterField& field : ParameterFields()) {
        const std::string key = field.Key;
        CLI::Option* option = nullptr;
        // Voxel sizes and the diameter are picked out before the member's type is looked at, so
        // they go to targets of their own and not into Parameters.
        if (field.IsVoxelSize()) {
            option = app.add_option(field.Option, key == "XYSpacing" ? targets.XYSpacing : targets.ZSpacing, field.Help)
                         ->check(CLI::PositiveNumber);
        } else if (field.AllowsAuto) {
            option = app.add_option(field.Option, targets.DiameterText, field.Help)->check(diameter);
        } else {
            std::visit(
                [&](auto member) {
                    using Member = decltype(member);
                    if constexpr (std::is_same_v<Member, SeedMethod SegmentationParameters::*>)
                        option = app.add_option(field.Option, targets.Parameters.*member, field.Help)
                                     ->transform(CLI::CheckedTransformer(seedMethods, CLI::ignore_case));
                    else if constexpr (std::is_same_v<Member, int SegmentationParameters::*>)
                        option = app.add_option(field.Option, targets.Parameters.*member, field.Help)
                                     ->capture_default_str()
                                     ->check(CLI::Range(static_cast<int>(field.Min), static_cast<int>(field.Max)));
                    else
                        option = app.add_option(field.Option, targets.Parameters.*member, field.Help)
                                     ->capture_default_str()
                                     ->check(CLI::Range(field.Min, field.Max));
                },
                field.Member);
        }
        // Looked up by the field's key, not its option name. Replaces the default shown in the
        // help without changing the bound variable.
        const auto shown = defaultText.find(key);
        if (shown != defaultText.end())
            option->default_str(shown->second);
        option->group(group);
    }
}

ParameterOrigins ApplyParameterFile(const CLI::App& app, const ParameterFile& file, SegmentationParameters& p,
                                    std::optional<double>& xySpacing, std::optional<double>& zSpacing)
{
    ParameterOrigins origins;
    for (const ParameterField& field : ParameterFields()) {
        const bool given = app.get_option(field.Option)->count() > 0;
        const bool inFile = file.Given.count(field.Key) > 0;
        origins[field.Key] = given ? "option" : inFile ? "file" : "default";
        // With a value in both places the origin is "option" and the file's value is ignored; with
        // neither, the target keeps what it held.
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

// Fields without a registered option are skipped silently, so calling this before
// AddParameterOptions would check nothing.
void RefuseNonFiniteNumbers(CLI::App& app)
{
    // Text that is no number at all is left to the option's own conversion.
    const CLI::Validator finite(
        [](std::string& text) -> std::string {
            const char* start = text.c_str();
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so an old ERANGE would be
            // misread below.
            errno = 0;
            const double value = std::strtod(start, &end);
            if (end == start || *end != '\0')
                return {};
            // ERANGE also reports underflow: "1e-400" comes back near 0 and passes, while "1e999"
            // is refused.
            if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0))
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
