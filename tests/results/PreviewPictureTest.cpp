/*
 * Draws preview pictures of made-up stacks and checks them pixel by pixel. NucleiStack fills label
 * and grey volumes with ellipsoids and works out from the labels alone where an outline may lie,
 * so the drawing code is not compared with itself. The tests take the panel positions from
 * LayOutPreview, decode the PNG and trace panel pixels back to voxels with Source. Others cover
 * thread counts, reduction of wide stacks, contrast, caption, palette, refused input and the saved
 * file.
 */
#include "caryndel/PreviewPicture.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <png.h>

#include <cstring>
#include <sstream>

using namespace caryndel;
using caryndel::test::ReadFile;
using caryndel::test::TempDir;

namespace {

// Ellipsoids with known labels in a stack of a dim background, some of them
// overlapping in the projection at different depths.
class NucleiStack {
public:
    // Centre and radii in voxels. The ellipsoid may reach beyond the stack, where it is cut off.
    struct Nucleus {
        int X, Y, Z, Rx, Ry, Rz;
    };

    // The background lies between 20 and 30 and the nuclei start at 150, so the two never mix.
    // Nucleus i gets label i + 1, because 0 is the background. Where two ellipsoids share a voxel,
    // the later one takes it.
    NucleiStack(int width, int height, int depth, std::vector<Nucleus> nuclei)
        : W(width), H(height), D(depth), nuclei_(std::move(nuclei)),
          labels_(static_cast<size_t>(width) * height * depth, 0)
    {
        for (int z = 0; z < D; ++z) {
            // Created anew for each section, because copies of a cv::Mat share their pixels; with
            // a single one outside the loop all sections would be the same image.
            cv::Mat s(H, W, CV_8UC1);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    s.at<uint8_t>(y, x) = static_cast<uint8_t>(20 + (x * 7 + y * 13 + z * 3) % 11);
            sections_.push_back(s);
        }
        for (size_t i = 0; i < nuclei_.size(); ++i) {
            const Nucleus& n = nuclei_[i];
            for (int z = n.Z - n.Rz; z <= n.Z + n.Rz; ++z)
                for (int y = n.Y - n.Ry; y <= n.Y + n.Ry; ++y)
                    for (int x = n.X - n.Rx; x <= n.X + n.Rx; ++x) {
                        // Keeps to the ellipsoid inside its bounding box. The tests against the
                        // stack's limits must come before the writes below, since the box may
                        // start at negative positions.
                        if (Term(x - n.X, n.Rx) + Term(y - n.Y, n.Ry) + Term(z - n.Z, n.Rz) > 1.0 || x < 0 || y < 0 ||
                            z < 0 || x >= W || y >= H || z >= D)
                            continue;
                        labels_[Index(z, y, x)] = static_cast<int32_t>(i + 1);
                        sections_[static_cast<size_t>(z)].at<uint8_t>(y, x) = static_cast<uint8_t>(150 + 10 * i);
                    }
        }
    }

    // (d / r)^2 of the ellipsoid's equation; a radius of 0 is one voxel.
    static double Term(int d, int r) { return r == 0 ? (d == 0 ? 0.0 : 2.0) : double(d) * d / (double(r) * r); }

    // The input points to this object's sections, so the stack must outlive it. The label count
    // includes the background.
    PreviewInput Input() const
    {
        PreviewInput in;
        in.Volume = LabelVolumeRef(labels_, W, H, D, static_cast<int>(nuclei_.size()) + 1);
        in.Sections = &sections_;
        in.Min = 100;
        in.Max = 4000;
        in.Caption = "stack.ics, time point 1";
        return in;
    }
    size_t Index(int z, int y, int x) const { return (static_cast<size_t>(z) * H + y) * W + x; }
    int32_t Label(int z, int y, int x) const { return labels_[Index(z, y, x)]; }
    // Whether label covers (x, y) in the projection along z.
    bool Projected(int32_t label, int x, int y) const
    {
        // Positions outside the picture count as not covered, which gives a nucleus at the stack's
        // edge an outline along that edge.
        if (x < 0 || y < 0 || x >= W || y >= H)
            return false;
        for (int z = 0; z < D; ++z)
            if (Label(z, y, x) == label)
                return true;
        return false;
    }
    // A covered pixel is on the boundary when at least one of its four direct neighbours is not
    // covered; diagonal neighbours do not count. A nucleus of one voxel is therefore all boundary.
    bool ProjectionBoundary(int32_t label, int x, int y) const
    {
        return Projected(label, x, y) && !(Projected(label, x - 1, y) && Projected(label, x + 1, y) &&
                                           Projected(label, x, y - 1) && Projected(label, x, y + 1));
    }
    // The same rule within one section, where labels are compared directly and not gathered over
    // the depth.
    bool SectionBoundary(int32_t label, int z, int x, int y) const
    {
        const auto at = [&](int xx, int yy) {
            return xx >= 0 && yy >= 0 && xx < W && yy < H && Label(z, yy, xx) == label;
        };
        return at(x, y) && !(at(x - 1, y) && at(x + 1, y) && at(x, y - 1) && at(x, y + 1));
    }
    size_t Count() const { return nuclei_.size(); }

    const int W, H, D;

private:
    std::vector<Nucleus> nuclei_;
    std::vector<int32_t> labels_;
    SliceStack sections_;
};

// Inside the panels only outlines have colour, so a pixel that is not grey belongs to an outline.
// The palette test makes sure that no nucleus gets a grey.
bool Grey(const cv::Vec3b& p)
{
    return p[0] == p[1] && p[1] == p[2];
}

// The voxel under the centre of a panel pixel, (pixel + 0.5) * voxels / panel rounded down, in
// whole numbers. With 90 voxels on 360 pixels, pixel 5 gives 11 * 90 / 720 = 1. The 64-bit factors
// keep the product from overflowing.
int Source(int pixel, int voxels, int panel)
{
    return static_cast<int>((2LL * pixel + 1) * voxels / (2LL * panel));
}

// The PNG bytes back as an 8-bit BGR image.
cv::Mat DecodePng(const std::string& bytes)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Any failure gives an empty image, which the callers check before they look at pixels.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return {};
    // The channel order of OpenCV, so the result compares directly with the drawn picture.
    png.format = PNG_FORMAT_BGR;
    cv::Mat image(static_cast<int>(png.height), static_cast<int>(png.width), CV_8UC3);
    // Passing the matrix's own row length makes the decoder follow any padding at the ends of
    // rows.
    if (!png_image_finish_read(&png, nullptr, image.data, static_cast<png_int_32>(image.step[0]), nullptr))
        return {};
    return image;
}

std::string PngOf(const PreviewInput& in)
{
    std::ostringstream out;
    WritePreviewPicture(out, in);
    return out.str();
}

// Nucleus 1 spans z 2 to 10 and nucleus 2 z 13 to 21, so they meet only in the projection and no
// voxel is claimed twice. Nucleus 5 would reach x = 92 and is cut at 89.
NucleiStack KnownNuclei()
{
    // 1 and 2 overlap in the projection (different depths); 5 touches the
    // stack's edge; 6 is a single voxel.
    return NucleiStack(90, 70, 24,
                       {{20, 20, 6, 8, 6, 4},
                        {26, 24, 17, 7, 7, 4},
                        {60, 18, 12, 10, 8, 5},
                        {45, 50, 3, 6, 9, 3},
                        {86, 55, 20, 6, 6, 3},
                        {70, 40, 12, 0, 0, 0}});
}

// Every nucleus shows in the projection's panel as pixels of its colour on
// the boundary of its projection, and no coloured pixel lies anywhere else;
// likewise for the nuclei each section cuts.
TEST(PreviewPicture, OutlinesLieOnTheBoundariesOfTheNuclei)
{
    const NucleiStack stack = KnownNuclei();
    const PreviewInput in = stack.Input();
    const PreviewLayout layout = LayOutPreview(in);
    const cv::Mat picture = DecodePng(PngOf(in));
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(picture.size(), layout.Picture);
    // PNG is lossless, so the decoded file must equal the drawn picture exactly.
    EXPECT_EQ(cv::norm(picture, DrawPreviewPicture(in), cv::NORM_INF), 0.0);

    // A small stack is enlarged by a whole factor.
    EXPECT_EQ(layout.ProjectionScale, 4.0);
    const cv::Rect p = layout.Projection;
    // 360 x 280 pixels. The test stops here on a mismatch, since the loops below read the picture
    // through this rectangle.
    ASSERT_EQ(p.size(), cv::Size(stack.W * 4, stack.H * 4));
    std::vector<int> shown(stack.Count() + 1, 0);
    for (int v = 0; v < p.height; ++v)
        for (int u = 0; u < p.width; ++u) {
            const cv::Vec3b pixel = picture.at<cv::Vec3b>(p.y + v, p.x + u);
            if (Grey(pixel))
                continue;
            const int x = Source(u, stack.W, p.width), y = Source(v, stack.H, p.height);
            // Outlines of overlapping nuclei may cross in the projection, so one pixel can lie on
            // several boundaries; the colour tells which nucleus it was drawn for.
            int32_t owner = 0;
            for (int32_t l = 1; l <= static_cast<int32_t>(stack.Count()); ++l)
                if (pixel == PreviewColour(l) && stack.ProjectionBoundary(l, x, y))
                    owner = l;
            ASSERT_NE(owner, 0) << "coloured pixel off every nucleus's outline at panel (" << u << ", " << v << ")";
            ++shown[static_cast<size_t>(owner)];
        }
    for (size_t l = 1; l <= stack.Count(); ++l)
        EXPECT_GT(shown[l], 0) << "nucleus " << l << " has no outline in the projection";

    // The middles of six equal slabs: 24 sections make slabs of 4, and (2 i + 1) * 24 / 12 gives
    // 2, 6, 10 and so on.
    ASSERT_EQ(layout.SectionZ, (std::vector<int>{2, 6, 10, 14, 18, 22}));
    for (size_t i = 0; i < layout.SectionZ.size(); ++i) {
        const int z = layout.SectionZ[i];
        const cv::Rect s = layout.SectionPanels[i];
        // Voxels and coloured pixels per label; entry 0 of cut collects the background.
        std::vector<int> cut(stack.Count() + 1, 0), drawn(stack.Count() + 1, 0);
        for (int y = 0; y < stack.H; ++y)
            for (int x = 0; x < stack.W; ++x)
                ++cut[static_cast<size_t>(stack.Label(z, y, x))];
        for (int v = 0; v < s.height; ++v)
            for (int u = 0; u < s.width; ++u) {
                const cv::Vec3b pixel = picture.at<cv::Vec3b>(s.y + v, s.x + u);
                if (Grey(pixel))
                    continue;
                const int x = Source(u, stack.W, s.width), y = Source(v, stack.H, s.height);
                // A voxel of a section has exactly one label, so no search for an owner is needed
                // as in the projection.
                const int32_t l = stack.Label(z, y, x);
                ASSERT_GT(l, 0) << "section " << z << ": coloured pixel outside every nucleus";
                EXPECT_EQ(pixel, PreviewColour(l));
                EXPECT_TRUE(stack.SectionBoundary(l, z, x, y)) << "section " << z << ", nucleus " << l;
                ++drawn[static_cast<size_t>(l)];
            }
        // Works both ways: a nucleus that is cut must be drawn, and one that is not must be
        // absent. Section 10 only touches the tip of nucleus 1, a single voxel, and that has to
        // show as well.
        for (size_t l = 1; l <= stack.Count(); ++l)
            EXPECT_EQ(cut[l] > 0, drawn[l] > 0) << "section " << z << ", nucleus " << l;
    }
}

// The picture is drawn by threads side by side: the bytes must not depend
// on their number.
TEST(PreviewPicture, SameBytesOnEveryRunWithAnyThreadCount)
{
    // One stack enlarged, one reduced (area averaging).
    const NucleiStack stacks[] = {KnownNuclei(),
                                  NucleiStack(2600, 50, 3, {{300, 20, 1, 40, 12, 1}, {2500, 30, 2, 9, 9, 1}})};
    // The setting holds for the whole process, so it is put back before the assertions, which may
    // leave the test early.
    const int threads = cv::getNumThreads();
    for (const NucleiStack& stack : stacks) {
        cv::setNumThreads(1);
        const std::string first = PngOf(stack.Input());
        cv::setNumThreads(2);
        const std::string second = PngOf(stack.Input());
        cv::setNumThreads(threads);
        ASSERT_GT(first.size(), 8u);
        // The length is given because the text is compared as bytes with the eight that open every
        // PNG file.
        EXPECT_EQ(first.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        EXPECT_EQ(second, first);
        EXPECT_EQ(PngOf(stack.Input()), first);
    }
    cv::setNumThreads(threads);
}

TEST(PreviewPicture, WideStackIsScaledDownToTheWidthLimit)
{
    const NucleiStack stack(4096, 96, 2, {{100, 40, 1, 30, 30, 1}, {2000, 50, 0, 3, 3, 1}, {4000, 48, 1, 60, 40, 1}});
    const PreviewInput in = stack.Input();
    const PreviewLayout layout = LayOutPreview(in);
    const cv::Mat picture = DecodePng(PngOf(in));
    ASSERT_FALSE(picture.empty());
    EXPECT_LE(picture.cols, PreviewMaxSide);
    EXPECT_EQ(picture.size(), layout.Picture);
    // Each panel pixel covers more than two voxels, so an outline could vanish between the sampled
    // positions.
    EXPECT_LT(layout.ProjectionScale, 0.5);
    EXPECT_LE(layout.Projection.br().x, picture.cols);
    EXPECT_EQ(layout.SectionZ.size(), 2u); // all the stack has
    // Each nucleus keeps an outline in its colour near its place, even the
    // one narrower than two panel pixels.
    for (int32_t l = 1; l <= 3; ++l) {
        // Counts exact matches only, so an outline that was averaged with the grey around it would
        // not be found.
        int found = 0;
        for (int v = 0; v < layout.Projection.height; ++v)
            for (int u = 0; u < layout.Projection.width; ++u)
                if (picture.at<cv::Vec3b>(layout.Projection.y + v, layout.Projection.x + u) == PreviewColour(l))
                    ++found;
        EXPECT_GT(found, 0) << "nucleus " << l;
    }
}

// The display range is taken from the 0.1 and 99.9 percentiles, so that a
// few hot or dead pixels do not flatten the picture.
TEST(PreviewPicture, ContrastIgnoresTheExtremeTenthOfAPercent)
{
    SliceStack sections{cv::Mat(100, 100, CV_8UC1)};
    cv::Mat& s = sections[0];
    // Five pixels of 0, five of 255 and 999 each of the values 50 to 59. A tenth of a percent of
    // 10000 is 10 pixels, more than the five at either end, so both limits fall inside 50 to 59.
    for (int i = 0; i < 10000; ++i)
        s.at<uint8_t>(i / 100, i % 100) = static_cast<uint8_t>(i < 5 ? 0 : i < 10 ? 255 : 50 + (i - 10) % 10);
    const std::vector<int32_t> labels(10000, 0);
    PreviewInput in;
    in.Volume = LabelVolumeRef(labels, 100, 100, 1, 1);
    in.Sections = &sections;
    in.Min = 0;
    in.Max = 255;
    const PreviewLayout layout = LayOutPreview(in);
    EXPECT_EQ(layout.DisplayLow, 50);
    EXPECT_EQ(layout.DisplayHigh, 59);
    // No caption is set, so only the display range is left to show.
    ASSERT_EQ(layout.CaptionLines.size(), 1u);
    EXPECT_EQ(layout.CaptionLines[0], "display 50 to 59 (0.1 to 99.9 %)");

    const cv::Mat picture = DrawPreviewPicture(in);
    const cv::Rect p = layout.Projection;
    const int k = static_cast<int>(layout.ProjectionScale);
    // Reads the first panel pixel of voxel i. One channel is enough, because without labels the
    // panel is grey.
    const auto shown = [&](int i) { return picture.at<cv::Vec3b>(p.y + (i / 100) * k, p.x + (i % 100) * k)[0]; };
    EXPECT_EQ(shown(10), 0); // 50
    EXPECT_EQ(shown(19), 255); // 59
    EXPECT_EQ(shown(9), 255); // a hot pixel
    EXPECT_EQ(shown(0), 0); // a dead one
    EXPECT_EQ(shown(14), 113); // 54: (54 - 50) 255 / 9, rounded
}

TEST(PreviewPicture, LongCaptionIsWrappedAndStrangeBytesShowAsQuestionMarks)
{
    const NucleiStack stack = KnownNuclei();
    PreviewInput in = stack.Input();
    // The accented letter takes two bytes in UTF-8 and each byte becomes a question mark of its
    // own.
    in.Caption = "caf\xc3\xa9.ics";
    for (int i = 0; i < 40; ++i)
        in.Caption += " word" + std::to_string(i);
    const PreviewLayout layout = LayOutPreview(in);
    ASSERT_GE(layout.CaptionLines.size(), 2u);
    EXPECT_EQ(layout.CaptionLines[0].rfind("caf??.ics word0 ", 0), 0u) << layout.CaptionLines[0];
    // The lines are put together again with single spaces, so that the text can be searched
    // without knowing where it was wrapped.
    std::string joined;
    for (const std::string& line : layout.CaptionLines)
        joined += (joined.empty() ? "" : " ") + line;
    EXPECT_EQ(joined.rfind("caf??.ics word0 word1 word2", 0), 0u);
    EXPECT_NE(joined.find("word39; display "), std::string::npos);
    // Each caption line takes 20 pixels and moves the panels down: two lines put the projection at
    // 10 + 40 + 5 = 55.
    EXPECT_EQ(layout.Projection.y, 10 + 20 * static_cast<int>(layout.CaptionLines.size()) + 5);
}

TEST(PreviewPicture, PaletteIsNeverGreyAndNeighboursDiffer)
{
    for (int32_t l = 1; l < 2000; ++l) {
        const cv::Vec3b c = PreviewColour(l), next = PreviewColour(l + 1);
        ASSERT_FALSE(Grey(c)) << l;
        // The difference is taken in int, because 8-bit subtraction in OpenCV stops at 0 and would
        // lose the negative channels.
        EXPECT_GT(cv::norm(cv::Vec3i(c) - cv::Vec3i(next)), 60.0) << l;
    }
}

TEST(PreviewPicture, SectionsThatDoNotFitAreRefused)
{
    const NucleiStack stack = KnownNuclei();
    PreviewInput in = stack.Input();
    // The three entries share one blank image of the right size, so only their number, 3 where the
    // stack has 24, is wrong.
    const SliceStack tooFew(3, cv::Mat(stack.H, stack.W, CV_8UC1, cv::Scalar(0)));
    in.Sections = &tooFew;
    EXPECT_THROW(LayOutPreview(in), std::invalid_argument);
    // Missing sections are refused as well, here by the drawing call, while the wrong number went
    // to the layout.
    in.Sections = nullptr;
    EXPECT_THROW(DrawPreviewPicture(in), std::invalid_argument);
}

TEST(PreviewPicture, SavedFileHoldsThePicture)
{
    const NucleiStack stack = KnownNuclei();
    TempDir dir;
    const std::string path = dir.File("L_t001_preview.png");
    SavePreviewPicture(path, stack.Input());
    // The file must hold the same bytes as the stream version, and the listing below shows that no
    // temporary file stays beside it.
    EXPECT_EQ(ReadFile(path), PngOf(stack.Input()));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"L_t001_preview.png"});
}

} // namespace
