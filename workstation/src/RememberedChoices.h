#pragma once

// Choices the interactive program keeps from one start to the next. They
// live in the user's settings file, Caryndel/Caryndel.ini in the user's
// configuration folder (QSettings, INI format, user scope).

#include "caryndel/SegmentationParameters.h"

namespace caryndel {

// The standard mode's seed method; Erosion when none (or an unknown one) is
// stored.
SeedMethod RememberedStandardSeedMethod();
void RememberStandardSeedMethod(SeedMethod method);

} // namespace caryndel
