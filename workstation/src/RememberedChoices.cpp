/*
 * Stores one user setting, the seed method, as a word in an INI file. Reader and writer share the
 * key and must agree on the words.
 */
#include "RememberedChoices.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace caryndel {

namespace {

const char* const kStandardSeedsKey = "StandardMode/Seeds";

// Opened for each use: nothing stays open between uses.
std::unique_ptr<QSettings> UserSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Caryndel"),
                                       QStringLiteral("Caryndel"));
}

} // namespace

SeedMethod RememberedStandardSeedMethod()
{
    // Only the exact word "shape" selects Shape; a missing key reads as an empty string and gives
    // Erosion.
    return UserSettings()->value(kStandardSeedsKey).toString() == QLatin1String("shape") ? SeedMethod::Shape
                                                                                         : SeedMethod::Erosion;
}

void RememberStandardSeedMethod(SeedMethod method)
{
    UserSettings()->setValue(kStandardSeedsKey, method == SeedMethod::Shape ? "shape" : "erosion");
}

} // namespace caryndel
