#include "caryndel/ResultWriters.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <sstream>

using namespace caryndel;
using namespace caryndel::test;

namespace {

std::string Roi(const LabelVolumeRef& v)
{
    std::ostringstream out;
    WriteROIContours(out, v);
    return out.str();
}

std::string Mip(const LabelVolumeRef& v)
{
    std::ostringstream out;
    WriteMIPContours(out, v);
    return out.str();
}

const char* const kRoiHeader = "Layer,ROI-ID,3D-Object-ID,local-Threshold,CentX,CentY,BB-OriX,BB-OriY,BB-Width,"
                               "BB-Height,Area[px],Num Points,Coordinates Start here (X,\tY)\n";
const char* const kMipHeader = "Layer, ROI-ID, 3D-Object-ID, local-Threshold, CentX, CentY,\tBB-OriX, BB-OriY, "
                               "BB-Width,\tBB-Height, Area[px], Num Points, Coordinates Start here (XY) \n";

// Contours come in the order of the extraction: within a slice and label,
// the piece whose first pixel comes last in raster order first. Contours
// start at their top-left pixel and run down the left side.
TEST(RoiContours, MainFixtureBytes)
{
    const LabelFixture f = MainFixture();
    EXPECT_EQ(Roi(f.Ref()), std::string("File-Category,ROIs\n"
                                        "Width,8\n"
                                        "Height,7\n"
                                        "NumSections,3\n"
                                        // z0: 1; z1: 1 and 4 (on the frame); z2: two pieces each of 2 and 5
                                        "NumROIs,7\n"
                                        "Header\n") +
                                kRoiHeader +
                                "0,1,1,0,6,2,5,1,2,2,4,4,5,1,5,2,6,2,6,1\n"
                                "1,1,1,0,6,2,5,1,2,2,4,4,5,1,5,2,6,2,6,1\n"
                                // label 2: the L, then the single pixel; Area is both pieces
                                "2,1,2,0,3,3,1,2,4,3,7,5,4,2,4,3,3,4,1,4,4,4\n"
                                "2,2,2,0,1,2,1,2,1,1,7,1,1,2\n"
                                // label 5: the row on the frame loses (7,5); the single pixel
                                "2,3,5,0,6,5,5,5,2,1,3,2,5,5,6,5\n"
                                "2,4,5,0,6,2,6,2,1,1,3,1,6,2\n");
}

TEST(RoiContours, SingleSectionBytes)
{
    const LabelFixture f = FlatFixture();
    EXPECT_EQ(Roi(f.Ref()), std::string("File-Category,ROIs\nWidth,5\nHeight,4\nNumSections,1\nNumROIs,2\nHeader\n") +
                                kRoiHeader +
                                "0,1,1,0,2,2,1,1,2,2,4,4,1,1,1,2,2,2,2,1\n"
                                "0,2,2,0,3,2,3,1,1,2,2,2,3,1,3,2\n");
}

TEST(RoiContours, NoObjectsWritesHeaderOnly)
{
    LabelFixture f(6, 5, 2, 1);
    f.At(1, 2, 2) = 4; // a label beyond the count is still a region, but no object
    EXPECT_EQ(Roi(f.Ref()),
              std::string("File-Category,ROIs\nWidth,6\nHeight,5\nNumSections,2\nNumROIs,1\nHeader\n") + kRoiHeader);
}

TEST(RoiContours, CountsRegionsPerLabelWithEightNeighbours)
{
    LabelFixture f(6, 6, 1, 3);
    f.At(0, 0, 0) = 1; // on the frame: counted
    f.At(0, 1, 1) = 1; // diagonal neighbour of (0,0): same region
    f.At(0, 1, 2) = 2; // touches label 1 but is another label
    f.At(0, 4, 4) = 1; // apart: a second region of label 1
    EXPECT_EQ(CountROIsInZindex(f.Ref(), 0), 3);

    // Two arms that meet only further down, and a ring: one region each.
    LabelFixture u(7, 5, 1, 3);
    for (const auto& [y, x] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {0, 3}, {1, 3}, {2, 2}})
        u.At(0, y, x) = 1;
    for (int x = 4; x < 7; ++x) {
        u.At(0, 2, x) = 2;
        u.At(0, 4, x) = 2;
    }
    u.At(0, 3, 4) = 2;
    u.At(0, 3, 6) = 2;
    EXPECT_EQ(CountROIsInZindex(u.Ref(), 0), 2);
}

TEST(MipContours, MainFixtureBytes)
{
    const LabelFixture f = MainFixture();
    EXPECT_EQ(Mip(f.Ref()), std::string("File-Category,MIP-ROIs\n"
                                        "Width, 8\n"
                                        "Height,7\n"
                                        "NumSections,3\n"
                                        "NumROIs, 5\n"
                                        "Header\n") +
                                kMipHeader +
                                "1, 0, 1, 0, 6, 2, 5, 1, 2, 2, 4, 4,5,1,5,2,6,2,6,1\n"
                                // the first of two contours; Area counts both
                                "2, 0, 2, 0, 3, 3, 1, 2, 4, 3, 7, 5,4,2,4,3,3,4,1,4,4,4\n"
                                "\n" // 3: no voxel
                                "\n" // 4: only on the frame
                                // 5: the box of the last piece, without its frame pixel
                                "5, 0, 5, 0, 6, 5, 5, 5, 2, 1, 2, 2,5,5,6,5\n");
}

TEST(MipContours, SingleSectionAndNoObjects)
{
    const LabelFixture f = FlatFixture();
    EXPECT_EQ(Mip(f.Ref()), std::string("File-Category,MIP-ROIs\nWidth, 5\nHeight,4\nNumSections,1\nNumROIs, 2\n"
                                        "Header\n") +
                                kMipHeader +
                                "1, 0, 1, 0, 2, 2, 1, 1, 2, 2, 4, 4,1,1,1,2,2,2,2,1\n"
                                "2, 0, 2, 0, 3, 2, 3, 1, 1, 2, 2, 2,3,1,3,2\n");

    const LabelFixture empty(3, 3, 2, 1);
    EXPECT_EQ(Mip(empty.Ref()),
              std::string("File-Category,MIP-ROIs\nWidth, 3\nHeight,3\nNumSections,2\nNumROIs, 0\nHeader\n") +
                  kMipHeader);
}

// The writers extract each label only inside its bounding box. A reference
// that masks the whole slice, as the file format was first defined, must give
// the same contours on random label soups.
std::vector<ContourRecord> WholeSliceContours(const LabelVolumeRef& v, int z, int label)
{
    cv::Mat mask = cv::Mat::zeros(v.Height, v.Width, CV_8UC1);
    for (int y = 1; y + 1 < v.Height; ++y)
        for (int x = 1; x + 1 < v.Width; ++x)
            if (v.At(z, y, x) == label)
                mask.at<uint8_t>(y, x) = 255;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<ContourRecord> records;
    for (const auto& c : contours) {
        const cv::Rect box = cv::boundingRect(c);
        ContourRecord r;
        r.X = box.x;
        r.Y = box.y;
        r.Width = box.width;
        r.Height = box.height;
        r.Area = cv::countNonZero(mask);
        for (const cv::Point& p : c) {
            r.Points.push_back(p.x);
            r.Points.push_back(p.y);
        }
        records.push_back(r);
    }
    return records;
}

TEST(RoiContours, BoxedExtractionMatchesWholeSlice)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        LabelFixture f(23, 17, 2, 5);
        std::uniform_int_distribution<int> label(-2, 4);
        for (int32_t& l : f.Labels)
            l = random() % 3 == 0 ? label(random) : -2;
        const LabelVolumeRef v = f.Ref();
        for (int z = 0; z < v.Depth; ++z)
            for (int l = 1; l < v.LabelCount; ++l) {
                const std::vector<ContourRecord> got = SliceContours(v, z, l);
                const std::vector<ContourRecord> want = WholeSliceContours(v, z, l);
                ASSERT_EQ(got.size(), want.size()) << "round " << round << " z " << z << " label " << l;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].Points, want[i].Points) << "round " << round << " contour " << i;
                    EXPECT_EQ(got[i].Area, want[i].Area);
                    EXPECT_EQ(cv::Rect(got[i].X, got[i].Y, got[i].Width, got[i].Height),
                              cv::Rect(want[i].X, want[i].Y, want[i].Width, want[i].Height));
                }
            }
    }
}

} // namespace

namespace {

TEST(LabelVolumeRef, InconsistentInputsAreRefused)
{
    const std::vector<int32_t> labels(2 * 3 * 4, 0);
    EXPECT_THROW(LabelVolumeRef(labels, 2, 3, 5, 1), std::invalid_argument); // too few labels
    EXPECT_THROW(LabelVolumeRef(labels, 2, 3, 4, 0), std::invalid_argument); // no label count
    EXPECT_THROW(LabelVolumeRef(labels, 0, 3, 4, 1), std::invalid_argument);

    const LabelVolumeRef none;
    std::ostringstream out;
    EXPECT_THROW(WriteROIContours(out, none), std::invalid_argument);
    EXPECT_THROW(WriteMIPContours(out, none), std::invalid_argument);
    EXPECT_THROW(WriteLabelData(out, none), std::invalid_argument);
    EXPECT_THROW(ComputeObjectStatistics(none, {}, 0, 1), std::invalid_argument);
    EXPECT_THROW(CountROIsInZindex(LabelVolumeRef(labels, 2, 3, 4, 1), 4), std::invalid_argument);
    EXPECT_TRUE(out.str().empty());
}

} // namespace

// Writers given the statistics records they share write the same bytes as
// when each walks the volume itself.
TEST(SharedStatistics, SameFilesAsSeparateWalks)
{
    const LabelFixture f = MainFixture();
    const LabelVolumeRef v = f.Ref();
    const std::vector<Object3D> objects = ComputeObjectStatistics(v, f.Intensities, 0.0, 255.0);

    std::ostringstream alone, shared;
    WriteMIPContours(alone, v);
    WriteMIPContours(shared, v, &objects);
    EXPECT_EQ(shared.str(), alone.str());

    ObjectStatisticsInput in;
    in.Volume = v;
    in.Intensities = &f.Intensities;
    in.Max = 255.0;
    std::ostringstream csvAlone, csvShared;
    WriteObjectStatisticsCsv(csvAlone, in, ProgramVariant::Interactive);
    in.Objects = &objects;
    WriteObjectStatisticsCsv(csvShared, in, ProgramVariant::Interactive);
    EXPECT_EQ(csvShared.str(), csvAlone.str());

    const std::vector<Object3D> tooFew(2);
    EXPECT_THROW(WriteMIPContours(shared, v, &tooFew), std::invalid_argument);
}
