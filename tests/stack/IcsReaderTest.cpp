/*
 * Writes small ICS files with libics, edits or truncates some of them, and checks what the header
 * and time point readers make of them. Most tests take one path: WriteIcs creates the file in a
 * TempDir, ReadIcsHeader fills a StackInfo, and that same info goes to ReadIcsTimePoint, which
 * stretches one time point of one channel into slices allocated beforehand. Tests of refused input
 * preset the info or fill the slices with a marker first, so that an output left alone can be told
 * from one that was written.
 */
#include "caryndel/IcsReader.h"
#include "caryndel/StackReader.h"
#include "caryndel/StackError.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <libics.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

using caryndel::test::TempDir;

// One axis of a file to be written. The position in the list is the position in the file, the
// first axis varying fastest, and order serves as both the order name and the label.
struct Dim {
    std::string order;
    size_t size;
    double scale;
};

// Writes an ICS file with libics. mode "w1": header and data pair; "w2": one file.
void WriteIcs(const std::string& path, Ics_DataType type, const std::vector<Dim>& dims, const void* data, size_t bytes,
              const char* mode = "w1", bool gzip = false)
{
    ICS* ics = nullptr;
    // A failed ASSERT returns from this helper only: the calling test is marked as failed but runs
    // on with whatever file is there.
    ASSERT_EQ(IcsOpen(&ics, path.c_str(), mode), IcsErr_Ok);
    std::vector<size_t> sizes;
    for (const Dim& d : dims)
        sizes.push_back(d.size);
    // The layout fixes the number of dimensions, so it has to come before the order and position
    // calls, which address a dimension by index.
    ASSERT_EQ(IcsSetLayout(ics, type, static_cast<int>(sizes.size()), sizes.data()), IcsErr_Ok);
    for (size_t i = 0; i < dims.size(); ++i) {
        ASSERT_EQ(IcsSetOrder(ics, static_cast<int>(i), dims[i].order.c_str(), dims[i].order.c_str()), IcsErr_Ok);
        // The unit is the same for every axis, "t" and "ch" included; the tests look only at the
        // scale.
        ASSERT_EQ(IcsSetPosition(ics, static_cast<int>(i), 0.0, dims[i].scale, "micrometers"), IcsErr_Ok);
    }
    if (gzip) {
        ASSERT_EQ(IcsSetCompression(ics, IcsCompr_gzip, 6), IcsErr_Ok);
    }
    // libics keeps just the pointer here and writes the samples in IcsClose, so data must stay
    // valid until then.
    ASSERT_EQ(IcsSetData(ics, data, bytes), IcsErr_Ok);
    ASSERT_EQ(IcsClose(ics), IcsErr_Ok);
}

std::string ReadText(const std::string& path)
{
    return caryndel::test::ReadFile(path);
}

void WriteText(const std::string& path, const std::string& text)
{
    caryndel::test::WriteFile(path, text);
}

// Every slice filled with 77, so a test can see that nothing was written.
SliceStack Marked(int w, int h, int d)
{
    SliceStack s = AllocateSliceStack(w, h, d);
    for (cv::Mat& m : s)
        m.setTo(77);
    return s;
}

bool AllMarked(const SliceStack& s)
{
    // The comparison gives a mask that is non-zero wherever a pixel is no longer 77, so one
    // changed pixel in one slice is enough for false. A stack without slices counts as marked.
    for (const cv::Mat& m : s)
        if (cv::countNonZero(m != 77) != 0)
            return false;
    return true;
}

std::string DataDir()
{
    return CARYNDEL_DATA_DIR;
}

} // namespace

// ---------------------------------------------------------------- header

struct HeaderCase {
    std::string name;
    std::vector<Dim> dims;
    // Expected header values. An axis the file lacks counts as size 1, and its spacing or time
    // step as 0.
    int width, height, depth, timePoints, channels;
    double xy, z, timeStep;
};

class HeaderDimensions : public ::testing::TestWithParam<HeaderCase> { };

// Writes a file with the axes of the case and reads its header into an info that already holds
// other values, so that a field the reader forgets to set shows up.
TEST_P(HeaderDimensions, MatchesOrderLabels)
{
    const HeaderCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("h.ics");
    // The data must be complete although only the header is read, because the reader compares the
    // declared sizes with the data file. The "xyztch" case needs 3 * 2 * 2 * 4 * 2 = 96 bytes.
    size_t count = 1;
    for (const Dim& d : c.dims)
        count *= d.size;
    std::vector<uint8_t> data(count, 1);
    WriteIcs(path, Ics_uint8, c.dims, data.data(), data.size());

    StackInfo info;
    info.TimeStep = 42.0; // a file without "t" resets it
    // Must not survive either: the "xy" case has no z axis and expects a depth of 1.
    info.Depth = 9;
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Depth, c.depth);
    EXPECT_EQ(info.TimePoints, c.timePoints);
    EXPECT_EQ(info.ChannelCount, c.channels);
    EXPECT_DOUBLE_EQ(info.XYSpacing, c.xy);
    EXPECT_DOUBLE_EQ(info.ZSpacing, c.z);
    EXPECT_DOUBLE_EQ(info.TimeStep, c.timeStep);
    // FileName is the last path component only, while Path is the path exactly as it was passed
    // in.
    EXPECT_EQ(info.FileName, "h.ics");
    EXPECT_EQ(info.Path, path);
}

// In "xyz" the y scale of 0.9 differs from the x scale of 0.3, which shows that XYSpacing comes
// from x. In "otherOrder" x is the last axis and still gives the width 6, so labels decide and
// positions do not. In "exactCaseOnly" the axes "Z", "c" and "T" have size 2 but are not
// recognised, which leaves depth, channels and time points at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDimensions,
    ::testing::Values(HeaderCase{"xyz", {{"x", 5, 0.3}, {"y", 4, 0.9}, {"z", 3, 1.5}}, 5, 4, 3, 1, 1, 0.3, 1.5, 0.0},
                      HeaderCase{"xy", {{"x", 5, 0.3}, {"y", 4, 0.3}}, 5, 4, 1, 1, 1, 0.3, 0.0, 0.0},
                      HeaderCase{"xyztch",
                                 {{"x", 3, 0.2}, {"y", 2, 0.2}, {"z", 2, 0.7}, {"t", 4, 30.0}, {"ch", 2, 1.0}},
                                 3,
                                 2,
                                 2,
                                 4,
                                 2,
                                 0.2,
                                 0.7,
                                 30.0},
                      HeaderCase{
                          "otherOrder", {{"z", 3, 2.0}, {"y", 4, 0.5}, {"x", 6, 0.25}}, 6, 4, 3, 1, 1, 0.25, 2.0, 0.0},
                      HeaderCase{"repeatedLabelLaterWins",
                                 {{"x", 3, 0.2}, {"y", 2, 0.2}, {"z", 2, 0.7}, {"z", 5, 0.9}},
                                 3,
                                 2,
                                 5,
                                 1,
                                 1,
                                 0.2,
                                 0.9,
                                 0.0},
                      HeaderCase{"exactCaseOnly",
                                 {{"x", 3, 0.2}, {"y", 2, 0.2}, {"Z", 2, 0.7}, {"c", 2, 1.0}, {"T", 2, 1.0}},
                                 3,
                                 2,
                                 1,
                                 1,
                                 1,
                                 0.2,
                                 0.0,
                                 0.0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// One libics sample type and what the reader should make of it. bytes is the sample size in the
// file and serves to size the data block.
struct TypeCase {
    std::string name;
    Ics_DataType type;
    size_t bytes;
    std::string text; // "" = unchanged
    int bytesPerSample; // -1 = unchanged
    bool readable;
    std::string shown = ""; // SampleTypeText of a readable file
};

class HeaderDataTypes : public ::testing::TestWithParam<TypeCase> { };

// Checks the header fields for each sample type, then whether a read agrees with them: an
// unsupported type passes the header stage and is refused only when samples are requested.
TEST_P(HeaderDataTypes, MapsTheTable)
{
    const TypeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("t.ics");
    std::vector<uint8_t> data(4 * 3 * c.bytes, 0);
    WriteIcs(path, c.type, {{"x", 4, 1}, {"y", 3, 1}}, data.data(), data.size());

    StackInfo info;
    // Neither "previous" nor 7 is a value the table expects, so a field left unchanged cannot be
    // mistaken for one that was set.
    info.DataTypeText = "previous";
    info.BytesPerSample = 7;
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.DataTypeText, c.text.empty() ? "previous" : c.text);
    EXPECT_EQ(info.BytesPerSample, c.bytesPerSample < 0 ? 7 : c.bytesPerSample);
    // Samples is what decides readability; the text and byte count of an unsupported type keep
    // their old values and say nothing about the file.
    EXPECT_EQ(info.Samples != SampleType::Unsupported, c.readable);
    if (c.readable) {
        EXPECT_EQ(SampleTypeText(info), c.shown);
    }

    SliceStack dest = Marked(4, 3, 1);
    if (c.readable) {
        EXPECT_NO_THROW(ReadIcsTimePoint(info, path, 1, 1, dest));
    } else {
        // The refusal has to come before the first pixel is written.
        EXPECT_THROW(ReadIcsTimePoint(info, path, 1, 1, dest), StackError);
        EXPECT_TRUE(AllMarked(dest));
    }
}

// Signed and unsigned 16-bit files share one DataTypeText, so only SampleTypeText tells them
// apart. The four unsupported types, among them 8-bit signed and 64-bit float, leave text and byte
// count unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDataTypes,
    ::testing::Values(TypeCase{"uint8", Ics_uint8, 1, "8-bit (char unsigned)", 1, true, "8-bit unsigned integer"},
                      TypeCase{"uint16", Ics_uint16, 2, "16-bit (integer signed)", 2, true, "16-bit unsigned integer"},
                      TypeCase{"sint16", Ics_sint16, 2, "16-bit (integer signed)", 2, true, "16-bit signed integer"},
                      TypeCase{"real32", Ics_real32, 4, "32-bit Float", 4, true, "32-bit float"},
                      TypeCase{"sint8", Ics_sint8, 1, "", -1, false}, TypeCase{"uint32", Ics_uint32, 4, "", -1, false},
                      TypeCase{"sint32", Ics_sint32, 4, "", -1, false},
                      TypeCase{"real64", Ics_real64, 8, "", -1, false}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// Follows one file of unknown sample format along two ways: refused after a plain header read, and
// readable once ReadUnknownSamplesAs16Bit has been applied to the info.
TEST(Header, UnknownTypeIsRefusedUnlessReadAsSixteenBit)
{
    TempDir dir;
    const std::string path = dir.File("u.ics");
    std::vector<uint16_t> data{10, 20, 30, 40};
    WriteIcs(path, Ics_uint16, {{"x", 2, 1}, {"y", 2, 1}}, data.data(), data.size() * 2);
    // libics reads a header with an unrecognised sample format as Ics_unknown.
    std::string text = ReadText(path);
    // Edits the format word in the header text and leaves the data file alone, so the four 16-bit
    // samples stay intact for the second half of the test.
    const std::string from = "representation\tformat\tinteger";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "representation\tformat\tsomething");
    WriteText(path, text);

    StackInfo interactive;
    // An unknown format sets the text but not the byte count, so this 4 must still be there
    // afterwards.
    interactive.BytesPerSample = 4;
    ReadIcsHeader(path, interactive);
    EXPECT_EQ(interactive.DataTypeText, "unknown");
    EXPECT_EQ(interactive.BytesPerSample, 4);
    EXPECT_TRUE(interactive.SampleFormatUnknown);
    SliceStack dest = Marked(2, 2, 1);
    EXPECT_THROW(ReadIcsTimePoint(interactive, path, 1, 1, dest), StackError);
    // The check without a destination must refuse the same info as the read does.
    EXPECT_THROW(CheckTimePointsReadable(path, interactive, 1), StackError);
    EXPECT_TRUE(AllMarked(dest));

    StackInfo batch;
    ReadIcsHeader(path, batch);
    // Has to follow the header read, which is what finds the format to be unknown. It sets the
    // byte count to 2 and keeps the text "unknown".
    ReadUnknownSamplesAs16Bit(batch);
    EXPECT_EQ(batch.DataTypeText, "unknown");
    EXPECT_EQ(batch.BytesPerSample, 2);
    EXPECT_NO_THROW(CheckTimePointsReadable(path, batch, 1));
    ReadIcsTimePoint(batch, path, 1, 1, dest);
    // The samples run from 10 to 40, so the first pixel becomes 0 and the last 255.
    EXPECT_EQ(dest[0].at<uint8_t>(0, 0), 0);
    EXPECT_EQ(dest[0].at<uint8_t>(1, 1), 255);
}

// Reads two headers into one info, as when a second file is opened after a first. The second file
// has no z, t or ch axis, so depth 2, time points 3 and channels 2 of the first must fall back to
// 1 and both spacings to 0.
TEST(Header, ResetsFieldsTheNewFileDoesNotMention)
{
    TempDir dir;
    std::vector<uint8_t> big(4 * 3 * 2 * 3 * 2, 1), small(5 * 2, 1);
    const std::string first = dir.File("first.ics"), second = dir.File("second.ics");
    WriteIcs(first, Ics_uint8, {{"x", 4, 0.5}, {"y", 3, 0.5}, {"z", 2, 2.0}, {"t", 3, 9.0}, {"ch", 2, 1}}, big.data(),
             big.size());
    WriteIcs(second, Ics_uint8, {{"x", 5, 0.1}, {"y", 2, 0.1}}, small.data(), small.size());
    StackInfo info;
    ReadIcsHeader(first, info);
    ReadIcsHeader(second, info);
    EXPECT_EQ(info.Depth, 1);
    EXPECT_EQ(info.TimePoints, 1);
    EXPECT_EQ(info.ChannelCount, 1);
    EXPECT_DOUBLE_EQ(info.ZSpacing, 0.0);
    EXPECT_DOUBLE_EQ(info.TimeStep, 0.0);
    EXPECT_EQ(info.Width, 5);
}

// Reads the same samples from a single-file version 2 image and from a header with gzip-compressed
// data; both must give the same range and pixels as plain data would.
TEST(Header, ReadsVersionTwoAndCompressedFiles)
{
    TempDir dir;
    std::vector<uint16_t> data(6 * 5 * 2);
    // 60 samples from 100 to 690 in steps of 10. The last, index 59, lies at z 1, y 4, x 5 and is
    // the one that must become 255.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint16_t>(100 + 10 * i);
    const std::vector<Dim> dims{{"x", 6, 1}, {"y", 5, 1}, {"z", 2, 1}};
    const std::string v2 = dir.File("v2.ics"), gz = dir.File("gz.ics");
    WriteIcs(v2, Ics_uint16, dims, data.data(), data.size() * 2, "w2");
    WriteIcs(gz, Ics_uint16, dims, data.data(), data.size() * 2, "w1", true);
    // Mode "w2" keeps header and samples in one file, so a data file beside it would mean that the
    // wrong kind was written.
    EXPECT_FALSE(fs::exists(dir.File("v2.ids")));
    for (const std::string& path : {v2, gz}) {
        StackInfo info;
        ReadIcsHeader(path, info);
        SliceStack dest = AllocateSliceStack(6, 5, 2);
        const ChannelRange range = ReadIcsTimePoint(info, path, 1, 1, dest);
        EXPECT_DOUBLE_EQ(range.IntensityMin, 100.0) << path;
        EXPECT_DOUBLE_EQ(range.IntensityMax, 690.0) << path;
        EXPECT_EQ(dest[1].at<uint8_t>(4, 5), 255) << path;
        // The second sample is 110: 10 * 255 / 590 = 4.3, truncated to 4.
        EXPECT_EQ(dest[0].at<uint8_t>(0, 1), static_cast<int>(10 * 255.0 / 590.0)) << path;
    }
}

// ---------------------------------------------------------------- stretch

TEST(Stretch, FlatChannelBecomesZero)
{
    TempDir dir;
    const std::string path = dir.File("flat.ics");
    std::vector<uint16_t> data(3 * 3 * 2, 500);
    WriteIcs(path, Ics_uint16, {{"x", 3, 1}, {"y", 3, 1}, {"z", 2, 1}}, data.data(), data.size() * 2);
    StackInfo info;
    ReadIcsHeader(path, info);
    // Starts at 77, so the zeros checked below must have been written by the read. With minimum
    // and maximum both 500 there is no width to divide by, and the pixels are set to 0, while the
    // returned range still reports 500.
    SliceStack dest = Marked(3, 3, 2);
    const ChannelRange range = ReadIcsTimePoint(info, path, 1, 1, dest);
    for (const cv::Mat& m : dest)
        EXPECT_EQ(cv::countNonZero(m), 0);
    EXPECT_DOUBLE_EQ(range.IntensityMin, 500.0);
    EXPECT_DOUBLE_EQ(range.IntensityMax, 500.0);
}

TEST(Stretch, EightBitRangeIsStretchedAndTruncated)
{
    TempDir dir;
    const std::string path = dir.File("u8.ics");
    std::vector<uint8_t> data;
    for (int v = 10; v <= 20; ++v)
        data.push_back(static_cast<uint8_t>(v));
    WriteIcs(path, Ics_uint8, {{"x", 11, 1}, {"y", 1, 1}}, data.data(), data.size());
    StackInfo info;
    ReadIcsHeader(path, info);
    SliceStack dest = AllocateSliceStack(11, 1, 1);
    ReadIcsTimePoint(info, path, 1, 1, dest);
    // The factor is 255 / 10 = 25.5 and fractions are cut off: 11 gives 25.5 and becomes 25, 13
    // gives 76.5 and becomes 76. Rounding would fail here.
    const int expected[] = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255};
    for (int x = 0; x < 11; ++x)
        EXPECT_EQ(dest[0].at<uint8_t>(0, x), expected[x]) << x;
}

TEST(Stretch, FullEightBitRangeIsCopiedUnchanged)
{
    TempDir dir;
    const std::string path = dir.File("full.ics");
    std::vector<uint8_t> data(256);
    // Falling values, so the pixels can match only if the samples also keep their order. The range
    // 0 to 255 gives a factor of exactly 1.
    for (int v = 0; v < 256; ++v)
        data[static_cast<size_t>(v)] = static_cast<uint8_t>(255 - v);
    WriteIcs(path, Ics_uint8, {{"x", 16, 1}, {"y", 16, 1}}, data.data(), data.size());
    StackInfo info;
    ReadIcsHeader(path, info);
    SliceStack dest = AllocateSliceStack(16, 16, 1);
    ReadIcsTimePoint(info, path, 1, 1, dest);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(dest[0].at<uint8_t>(i / 16, i % 16), 255 - i);
}

// Writes samples as a w x h ICS file of their type and reads it stretched
// into dest.
template <typename Sample>
ChannelRange StretchedFromFile(const TempDir& dir, Ics_DataType type, const std::vector<Sample>& data, size_t w,
                               size_t h, SliceStack& dest)
{
    // Needs w * h samples, and a Sample type that fits the libics type, since neither is checked
    // here. Each call in the same directory overwrites the previous file.
    const std::string path = dir.File("samples.ics");
    WriteIcs(path, type, {{"x", w, 1}, {"y", h, 1}}, data.data(), data.size() * sizeof(Sample));
    StackInfo info;
    ReadIcsHeader(path, info);
    // Replaces whatever the caller passed, so an empty stack will do.
    dest = AllocateSliceStack(static_cast<int>(w), static_cast<int>(h), 1);
    return ReadIcsTimePoint(info, path, 1, 1, dest);
}

TEST(Stretch, SignedSixteenBitIsReadAsUnsigned)
{
    TempDir dir;
    SliceStack dest;
    // The 16 bits are taken as they stand, without regard to sign, so the range is 0 to 65535.
    // Read as signed, -1 would be the minimum and come out as 0 instead of 255.
    const ChannelRange range = StretchedFromFile(dir, Ics_sint16, std::vector<int16_t>{0, 1000, -1, 32767}, 4, 1, dest);
    EXPECT_DOUBLE_EQ(range.IntensityMax, 65535.0);
    EXPECT_EQ(dest[0].at<uint8_t>(0, 2), 255); // -1 is 65535, the top of the range
    EXPECT_EQ(dest[0].at<uint8_t>(0, 1), static_cast<int>(1000 * 255.0 / 65535.0));
    EXPECT_EQ(dest[0].at<uint8_t>(0, 3), static_cast<int>(32767 * 255.0 / 65535.0));
}

// Works out the expected pixels with the stretch formula and compares all six. The minimum, -2.5,
// is negative, which shows that the range does not start at zero.
TEST(Stretch, FloatSamplesAreStretchedAndClamped)
{
    TempDir dir;
    const std::vector<float> data{0.1f, 0.3f, 0.7f, 0.55f, -2.5f, 1e-7f};
    SliceStack dest;
    const ChannelRange range = StretchedFromFile(dir, Ics_real32, data, 3, 2, dest);
    // The float 0.7f widened to double is not the double 0.7, so the expected maximum has to take
    // the same conversion as the sample.
    const double lo = -2.5, hi = static_cast<double>(0.7f);
    EXPECT_DOUBLE_EQ(range.IntensityMin, lo);
    EXPECT_DOUBLE_EQ(range.IntensityMax, hi);
    for (int i = 0; i < 6; ++i) {
        // The factor is formed first and then multiplied, because another order of operations can
        // differ in the last bit and truncation would turn that into a different pixel. For 0.1
        // this is 2.6 * 79.69 = 207.2, hence 207.
        const int expected = std::min(
            255, static_cast<int>((static_cast<double>(data[static_cast<size_t>(i)]) - lo) * (255.0 / (hi - lo))));
        EXPECT_EQ(dest[0].at<uint8_t>(i / 3, i % 3), expected) << i;
    }
    EXPECT_EQ(dest[0].at<uint8_t>(0, 2), 255);
    EXPECT_EQ(dest[0].at<uint8_t>(1, 1), 0);
}

TEST(Stretch, FloatRangeIsThatOfTheFiniteSamples)
{
    // One infinite sample must not flatten the whole channel.
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    SliceStack dest;
    const ChannelRange range = StretchedFromFile(
        dir, Ics_real32, std::vector<float>{10.f, 20.f, 30.f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}, 3, 2,
        dest);
    EXPECT_DOUBLE_EQ(range.IntensityMin, 10.0);
    EXPECT_DOUBLE_EQ(range.IntensityMax, 30.0);
    // Only 10, 20 and 30 set the range, so 20 gives 10 * 12.75 = 127.5 and becomes 127. Positive
    // infinity is clamped to 255; negative infinity and NaN become 0.
    const int expected[] = {0, 127, 255, 255, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dest[0].at<uint8_t>(i / 3, i % 3), expected[i]) << i;
}

// Checks that the right planes are picked for each time point and channel, by the returned range
// and by every pixel.
TEST(Stretch, PicksThePlanesOfTimePointAndChannel)
{
    // Plane p (0-based over z, t, ch) holds p * 10 + pixel index, so each
    // plane is recognisable after the stretch of its channel's range.
    const int W = 5, H = 3, D = 2, T = 3, C = 2; // odd width on purpose
    TempDir dir;
    const std::string path = dir.File("tc.ics");
    std::vector<uint16_t> data;
    // Plane p holds 1000 p + i with i from 0 to 14, so no two planes share a value, and the
    // largest, 11014, fits 16 bits.
    for (int p = 0; p < D * T * C; ++p)
        for (int i = 0; i < W * H; ++i)
            data.push_back(static_cast<uint16_t>(1000 * p + i));
    WriteIcs(path, Ics_uint16, {{"x", W, 1}, {"y", H, 1}, {"z", D, 1}, {"t", T, 1}, {"ch", C, 1}}, data.data(),
             data.size() * 2);
    StackInfo info;
    ReadIcsHeader(path, info);

    for (int channel = 1; channel <= 2; ++channel)
        for (int t = 1; t <= T; ++t) {
            SliceStack dest = AllocateSliceStack(W, H, D);
            const ChannelRange range = ReadIcsTimePoint(info, path, t, channel, dest);
            // Planes follow each other with z fastest, then time, then channel. Time point 2 of
            // channel 2 starts at ((2 - 1) * 3 + 1) * 2 = plane 8 and takes planes 8 and 9.
            const int first = ((channel - 1) * T + (t - 1)) * D;
            // The range covers just the D planes being read, not the whole series: for first = 8
            // it runs from 8000 to 9014.
            const double lo = 1000.0 * first, hi = 1000.0 * (first + D - 1) + W * H - 1;
            EXPECT_DOUBLE_EQ(range.IntensityMin, lo);
            EXPECT_DOUBLE_EQ(range.IntensityMax, hi);
            for (int z = 0; z < D; ++z)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double v = 1000.0 * (first + z) + y * W + x;
                        EXPECT_EQ(dest[static_cast<size_t>(z)].at<uint8_t>(y, x),
                                  static_cast<int>((v - lo) * (255.0 / (hi - lo))))
                            << "channel " << channel << " t " << t << " z " << z;
                    }
        }
}

// The unstretched samples of every time point and channel, through the
// reader the content chooses; refused requests as for the 8-bit read.
TEST(Samples, KeepTheFilesValuesForEachTimePointAndChannel)
{
    const int W = 5, H = 3, D = 2, T = 3, C = 2;
    TempDir dir;
    const std::string path = dir.File("tc.ics");
    std::vector<uint16_t> data;
    // Pixel 0 of each plane gets 60000 more, which brings in values beyond the signed 16-bit
    // range. From p = 6 on the sum passes 65535 and the cast wraps it, 66000 to 464; the
    // comparison below uses the stored values, so it holds all the same.
    for (int p = 0; p < D * T * C; ++p)
        for (int i = 0; i < W * H; ++i)
            data.push_back(static_cast<uint16_t>(1000 * p + i + 60000 * (i == 0)));
    WriteIcs(path, Ics_uint16, {{"x", W, 1}, {"y", H, 1}, {"z", D, 1}, {"t", T, 1}, {"ch", C, 1}}, data.data(),
             data.size() * 2);
    StackInfo info;
    ReadStackHeader(path, info);
    for (int channel = 1; channel <= 2; ++channel)
        for (int t = 1; t <= T; ++t) {
            const std::vector<cv::Mat> sections = ReadStackSampleSections(info, path, t, channel);
            ASSERT_EQ(sections.size(), static_cast<size_t>(D));
            // Same plane order as in the stretch test: z, then time, then channel.
            const int first = ((channel - 1) * T + (t - 1)) * D;
            for (int z = 0; z < D; ++z) {
                // An ASSERT, because at<uint16_t> below is valid only for a matrix of this type.
                ASSERT_EQ(sections[static_cast<size_t>(z)].type(), CV_16UC1);
                for (int i = 0; i < W * H; ++i)
                    EXPECT_EQ(sections[static_cast<size_t>(z)].at<uint16_t>(i / W, i % W),
                              data[static_cast<size_t>((first + z) * W * H + i)])
                        << "channel " << channel << " t " << t << " z " << z;
            }
        }
    // One step past the last time point, one past the last channel, and a file that does not
    // exist.
    EXPECT_THROW(ReadStackSampleSections(info, path, T + 1, 1), StackError);
    EXPECT_THROW(ReadStackSampleSections(info, path, 1, 3), StackError);
    EXPECT_THROW(ReadStackSampleSections(info, dir.File("absent.ics"), 1, 1), StackError);
}

// Generates a small float series, writes it, reads back time point 2 of channel 2 and compares it
// with the stretch done in memory. The pixels must be equal without tolerance, so a change to
// either stretch has to be made in both.
TEST(Stretch, AgreesWithTheSyntheticStacksInMemoryCopy)
{
    synth::SynthOptions o;
    o.Width = 33;
    o.Height = 21;
    o.Depth = 4;
    o.TimePoints = 2;
    o.Channels = 2;
    o.Nuclei = 3;
    o.MinRadius = 2.0;
    o.MaxRadius = 3.0;
    o.Format = synth::SampleFormat::Float32;
    const synth::SynthSeries series = synth::Generate(o);
    TempDir dir;
    // Takes the path without extension and writes "s.ics", which is read below.
    synth::WriteIcs(series, dir.File("s"));
    StackInfo info;
    ReadIcsHeader(dir.File("s.ics"), info);
    SliceStack read = AllocateSliceStack(33, 21, 4);
    ReadIcsTimePoint(info, dir.File("s.ics"), 2, 2, read);
    const SliceStack memory = synth::ToSliceStack(series, 2, 2);
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(cv::countNonZero(read[static_cast<size_t>(z)] != memory[static_cast<size_t>(z)]), 0);
}

// ---------------------------------------------------------------- bad input

TEST(BadInput, HeaderErrorsNameTheFileAndLeaveInfoAlone)
{
    TempDir dir;
    std::vector<uint8_t> data(12, 1);
    const std::string noY = dir.File("noy.ics");
    // Twelve samples along x and an axis "q" in place of y, so the file itself is well formed but
    // has no height.
    WriteIcs(noY, Ics_uint8, {{"x", 12, 1}, {"q", 1, 1}}, data.data(), data.size());
    const std::string notIcs = dir.File("text.ics");
    WriteText(notIcs, "hello, this is not an image\n");
    const std::string zero = dir.File("zero.ics");
    WriteIcs(zero, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}}, data.data(), data.size());
    std::string text = ReadText(zero);
    // Turns the size pair 4, 3 into 4, 0, a declared height of zero.
    text.replace(text.find("\t4\t3"), 4, "\t4\t0");
    WriteText(zero, text);
    const std::string huge = dir.File("huge.ics");
    WriteIcs(huge, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}}, data.data(), data.size());
    text = ReadText(huge);
    text.replace(text.find("\t4\t3"), 4, "\t4000000000\t4000000000\t4000000000");
    text.replace(text.find("layout\tparameters\t3"), 20, "layout\tparameters\t4");
    text.replace(text.find("bits\tx\ty"), 8, "bits\tx\ty\tz");
    WriteText(huge, text);

    for (const std::string& path : {dir.File("missing.ics"), notIcs, noY, zero, huge}) {
        StackInfo info;
        info.Width = 11;
        info.Depth = 7;
        info.DataTypeText = "kept";
        try {
            ReadIcsHeader(path, info);
            // Reached only if the call above did not throw.
            ADD_FAILURE() << "no error for " << path;
        } catch (const StackError& e) {
            // what() must contain the path, while problem() gives the reason on its own.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_FALSE(e.problem().empty());
        }
        // These hold only if the reader stores nothing in info until the whole header has been
        // accepted.
        EXPECT_EQ(info.Width, 11) << path;
        EXPECT_EQ(info.Depth, 7) << path;
        EXPECT_EQ(info.DataTypeText, "kept") << path;
    }
}

// Tries refused requests on a good file, then a truncated and finally a missing data file. In each
// case the slices must keep their marker.
TEST(BadInput, ReadErrorsLeaveSlicesAlone)
{
    TempDir dir;
    const std::string path = dir.File("short.ics");
    std::vector<uint16_t> data(4 * 4 * 3, 9);
    // One sample that differs makes the range 1 to 9, so a read would write just 0 and 255 and no
    // pixel could stay at 77 by chance.
    data[0] = 1;
    WriteIcs(path, Ics_uint16, {{"x", 4, 1}, {"y", 4, 1}, {"z", 3, 1}}, data.data(), data.size() * 2);
    StackInfo info;
    ReadIcsHeader(path, info);

    // depth is the number of slices in the destination; the file has three, so two are too few.
    struct Attempt {
        std::string what;
        int timePoint, channel;
        int depth;
    };
    const std::vector<Attempt> attempts{{"channel 3", 1, 3, 3},    {"channel 2 of a one-channel file", 1, 2, 3},
                                        {"channel 0", 1, 0, 3},    {"time point 2 of 1", 2, 1, 3},
                                        {"time point 0", 0, 1, 3}, {"destination too short", 1, 1, 2}};
    for (const Attempt& a : attempts) {
        SliceStack dest = Marked(4, 4, a.depth);
        EXPECT_THROW(ReadIcsTimePoint(info, path, a.timePoint, a.channel, dest), StackError) << a.what;
        EXPECT_TRUE(AllMarked(dest)) << a.what;
    }

    // The data block ends early: the last plane is cut short.
    fs::resize_file(dir.File("short.ids"), 4 * 4 * 2 * 2 + 10);
    SliceStack dest = Marked(4, 4, 3);
    try {
        ReadIcsTimePoint(info, path, 1, 1, dest);
        ADD_FAILURE() << "a truncated data file was read";
    } catch (const StackError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // Two planes could have been read in full, yet no slice may change, so all samples must have
    // arrived before the first pixel is written.
    EXPECT_TRUE(AllMarked(dest));
    fs::remove(dir.File("short.ids"));
    // The info from the earlier header read is still in use here, so it is the sample read itself
    // that must notice the missing file.
    EXPECT_THROW(ReadIcsTimePoint(info, path, 1, 1, dest), StackError);
    EXPECT_TRUE(AllMarked(dest));
}

// ---------------------------------------------------------------- files written elsewhere

struct ForeignFile {
    // A file from another program, relative to the data directory, with what its header and first
    // time point should give. An empty type stands for a sample type that the reader does not
    // name.
    std::string name;
    int width, height, depth, timePoints, channels;
    std::string type;
    double xy, z;
    bool readable;
    double min, max; // raw range of channel 1, time point 1
};

class ForeignFiles : public ::testing::TestWithParam<ForeignFile> { };

TEST_P(ForeignFiles, ReadWithExpectedSizesTypesAndRanges)
{
    const ForeignFile& f = GetParam();
    const std::string path = DataDir() + "/" + f.name;
    // The shared files are optional: without them the case is skipped and not failed.
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not here";
    StackInfo info;
    // Must succeed for the unreadable files too, including those whose data file is absent.
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.Width, f.width);
    EXPECT_EQ(info.Height, f.height);
    EXPECT_EQ(info.Depth, f.depth);
    EXPECT_EQ(info.TimePoints, f.timePoints);
    EXPECT_EQ(info.ChannelCount, f.channels);
    EXPECT_EQ(info.DataTypeText, f.type);
    // The table gives spacings to about six digits, hence the tolerance.
    EXPECT_NEAR(info.XYSpacing, f.xy, 1e-5);
    EXPECT_NEAR(info.ZSpacing, f.z, 1e-5);
    SliceStack dest = Marked(info.Width, info.Height, info.Depth);
    if (!f.readable) {
        try {
            ReadIcsTimePoint(info, path, 1, 1, dest);
            ADD_FAILURE() << "read " << path;
        } catch (const StackError& e) {
            // Files whose data file is absent say so in libics' words.
            if (f.channels == 2) {
                // In the table, two channels occur only in the cases without a data file. The
                // other unreadable case has one channel and 64-bit float samples, so its message
                // is a different one.
                EXPECT_NE(std::string(e.what()).find("File open error on .ids file"), std::string::npos) << e.what();
            }
        }
        EXPECT_TRUE(AllMarked(dest));
        return;
    }
    const ChannelRange range = ReadIcsTimePoint(info, path, 1, 1, dest);
    EXPECT_NEAR(range.IntensityMin, f.min, 0.01);
    EXPECT_NEAR(range.IntensityMax, f.max, 0.01);
    // Starts with the limits swapped, so the first slice sets both. They are collected over all
    // slices because darkest and brightest sample may lie in different ones.
    double lo = 255, hi = 0;
    for (const cv::Mat& m : dest) {
        double a, b;
        cv::minMaxLoc(m, &a, &b);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    // The lowest sample maps to 0 and the highest to 255, so both ends must occur somewhere in the
    // stack.
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 255.0);
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, ForeignFiles,
    ::testing::Values(
        ForeignFile{"ics/testim.ics", 175, 105, 2, 1, 1, "16-bit (integer signed)", 1, 1, true, 76, 940},
        ForeignFile{"ics/testim_c.ics", 175, 105, 2, 1, 1, "16-bit (integer signed)", 1, 1, true, 76, 940},
        ForeignFile{"ics/chromo3d.ics", 160, 140, 16, 1, 1, "8-bit (char unsigned)", 1, 1, true, 8, 255},
        ForeignFile{"ics/cermet.ics", 256, 256, 1, 1, 1, "8-bit (char unsigned)", 1, 0, true, 8, 248},
        ForeignFile{"ics/huygens_float_xyzp.ics", 64, 64, 5, 1, 1, "32-bit Float", 3.6, 10, true, 0, 35438.29},
        ForeignFile{"ics/convallaria_uint8_xyzp.ics", 512, 512, 8, 1, 1, "8-bit (char unsigned)", 2.32481, 6.75131,
                    true, 6, 235},
        ForeignFile{"ics/scale-img.ics", 256, 256, 1, 1, 1, "32-bit Float", 1, 0, true, 124, 234},
        ForeignFile{"ics/v2_gzip_float64.ics", 2584, 1936, 1, 1, 1, "", 0.169333, 0, false, 0, 0},
        ForeignFile{"ics/header_only_2ch.ics", 512, 512, 8, 1, 2, "8-bit (char unsigned)", 2.32481, 6.75131, false, 0,
                    0},
        ForeignFile{"ics/header_only_trailing_tabs.ics", 303, 512, 26, 1, 2, "16-bit (integer signed)", 0.185057,
                    0.699998, false, 0, 0}),
    [](const ::testing::TestParamInfo<ForeignFile>& info) {
        // Test names may hold only letters, digits and underscores, so the directory and extension
        // go and other characters are replaced: "ics/scale-img.ics" becomes "scale_img". The
        // results must stay distinct, or the names would clash.
        std::string n = fs::path(info.param.name).stem().string();
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// libics saves and restores the process locale by a pointer that its own
// setlocale call frees when the locale is a mixed one (as every Qt program
// sets it); the reader runs libics under the plain C locale and puts the
// caller's mixed locale back afterwards.
TEST(Locale, AMixedProcessLocaleSurvivesReading)
{
    TempDir dir;
    const std::string path = dir.File("l.ics");
    std::vector<uint8_t> data(6, 3);
    WriteIcs(path, Ics_uint8, {{"x", 3, 1}, {"y", 2, 1}}, data.data(), data.size());

    // Kept as a string, since the buffer returned by setlocale may be overwritten by the next
    // call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Changing one category makes the locale a mixed one, whose name lists the categories
    // separately when they differ.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale here";
    const std::string mixed = std::setlocale(LC_ALL, nullptr);
    StackInfo info;
    ReadIcsHeader(path, info);
    SliceStack dest = AllocateSliceStack(3, 2, 1);
    ReadIcsTimePoint(info, path, 1, 1, dest);
    // Taken before the original locale is put back, which in turn happens before the check, so a
    // failed comparison does not leave the later tests in the mixed locale.
    const std::string after = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(after, mixed);
}

namespace {

// Header lines on which libics 1.6 itself crashes, each added at the end of a
// good header, and the 45-byte header that showed the first.
struct CrashingHeader {
    const char* Name;
    std::string Line; // added to a good header; empty: the whole header is Whole
    std::string Whole;
    const char* Problem;
};
// Lets GoogleTest show a case by its name; a struct it cannot print is dumped as raw bytes. It is
// found through the namespace of its argument, so it has to stay beside the struct.
void PrintTo(const CrashingHeader& c, std::ostream* os)
{
    *os << c.Name;
}

class CrashingHeaders : public ::testing::TestWithParam<CrashingHeader> { };

// Writes a good file, spoils its header and expects a StackError with the path and the reason, and
// an info that stays as it was. If the check before libics were lost, the whole test program could
// crash here instead of one test failing.
TEST_P(CrashingHeaders, AreRefusedBeforeLibicsReadsThem)
{
    const CrashingHeader& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("hostile.ics");
    std::vector<uint8_t> data(4 * 3 * 2, 1);
    WriteIcs(path, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}, {"z", 2, 1}}, data.data(), data.size());
    if (c.Line.empty()) {
        WriteText(path, c.Whole);
    } else {
        // The good header stays in front, so the added line is the only thing that can be refused.
        WriteText(path, ReadText(path) + c.Line + "\n");
    }
    StackInfo info;
    info.Width = 11;
    try {
        ReadIcsHeader(path, info);
        ADD_FAILURE() << "no error";
    } catch (const StackError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        // A substring match, so a case may give just the part of the reason that matters to it.
        EXPECT_NE(e.problem().find(c.Problem), std::string::npos) << e.problem();
    }
    EXPECT_EQ(info.Width, 11);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashingHeaders,
    ::testing::Values(
        CrashingHeader{"FortyFiveBytes", "", "\t\nics_version\t1.0\nfilename\tx\nsensor\ts_params\n",
                       "header line 4: \"sensor s_params\" without a parameter name"},
        CrashingHeader{"StatesWithoutName", "sensor\ts_states", "", "\"sensor s_states\" without a parameter name"},
        CrashingHeader{"UpperCaseAndRepeatedTabs", "SENSOR\t\tS_PARAMS\t\t\r", "", "without a parameter name"},
        CrashingHeader{"HugeChannelCount", "sensor\ts_params\tChannels\t4127", "",
                       "sensor channel count \"4127\" is over 32"},
        CrashingHeader{"IntMaxChannelCount", "sensor\ts_params\tChannels\t2147483647", "", "is over 32"},
        CrashingHeader{"LayoutParamsWithoutName", "layout\ts_params", "",
                       "\"layout s_params\" without a parameter name"},
        CrashingHeader{"SourceStatesWithoutName", "source\ts_states", "",
                       "\"source s_states\" without a parameter name"},
        CrashingHeader{"ByteOrderBeyondInt", "representation\tbyte_order\t4444444444\t3\t2\t1", "",
                       "byte order value \"4444444444\" is not one of 1 ... 4"},
        CrashingHeader{"ByteOrderBeyondSample", "representation\tbyte_order\t2\t9", "", "is not one of 1 ... 2"},
        // libics stops reading a line at a zero byte: this is the line without a name to it.
        CrashingHeader{"ZeroByteAfterKeyword", std::string("sensor\ts_params\0rOffset\t0.0", 28), "",
                       "holds a zero byte"}),
    [](const ::testing::TestParamInfo<CrashingHeader>& info) { return std::string(info.param.Name); });

// The sensor lines of ordinary files still pass.
TEST(SensorLines, WithNamesAndSmallChannelCountsAreRead)
{
    TempDir dir;
    const std::string path = dir.File("sensor.ics");
    std::vector<uint8_t> data(4 * 3, 1);
    WriteIcs(path, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}}, data.data(), data.size());
    // 32 is the largest channel count accepted, the neighbour of "is over 32" above. The other two
    // lines do name a parameter after s_params and s_states.
    WriteText(path, ReadText(path) + "sensor\ts_params\tChannels\t32\nsensor\ts_params\tLambdaEm\t500\n"
                                     "sensor\ts_states\tLambdaEm\testimated\n");
    StackInfo info;
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.Width, 4);
    EXPECT_EQ(info.Height, 3);
}

} // namespace

namespace {

// Headers declaring far more samples than their data file holds are refused
// before anything is allocated for the samples. The data file is sized with
// resize_file, so a large one is sparse and costs no disk.
struct DeclaredSize {
    const char* Name;
    const char* Sizes; // the "layout sizes" fields after the bits
    const char* Order; // the "layout order" fields after "bits"
    uintmax_t DataBytes;
    const char* Problem;
};
void PrintTo(const DeclaredSize& c, std::ostream* os)
{
    *os << c.Name;
}

class DeclaredSizes : public ::testing::TestWithParam<DeclaredSize> { };

// Writes a tiny valid file, rewrites its layout lines to the sizes of the case, sets the length of
// the data file and expects the header read to fail and leave info alone.
TEST_P(DeclaredSizes, BeyondTheDataAreRefused)
{
    const DeclaredSize& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("big.ics");
    std::vector<uint8_t> data(2, 1);
    WriteIcs(path, Ics_uint8, {{"x", 1, 1}, {"y", 1, 1}, {"z", 2, 1}}, data.data(), data.size());
    std::string text = ReadText(path);
    const size_t sizes = text.find("layout\tsizes\t8\t");
    // Replaces the fields up to the end of the line and keeps the line end. Each position is
    // looked up again after the previous edit, because the edits change the length of the text.
    text.replace(sizes, text.find('\n', sizes) - sizes, std::string("layout\tsizes\t8\t") + c.Sizes);
    const size_t order = text.find("layout\torder\tbits\t");
    text.replace(order, text.find('\n', order) - order, std::string("layout\torder\tbits\t") + c.Order);
    // Counts the fields by their tabs and adds one for the leading "bits": "x\ty\tz" has two tabs,
    // so three axes and four parameters.
    const int dims = 1 + static_cast<int>(std::count(c.Order, c.Order + std::strlen(c.Order), '\t')) + 1;
    const size_t parameters = text.find("layout\tparameters\t");
    text.replace(parameters, text.find('\n', parameters) - parameters, "layout\tparameters\t" + std::to_string(dims));
    // These lines hold one value per parameter and would no longer match the new count, so they
    // are dropped together with their line ends.
    for (const char* kind : {"origin", "scale", "units", "labels"}) {
        const size_t line = text.find(std::string("parameter\t") + kind);
        text.erase(line, text.find('\n', line) + 1 - line);
    }
    WriteText(path, text);
    fs::resize_file(dir.File("big.ids"), c.DataBytes);

    StackInfo info;
    info.Width = 11;
    try {
        ReadIcsHeader(path, info);
        ADD_FAILURE() << "no error";
    } catch (const StackError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(e.problem().find(c.Problem), std::string::npos) << e.problem();
    }
    EXPECT_EQ(info.Width, 11);
}

// A 4 x 3 x 2 time point takes 24 bytes, so "ManyTimePoints" has data for exactly one and
// "IntMaxTimePoints" for two. "SecondChannelMissing" has 48 of the 96 bytes that two time points
// of two channels need. "LargeVolumeShortData" lacks one section of 32. "BillionSections" has all
// its data, so it gets past the size check and is refused for the memory it would take.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredSizes,
    ::testing::Values(
        DeclaredSize{"TallColumnEmptyData", "1\t1\t20000000", "x\ty\tz", 0,
                     "holds 0 bytes, less than one time point (20000000 bytes)"},
        DeclaredSize{"LargeVolumeEmptyData", "4096\t4096\t32", "x\ty\tz", 0, "less than one time point"},
        DeclaredSize{"LargeVolumeShortData", "4096\t4096\t32", "x\ty\tz", 4096 * 4096 * 31,
                     "less than one time point (536870912 bytes)"},
        DeclaredSize{"ManyTimePoints", "4\t3\t2\t100000000", "x\ty\tz\tt", 24,
                     "1 time point(s) of 24 bytes, but the header declares 100000000 time point(s) of 1 channel(s)"},
        DeclaredSize{"IntMaxTimePoints", "4\t3\t2\t2147483647", "x\ty\tz\tt", 48,
                     "but the header declares 2147483647 time point(s)"},
        DeclaredSize{"SecondChannelMissing", "4\t3\t2\t2\t2", "x\ty\tz\tt\tch", 48,
                     "but the header declares 2 time point(s) of 2 channel(s)"},
        DeclaredSize{"BillionSections", "1\t1\t2000000000", "x\ty\tz", 2000000000,
                     "needs more memory than this machine has"}),
    [](const ::testing::TestParamInfo<DeclaredSize>& info) { return std::string(info.param.Name); });

// A short last time point is still a readable header: the time points before
// it can be read.
TEST(DeclaredSizes, ShortLastTimePointIsAccepted)
{
    TempDir dir;
    const std::string path = dir.File("cut.ics");
    std::vector<uint8_t> data(4 * 3 * 2 * 3, 1);
    WriteIcs(path, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}, {"z", 2, 1}, {"t", 3, 1}}, data.data(), data.size());
    // 49 bytes: two whole time points of 24 and a single byte of the third.
    fs::resize_file(dir.File("cut.ids"), 4 * 3 * 2 * 2 + 1);
    StackInfo info;
    ReadIcsHeader(path, info);
    // The declared count is kept, so a caller cannot tell from the header that the last time point
    // is cut; reading it throws.
    EXPECT_EQ(info.TimePoints, 3);
    SliceStack dest = AllocateSliceStack(4, 3, 2);
    ReadIcsTimePoint(info, path, 2, 1, dest);
    EXPECT_THROW(ReadIcsTimePoint(info, path, 3, 1, dest), StackError);
}

} // namespace

namespace {

// Current size of the address space: the first field of statm is the total in pages, here turned
// into bytes. Gives 0 if the file cannot be read.
size_t AddressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Compressed data are only measured by reading them: a gzip file of 512 kB
// of noise may hold the 256 MB time point its header declares, and must fail
// on its data before the whole time point is allocated. The read runs in a
// child process limited to 128 MB of address space beyond what it holds
// (the untouched destination included).
TEST(DeclaredSizes, ShortCompressedDataFailBeforeTheTimePointIsAllocated)
{
    // In this style the child starts the test program afresh and runs this test again up to
    // EXPECT_EXIT, so all the setup below must work a second time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.File("gz.ics");
    std::vector<uint8_t> data(1024 * 512);
    uint32_t state = 12345;
    for (uint8_t& v : data) {
        // A linear congruential generator with a fixed seed, so each run writes the same bytes.
        // The top byte is used because the low bits repeat after short periods and would compress.
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    WriteIcs(path, Ics_uint8, {{"x", 1024, 1}, {"y", 512, 1}}, data.data(), data.size(), "w1", true);
    std::string text = ReadText(path);
    const size_t sizes = text.find("layout\tsizes\t8\t");
    // Declares 4096 * 4096 * 16 = 268435456 bytes over data that hold 524288.
    text.replace(sizes, text.find('\n', sizes) - sizes, "layout\tsizes\t8\t4096\t4096\t16");
    const size_t order = text.find("layout\torder\tbits\t");
    text.replace(order, text.find('\n', order) - order, "layout\torder\tbits\tx\ty\tz");
    text.replace(text.find("layout\tparameters\t3"), 19, "layout\tparameters\t4");
    for (const char* kind : {"origin", "scale", "units", "labels"}) {
        const size_t line = text.find(std::string("parameter\t") + kind);
        text.erase(line, text.find('\n', line) + 1 - line);
    }
    WriteText(path, text);
    StackInfo info;
    // Has to pass: deflate can reach about 1000 to 1, so 512 kB of compressed data might hold 256
    // MB, and only reading can show that they do not.
    ReadIcsHeader(path, info);
    ASSERT_EQ(info.Depth, 16);

    const auto readLimited = [&] {
        // Allocated before the limit is worked out, so its 256 MB are part of the space already
        // held and not of the 128 MB left for the read.
        SliceStack dest = AllocateSliceStack(4096, 4096, 16);
        // Only the soft limit is lowered. A buffer for the whole time point would need twice the
        // space that is left and fail to allocate.
        const rlimit limit{AddressSpaceBytes() + (size_t{128} << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            ReadIcsTimePoint(info, path, 1, 1, dest);
        } catch (const StackError& e) {
            // EXPECT_EXIT matches its pattern against what the child writes to stderr.
            std::fprintf(stderr, "%s\n", e.what());
            // Exit code 0 means the expected reason, found at the very start of the problem text;
            // 1 means some other StackError, and 2 below that the read went through. _Exit ends
            // the child at once, without running destructors.
            std::_Exit(e.problem().rfind("cannot read the data: ", 0) == 0 ? 0 : 1);
        }
        std::_Exit(2);
    };
    EXPECT_EXIT(readLimited(), ::testing::ExitedWithCode(0), "cannot read the data");
}

} // namespace

namespace {

// More time points than the compressed data could hold at deflate's largest
// ratio are refused with the header.
TEST(DeclaredSizes, TimePointsBeyondCompressedDataAreRefused)
{
    TempDir dir;
    const std::string path = dir.File("gz.ics");
    std::vector<uint8_t> data(4 * 3 * 2 * 2, 9);
    WriteIcs(path, Ics_uint8, {{"x", 4, 1}, {"y", 3, 1}, {"z", 2, 1}, {"t", 2, 1}}, data.data(), data.size(), "w1",
             true);
    StackInfo info;
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.TimePoints, 2);

    std::string text = ReadText(path);
    // The line end in the search text ties the match to the last size, so the time axis changes
    // and not the z size, which is 2 as well.
    text.replace(text.find("\t4\t3\t2\t2\n"), 9, "\t4\t3\t2\t2147483647\n");
    WriteText(path, text);
    try {
        ReadIcsHeader(path, info);
        ADD_FAILURE() << "no error";
    } catch (const StackError& e) {
        // The search text starts after the byte count, which depends on how well the data were
        // compressed.
        EXPECT_NE(e.problem().find(" bytes of compressed data, too few for the 2147483647 time point(s) of 1 "
                                   "channel(s) of 24 bytes the header declares"),
                  std::string::npos)
            << e.problem();
    }
    // Still the value from the first read: the refused header has not changed the info.
    EXPECT_EQ(info.TimePoints, 2);
}

} // namespace
