/*
 * Checks the object table byte by byte, from the parameter lines at its head to the row of each
 * label. MainInput and the fixtures supply volumes with known results, and Csv writes them to a
 * string for either program variant. Further tests go below the text to the standard deviation and
 * the threshold, where rounding or an empty range could give NaN or a division by zero. The last
 * ones cover locales with a decimal comma and intensities that do not fit the volume.
 */
#include "caryndel/ResultWriters.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

using namespace caryndel;
using namespace caryndel::test;

namespace {

// The result points into f, so the fixture must outlive it.
ObjectStatisticsInput MainInput(const LabelFixture& f)
{
    ObjectStatisticsInput in;
    in.Volume = f.Ref();
    in.Intensities = &f.Intensities;
    in.Min = 10.0; // 8-bit p stands for 2 p + 10
    in.Max = 520.0;
    in.XYSpacing = 0.5;
    in.ZSpacing = 1.25;
    in.DeltakCD = 0.7;
    in.MarkerK = -0.3;
    in.DeltakRG = 0.2;
    // Only the batch variant writes this name.
    in.MipContourFileName = "Lseries_MIPt007.cont";
    return in;
}

// The volume is the voxel count times the voxel size: 8 * 0.5 * 0.5 * 1.25 = 2.5 for label 1.
// Centroids are cut to whole numbers, so x positions 5 and 6 give 5. The threshold is brought back
// to the 8-bit scale: label 1 has (40 - 1.5 * 10.488 - 10) * 255 / 510 = 7.13, written as 7.
const char* const kMainRows =
    "3D,OBJECT,DESCRIPTION\n"
    "3D id,OriX,OriY,OriZ,Xmax,Ymax,Zmax,Z-Slices,CentroidX,CentroidY,CentroidZ,Voxels,Mean Intensity,StDev,"
    "Volume [um^3],Width,Height,Depth,Optimal Threshold(N)\n"
    "1,5,1,0,6,2,1,2,5,1,0,8,40.000000,10.488088,2.500000,2,2,2,7\n"
    // two pieces: the L met last describes the label
    "2,1,2,2,4,4,2,1,2,3,2,6,77.000000,3.785939,1.875000,4,3,1,30\n"
    // carried by no voxel: threshold of mean 0, stdev 0
    "3,0,0,0,0,0,0,0,0,0,0,0,0.000000,0.000000,0.000000,1,1,0,-5\n"
    "4,0,3,1,0,5,1,1,0,4,1,3,54.000000,4.898979,0.937500,1,3,1,18\n"
    // the piece on the frame is counted whole
    "5,5,5,2,7,5,2,1,6,5,2,3,92.000000,1.632993,0.937500,3,1,1,39\n";

std::string Csv(const ObjectStatisticsInput& in, ProgramVariant variant)
{
    std::ostringstream out;
    WriteObjectStatisticsCsv(out, in, variant);
    return out.str();
}

// The count of 5 includes label 3, which no voxel carries but which still gets its row.
TEST(ObjectStatisticsCsv, InteractiveVariantBytes)
{
    const LabelFixture f = MainFixture();
    EXPECT_EQ(Csv(MainInput(f), ProgramVariant::Interactive), std::string("FileType,Segmentation Object List\n"
                                                                          "Method,Multi Level Sets\n"
                                                                          "Method Parameters,dkO,double,0.700000\n"
                                                                          "Method Parameters,dkM,double,-0.300000\n"
                                                                          "Method Parameters,dkRG,double,0.200000\n"
                                                                          "Min,,10.000000\n"
                                                                          "Max,,520.000000\n"
                                                                          "Number 3D Objects,,5\n"
                                                                          "Pixel Size (xy),,0.500000\n"
                                                                          "Pixel Size (z),,1.250000\n"
                                                                          "\n") +
                                                                  kMainRows);
}

// Differs from the interactive text in two places: the object count has spaces around its second
// comma, and the contour file name follows the pixel sizes. The rows are the same.
TEST(ObjectStatisticsCsv, BatchVariantBytes)
{
    const LabelFixture f = MainFixture();
    EXPECT_EQ(Csv(MainInput(f), ProgramVariant::Batch), std::string("FileType,Segmentation Object List\n"
                                                                    "Method,Multi Level Sets\n"
                                                                    "Method Parameters,dkO,double,0.700000\n"
                                                                    "Method Parameters,dkM,double,-0.300000\n"
                                                                    "Method Parameters,dkRG,double,0.200000\n"
                                                                    "Min,,10.000000\n"
                                                                    "Max,,520.000000\n"
                                                                    "Number 3D Objects, , 5\n"
                                                                    "Pixel Size (xy),,0.500000\n"
                                                                    "Pixel Size (z),,1.250000\n"
                                                                    "MipContourFileName,,Lseries_MIPt007.cont\n"
                                                                    "\n") +
                                                            kMainRows);
}

// With a range of 0 to 255 the intensities equal the 8-bit values, so the rows can be checked by
// hand: object 2 has mean 100 and deviation 10, which gives the threshold 100 - 1.5 * 10 = 85.
TEST(ObjectStatisticsCsv, SingleSectionBothVariants)
{
    const LabelFixture f = FlatFixture();
    ObjectStatisticsInput in;
    in.Volume = f.Ref();
    in.Intensities = &f.Intensities;
    in.Min = 0.0;
    in.Max = 255.0;
    in.XYSpacing = 1.0;
    in.ZSpacing = 2.0;
    in.DeltakCD = 0.5;
    in.MarkerK = 0.5;
    in.DeltakRG = 0.2;
    in.MipContourFileName = "x.cont";
    const std::string rows = "1,1,1,0,2,2,0,1,1,1,0,4,50.000000,0.000000,8.000000,2,2,1,50\n"
                             "2,3,1,0,3,2,0,1,3,1,0,2,100.000000,10.000000,4.000000,1,2,1,85\n";
    const std::string interactive = Csv(in, ProgramVariant::Interactive);
    const std::string batch = Csv(in, ProgramVariant::Batch);
    EXPECT_NE(interactive.find("Number 3D Objects,,2\nPixel Size (xy),,1.000000\nPixel Size (z),,2.000000\n\n"),
              std::string::npos);
    EXPECT_NE(batch.find("Number 3D Objects, , 2\nPixel Size (xy),,1.000000\nPixel Size (z),,2.000000\n"
                         "MipContourFileName,,x.cont\n\n"),
              std::string::npos);
    // Comparing the end of the text shows that nothing follows the last row.
    for (const std::string& text : {interactive, batch})
        EXPECT_EQ(text.substr(text.size() - rows.size()), rows);
}

// A LabelCount of 1 is the background alone, so the count is 0 and no row follows the column
// names.
TEST(ObjectStatisticsCsv, NoObjectsEndsWithColumnHeader)
{
    LabelFixture f(4, 4, 2, 1);
    f.Intensities[1].setTo(200); // no object: intensities are not read
    ObjectStatisticsInput in;
    in.Volume = f.Ref();
    in.Intensities = &f.Intensities;
    in.Min = 3.0;
    in.Max = 900.0;
    const std::string text = Csv(in, ProgramVariant::Interactive);
    EXPECT_NE(text.find("Min,,3.000000\nMax,,900.000000\nNumber 3D Objects,,0\n"), std::string::npos);
    const std::string last = "Depth,Optimal Threshold(N)\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// The variance sum / n - mean^2 of three equal values comes out just below
// zero in floating point here; the standard deviation must be 0, not NaN.
TEST(ObjectStatisticsCsv, RoundingBelowZeroVarianceGivesZeroStdev)
{
    LabelFixture f(5, 5, 1, 2);
    for (int x = 1; x <= 3; ++x)
        f.Set(0, 2, x, 1, 1);
    // Repeats the conversion of the 8-bit value 1 to the range 0.1 to 25.6, about 0.2. The form of
    // the expression matters, since the test lives on the last bits of the result.
    const double v = 1 * (25.6 - 0.1) / 255 + 0.1;
    const double s = v + v + v, q = v * v + v * v + v * v;
    // Makes sure that the variance really is negative with this machine's arithmetic; otherwise
    // the test would pass without touching the case it is for.
    ASSERT_LT(q / 3 - (s / 3) * (s / 3), 0.0) << "the fixture no longer shows the rounding";
    const std::vector<Object3D> objects = ComputeObjectStatistics(f.Ref(), f.Intensities, 0.1, 25.6);
    // The result is indexed by label, with the background at 0.
    EXPECT_EQ(objects[1].stdev, 0.0);
    EXPECT_EQ(objects[1].voxels, 3);
}

TEST(ObjectStatisticsCsv, OptimalThresholdWhenRangeIsEmpty)
{
    // Min equals Max, so there is no scale to divide by and the result is defined as 0.
    EXPECT_EQ(OptimalThreshold(12.0, 1.0, 7.0, 7.0), 0);
    EXPECT_EQ(OptimalThreshold(0.0, 0.0, 10.0, 520.0), -5); // truncation toward zero of -5.0
    // (30 - 1.5 * 1 - 10) * 255 / 510 = 9.25.
    EXPECT_EQ(OptimalThreshold(30.0, 1.0, 10.0, 520.0), 9); // 9.25
    // (1 - 1.5 * 3) * 255 / 255 = -3.5, cut toward zero to -3; rounding down would give -4.
    EXPECT_EQ(OptimalThreshold(1.0, 3.0, 0.0, 255.0), -3); // -3.5

    // A flat stack (Min == Max) writes 0 in the last column.
    LabelFixture f(4, 4, 1, 2);
    // One voxel of 8-bit value 0. In an empty range it stands for Min itself, so the mean is 42.
    f.Set(0, 1, 1, 1, 0);
    ObjectStatisticsInput in;
    in.Volume = f.Ref();
    in.Intensities = &f.Intensities;
    in.Min = in.Max = 42.0;
    in.XYSpacing = in.ZSpacing = 1.0;
    const std::string text = Csv(in, ProgramVariant::Interactive);
    EXPECT_NE(text.find("\n1,1,1,0,1,1,0,1,1,1,0,1,42.000000,0.000000,1.000000,1,1,1,0\n"), std::string::npos);
}

// Numbers come out with "." whatever locale the stream carries.
TEST(ObjectStatisticsCsv, StreamLocaleDoesNotChangeNumbers)
{
    // Writes 1234.5 as 1.234,5. The grouping string holds the character with the value 3, a group
    // length, not the digit.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const LabelFixture f = MainFixture();
    std::ostringstream out;
    // The locale takes ownership of the facet and deletes it, so there is no delete here.
    out.imbue(std::locale(std::locale::classic(), new CommaPunct));
    WriteObjectStatisticsCsv(out, MainInput(f), ProgramVariant::Interactive);
    EXPECT_EQ(out.str(), Csv(MainInput(f), ProgramVariant::Interactive));
}

// ... and whatever locale the program has set.
TEST(ObjectStatisticsCsv, ProcessLocaleDoesNotChangeNumbers)
{
    const LabelFixture f = MainFixture();
    // Taken before the locale object below exists, as the text to compare with.
    const std::string inC = Csv(MainInput(f), ProgramVariant::Batch);
    CommaDecimalLocale german;
    if (!german.Available())
        GTEST_SKIP() << "no way to make a decimal-comma locale here";
    EXPECT_EQ(Csv(MainInput(f), ProgramVariant::Batch), inC);
}

TEST(ObjectStatisticsCsv, MismatchedIntensitiesAreRefused)
{
    const LabelFixture f = MainFixture();
    ObjectStatisticsInput in = MainInput(f);
    // One section fewer than the volume has. It is a named variable because the input only points
    // to it.
    const SliceStack shorter(f.Intensities.begin(), f.Intensities.end() - 1);
    in.Intensities = &shorter;
    std::ostringstream out;
    EXPECT_THROW(WriteObjectStatisticsCsv(out, in, ProgramVariant::Interactive), std::invalid_argument);
    // The check has to come before the first output, so that a refused call leaves no half-written
    // table.
    EXPECT_TRUE(out.str().empty());
}

} // namespace
