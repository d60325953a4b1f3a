/*
 * Builds small label volumes voxel by voxel and switches the process locale for tests that need a
 * decimal comma. Both fixtures start as pure background and mark voxels through Set, which keeps
 * label and intensity in step.
 */
#include "WriterFixtures.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace caryndel::test {

LabelFixture::LabelFixture(int width, int height, int depth, int labelCount)
    : Width(width), Height(height), Depth(depth), LabelCount(labelCount),
      Labels(static_cast<size_t>(width) * height * depth, -2), Intensities(AllocateSliceStack(width, height, depth))
{
}

// Label and intensity live in separate containers, so a labelled voxel must be written through
// here; coordinates are not range-checked.
void LabelFixture::Set(int z, int y, int x, int32_t label, uint8_t intensity)
{
    At(z, y, x) = label;
    Intensities[static_cast<size_t>(z)].at<uint8_t>(y, x) = intensity;
}

LabelFixture MainFixture()
{
    LabelFixture f(8, 7, 3, 6);
    auto set = [&f](int z, int y, int x, int32_t label) {
        f.Set(z, y, x, label, static_cast<uint8_t>(10 * z + 3 * y + x));
    };
    for (int z = 0; z <= 1; ++z)
        for (int y = 1; y <= 2; ++y)
            for (int x = 5; x <= 6; ++x)
                set(z, y, x, 1);
    set(2, 2, 1, 2);
    for (int x = 1; x <= 4; ++x)
        set(2, 4, x, 2);
    set(2, 3, 4, 2);
    set(2, 2, 4, 2);
    for (int y = 3; y <= 5; ++y)
        set(1, y, 0, 4);
    set(2, 2, 6, 5);
    for (int x = 5; x <= 7; ++x)
        set(2, 5, x, 5);
    // Goes through At, so the intensity of this voxel is left alone.
    f.At(1, 5, 3) = -3; // a contested voxel is background too
    return f;
}

LabelFixture FlatFixture()
{
    LabelFixture f(5, 4, 1, 3);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x)
            f.Set(0, y, x, 1, 50);
    f.Set(0, 1, 3, 2, 90);
    f.Set(0, 2, 3, 2, 110);
    return f;
}

CommaDecimalLocale::CommaDecimalLocale()
{
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    previous_ = std::setlocale(LC_ALL, nullptr);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir_.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return;
    ::setenv("LOCPATH", dir_.Path().c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        return;
    // A locale that loads may still print a point, so only real output of "1,5" counts as
    // available.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    available_ = std::string(text) == "1,5";
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_ALL, previous_.c_str());
    ::unsetenv("LOCPATH");
}

} // namespace caryndel::test
