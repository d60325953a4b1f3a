#pragma once

#include "TestFiles.h"

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/SliceStack.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace caryndel::test {

// A hand-made segmentation result: labels, their count and intensities.
struct LabelFixture {
    int Width = 0, Height = 0, Depth = 0, LabelCount = 1;
    std::vector<int32_t> Labels;
    SliceStack Intensities;

    LabelFixture(int width, int height, int depth, int labelCount);
    int32_t& At(int z, int y, int x) { return Labels[(static_cast<size_t>(z) * Height + y) * Width + x]; }
    void Set(int z, int y, int x, int32_t label, uint8_t intensity);
    LabelVolumeRef Ref() const { return LabelVolumeRef(Labels, Width, Height, Depth, LabelCount); }
};

// 8 x 7 x 3, background -2, LabelCount 6. Intensity p = 10 z + 3 y + x at
// labelled voxels.
//   1: block x 5..6, y 1..2, z 0..1
//   2: two pieces at z 2: (1,2), then an L of (1..4,4) and (4,2..3) whose
//      box holds the first piece
//   3: carried by no voxel
//   4: x 0, y 3..5 at z 1: only on the image frame
//   5: two pieces at z 2: (6,2), and (5..7,5) touching the frame
LabelFixture MainFixture();

// 5 x 4 x 1, LabelCount 3: label 1 a 2 x 2 square at x 1..2, y 1..2 (p 50),
// label 2 the column (3,1), (3,2) (p 90, 110).
LabelFixture FlatFixture();

// Switches the whole process to a German locale (decimal comma), as a GUI
// toolkit does from the user's environment, until the object goes. The
// locale is compiled with localedef into a scratch directory; Available() is
// false where that is not possible.
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    bool Available() const { return available_; }

private:
    TempDir dir_;
    std::string previous_;
    bool available_ = false;
};

} // namespace caryndel::test
