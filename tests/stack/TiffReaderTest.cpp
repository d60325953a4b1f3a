// The TIFF reader: sample encodings against the ICS reader, the three
// layouts and their metadata, refusals, the chooser and the shared files.
#include "caryndel/IcsReader.h"
#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"
#include "caryndel/TiffReader.h"

#include "TestFiles.h"
#include "TestTiff.h"

#include <gtest/gtest.h>
#include <libics.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::MakePage;
using caryndel::test::TempDir;
using caryndel::test::TiffOptions;
using caryndel::test::TiffPage;
using caryndel::test::WriteTiff;

namespace {

constexpr uint32_t W = 37; // not a multiple of the 16-pixel tiles
constexpr uint32_t H = 29;
constexpr int D = 3;

// Every offset 0 ... 255 occurs, so a time point of base + offset spans
// exactly 255 and stretches to the offsets themselves.
int Offset(uint32_t x, uint32_t y, int z)
{
    return static_cast<int>((x * 7 + y * 13 + static_cast<uint32_t>(z) * 31) % 256);
}

template <typename T> std::vector<T> Samples(double base, int z)
{
    std::vector<T> v(W * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            v[y * W + x] = static_cast<T>(base + Offset(x, y, z));
    return v;
}

SliceStack Marked(int w, int h, int d)
{
    SliceStack s = AllocateSliceStack(w, h, d);
    for (cv::Mat& m : s)
        m.setTo(77);
    return s;
}

bool AllMarked(const SliceStack& s)
{
    for (const cv::Mat& m : s)
        if (cv::countNonZero(m != 77) != 0)
            return false;
    return true;
}

bool Same(const SliceStack& a, const SliceStack& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t z = 0; z < a.size(); ++z)
        if (a[z].size() != b[z].size() || cv::countNonZero(a[z] != b[z]) != 0)
            return false;
    return true;
}

std::string DataDir()
{
    return CARYNDEL_DATA_DIR;
}

void WriteIcs(const std::string& path, Ics_DataType type, const std::vector<uint8_t>& bytes)
{
    ICS* ics = nullptr;
    ASSERT_EQ(IcsOpen(&ics, path.c_str(), "w2"), IcsErr_Ok);
    const size_t sizes[3] = {W, H, D};
    ASSERT_EQ(IcsSetLayout(ics, type, 3, sizes), IcsErr_Ok);
    ASSERT_EQ(IcsSetData(ics, bytes.data(), bytes.size()), IcsErr_Ok);
    ASSERT_EQ(IcsClose(ics), IcsErr_Ok);
}

} // namespace

// ---------------------------------------------------------------- encodings

struct EncodingCase {
    std::string name;
    char type; // b/B: int8/uint8, s/S: int16/uint16, f: float
    TiffOptions options;
};

class TiffEncodings : public ::testing::TestWithParam<EncodingCase> { };

TEST_P(TiffEncodings, GiveTheIcsReadersSections)
{
    const EncodingCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("stack.tif");
    std::vector<TiffPage> pages;
    std::vector<uint8_t> all; // the same samples for the ICS file
    double base = 0.0;
    Ics_DataType icsType = Ics_unknown;
    for (int z = 0; z < D; ++z) {
        TiffPage page;
        switch (c.type) {
        case 'B':
            page = MakePage(W, H, Samples<uint8_t>(base = 0, z));
            icsType = Ics_uint8;
            break;
        case 'b':
            page = MakePage(W, H, Samples<int8_t>(base = -128, z));
            break;
        case 'S':
            page = MakePage(W, H, Samples<uint16_t>(base = 40000, z));
            icsType = Ics_uint16;
            break;
        case 's':
            page = MakePage(W, H, Samples<int16_t>(base = -300, z));
            break;
        default:
            page = MakePage(W, H, Samples<float>(base = -1000.5, z));
            icsType = Ics_real32;
            break;
        }
        all.insert(all.end(), page.Bytes.begin(), page.Bytes.end());
        pages.push_back(std::move(page));
    }
    WriteTiff(path, pages, c.options);

    StackInfo info;
    ReadStackHeader(path, info);
    ASSERT_EQ(info.Format, StackFormat::Tiff);
    EXPECT_EQ(info.Width, static_cast<int>(W));
    EXPECT_EQ(info.Height, static_cast<int>(H));
    EXPECT_EQ(info.Depth, D);
    SliceStack tiff = Marked(W, H, D);
    const ChannelRange range = ReadStackTimePoint(info, path, 1, 1, tiff);
    EXPECT_DOUBLE_EQ(range.IntensityMin, base);
    EXPECT_DOUBLE_EQ(range.IntensityMax, base + 255);
    for (int z = 0; z < D; ++z)
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(tiff[z].at<uint8_t>(y, x), Offset(x, y, z)) << "z " << z << " y " << y << " x " << x;

    if (icsType != Ics_unknown) {
        const std::string icsPath = dir.File("same.ics");
        WriteIcs(icsPath, icsType, all);
        StackInfo icsInfo;
        ReadStackHeader(icsPath, icsInfo);
        ASSERT_EQ(icsInfo.Format, StackFormat::Ics);
        SliceStack ics = Marked(W, H, D);
        ReadStackTimePoint(icsInfo, icsPath, 1, 1, ics);
        EXPECT_TRUE(Same(tiff, ics));
        EXPECT_EQ(icsInfo.Samples, info.Samples);
        EXPECT_EQ(icsInfo.BytesPerSample, info.BytesPerSample);
    }
}

TiffOptions Encoding(const std::string& mode, uint16_t compression, uint32_t rows = 0, uint32_t tile = 0,
                     uint16_t predictor = 0)
{
    TiffOptions o;
    o.Mode = mode;
    o.Compression = compression;
    o.RowsPerStrip = rows;
    o.Tile = tile;
    o.Predictor = predictor;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffEncodings,
    ::testing::Values(
        EncodingCase{"uint8_little", 'B', Encoding("wl", COMPRESSION_NONE)},
        EncodingCase{"uint8_big_packbits_strips", 'B', Encoding("wb", COMPRESSION_PACKBITS, 5)},
        EncodingCase{"int8_little", 'b', Encoding("wl", COMPRESSION_NONE)},
        EncodingCase{"uint16_little", 'S', Encoding("wl", COMPRESSION_NONE)},
        EncodingCase{"uint16_big", 'S', Encoding("wb", COMPRESSION_NONE)},
        EncodingCase{"uint16_lzw_predictor_strips", 'S', Encoding("wl", COMPRESSION_LZW, 4, 0, PREDICTOR_HORIZONTAL)},
        EncodingCase{"uint16_big_deflate_tiles", 'S', Encoding("wb", COMPRESSION_ADOBE_DEFLATE, 0, 16)},
        EncodingCase{"uint16_bigtiff_deflate_tiles", 'S', Encoding("w8", COMPRESSION_ADOBE_DEFLATE, 0, 32)},
        EncodingCase{"uint16_packbits", 'S', Encoding("wl", COMPRESSION_PACKBITS)},
        EncodingCase{"int16_big_deflate", 's', Encoding("wb", COMPRESSION_ADOBE_DEFLATE, 7)},
        EncodingCase{"int16_little_tiles", 's', Encoding("wl", COMPRESSION_NONE, 0, 16)},
        EncodingCase{"float_little", 'f', Encoding("wl", COMPRESSION_NONE)},
        // libtiff 4.5 writes big-endian floats with the floating-point
        // predictor wrongly, so that case is only written little-endian.
        EncodingCase{"float_bigtiff_tiles_predictor", 'f',
                     Encoding("w8l", COMPRESSION_ADOBE_DEFLATE, 0, 16, PREDICTOR_FLOATINGPOINT)},
        EncodingCase{"float_big_bigtiff_tiles", 'f', Encoding("w8b", COMPRESSION_ADOBE_DEFLATE, 0, 16)},
        EncodingCase{"float_lzw", 'f', Encoding("wl", COMPRESSION_LZW, 3)}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- layouts

// Page k holds 0 at (0, 0), 255 at (1, 0) and k at (2, 0), so every read
// section shows the page it came from.
std::vector<TiffPage> NumberedPages(int count, uint32_t w = 4, uint32_t h = 2)
{
    std::vector<TiffPage> pages;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> v(w * h, 0);
        v[1] = 255;
        v[2] = static_cast<uint8_t>(k);
        pages.push_back(MakePage(w, h, v));
    }
    return pages;
}

struct LayoutCase {
    std::string name;
    int pages;
    TiffOptions options;
    std::string kind;
    int depth, timePoints, channels;
    double xy, z, timeStep; // 1 with the flag for an assumed spacing
    bool xyAssumed, zAssumed;
    // The page of section z of time point t, channel c (all 0-based).
    std::function<int(int z, int t, int c)> page;
    std::function<void(std::vector<TiffPage>&)> alter = {};
};

class TiffLayouts : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(TiffLayouts, MapPagesAndMetadata)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("layout.tif");
    std::vector<TiffPage> pages = NumberedPages(c.pages);
    if (c.alter)
        c.alter(pages);
    WriteTiff(path, pages, c.options);

    StackInfo info;
    info.TimeStep = 42.0; // a file without a time step resets it
    ReadTiffHeader(path, info);
    EXPECT_EQ(info.FormatText, c.kind);
    EXPECT_EQ(info.Width, 4);
    EXPECT_EQ(info.Height, 2);
    ASSERT_EQ(info.Depth, c.depth);
    ASSERT_EQ(info.TimePoints, c.timePoints);
    ASSERT_EQ(info.ChannelCount, c.channels);
    EXPECT_NEAR(info.XYSpacing, c.xy, 1e-6);
    EXPECT_NEAR(info.ZSpacing, c.z, 1e-9);
    EXPECT_NEAR(info.TimeStep, c.timeStep, 1e-9);
    EXPECT_EQ(info.XYSpacingAssumed, c.xyAssumed);
    EXPECT_EQ(info.ZSpacingAssumed, c.zAssumed);
    EXPECT_EQ(info.FileName, "layout.tif");
    for (int ch = 0; ch < c.channels; ++ch)
        for (int t = 0; t < c.timePoints; ++t) {
            SliceStack s = Marked(4, 2, c.depth);
            ReadTiffTimePoint(info, path, t + 1, ch + 1, s);
            for (int z = 0; z < c.depth; ++z)
                EXPECT_EQ(s[z].at<uint8_t>(0, 2), c.page(z, t, ch)) << "z " << z << " t " << t << " c " << ch;
        }
}

TiffOptions Described(const std::string& description, double xResolution = 0.0, uint16_t unit = RESUNIT_NONE)
{
    TiffOptions o;
    o.Description = description;
    o.XResolution = xResolution;
    o.ResolutionUnit = unit;
    return o;
}

std::string Ome(const std::string& pixels, const std::string& inside = "", const std::string& more = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" "
           "UUID=\"urn:uuid:1\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" Type=\"uint8\" SizeX=\"4\" SizeY=\"2\" " +
           pixels + ">" + inside + "</Pixels></Image>" + more + "</OME>";
}

const auto Plain = [](int z, int, int) { return z; };

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffLayouts,
    ::testing::Values(
        LayoutCase{"plain", 4, {}, "TIFF", 4, 1, 1, 1, 1, 0, true, true, Plain},
        LayoutCase{"plainCentimetres", 3, Described("", 12500.0, RESUNIT_CENTIMETER), "TIFF", 3, 1, 1, 0.8, 1, 0, false, true, Plain},
        LayoutCase{"plainInchesAreNoVoxelSize", 2, Described("", 72.0, RESUNIT_INCH), "TIFF", 2, 1, 1, 1, 1, 0, true, true, Plain},
        LayoutCase{"plainPreviewPageLeftOut",
                   4,
                   {},
                   "TIFF",
                   3,
                   1,
                   1,
                   1,
                   1,
                   0,
                   true,
                   true,
                   [](int z, int, int) { return z == 2 ? 3 : z; },
                   [](std::vector<TiffPage>& p) { p[2].SubfileType = FILETYPE_REDUCEDIMAGE; }},
        LayoutCase{"imagejStack", 5,
                   Described("ImageJ=1.53c\nimages=5\nslices=5\nunit=micron\nspacing=2.5\nloop=false\n", 2.5),
                   "ImageJ TIFF", 5, 1, 1, 0.4, 2.5, 0, false, false, Plain},
        LayoutCase{"imagejHyperstack", 12,
                   Described("ImageJ=1.11a\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\nunit=nm\n"
                             "spacing=500\nfinterval=30\n",
                             0.01),
                   "ImageJ TIFF", 3, 2, 2, 0.1, 0.5, 30, false, false,
                   [](int z, int t, int c) { return c + 2 * (z + 3 * t); }},
        LayoutCase{"imagejSlicesFromImages", 6, Described("ImageJ=1.11a\nimages=6\nchannels=2\nunit=\\u00B5m\n", 0.5),
                   "ImageJ TIFF", 3, 1, 2, 2, 1, 0, false, true,
                   [](int z, int, int c) { return c + 2 * z; }},
        LayoutCase{"imagejWithoutUnit", 3, Described("ImageJ=1.53c\nimages=3\nslices=3\nunit= \nspacing=4\n", 0.5),
                   "ImageJ TIFF", 3, 1, 1, 1, 1, 0, true, true, Plain},
        LayoutCase{"omeXYZCT", 12,
                   Described(Ome("DimensionOrder=\"XYZCT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"2\" PhysicalSizeX=\"0.25\" "
                                 "PhysicalSizeY=\"0.25\" PhysicalSizeZ=\"1500\" PhysicalSizeZUnit=\"nm\" "
                                 "TimeIncrement=\"2\" TimeIncrementUnit=\"min\"")),
                   "OME-TIFF", 3, 2, 2, 0.25, 1.5, 120, false, false,
                   [](int z, int t, int c) { return z + 3 * (c + 2 * t); }},
        LayoutCase{"omeXYCZT", 12,
                   Described(Ome("DimensionOrder=\"XYCZT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"2\" PhysicalSizeX=\"0.5\" "
                                 "PhysicalSizeXUnit=\"\xC2\xB5m\" PhysicalSizeZ=\"2\"")),
                   "OME-TIFF", 3, 2, 2, 0.5, 2, 0, false, false,
                   [](int z, int t, int c) { return c + 2 * (z + 3 * t); }},
        LayoutCase{"omeXYTCZ", 8, Described(Ome("DimensionOrder=\"XYTCZ\" SizeZ=\"2\" SizeC=\"2\" SizeT=\"2\"")),
                   "OME-TIFF", 2, 2, 2, 1, 1, 0, true, true,
                   [](int z, int t, int c) { return t + 2 * (c + 2 * z); }},
        LayoutCase{"omePlanesOnPagesOfTheirOwn", 3,
                   Described(Ome("DimensionOrder=\"XYZCT\" SizeZ=\"3\"",
                                 "<TiffData IFD=\"2\" FirstZ=\"0\"/><TiffData IFD=\"0\" FirstZ=\"1\"/>"
                                 "<TiffData IFD=\"1\" FirstZ=\"2\" PlaneCount=\"1\"/>")),
                   "OME-TIFF", 3, 1, 1, 1, 1, 0, true, true,
                   [](int z, int, int) { return (z + 2) % 3; }},
        LayoutCase{"omeFirstOfTwoImages", 5,
                   Described(Ome("DimensionOrder=\"XYZCT\" SizeZ=\"3\"", "<TiffData IFD=\"0\" PlaneCount=\"3\"/>",
                                 "<Image ID=\"Image:1\"><Pixels ID=\"Pixels:1\" DimensionOrder=\"XYZCT\" "
                                 "Type=\"uint8\" SizeX=\"8\" SizeY=\"8\" SizeZ=\"2\" SizeC=\"1\" SizeT=\"1\">"
                                 "<TiffData IFD=\"3\" PlaneCount=\"2\"/></Pixels></Image>")),
                   "OME-TIFF", 3, 1, 1, 1, 1, 0, true, true, Plain,
                   [](std::vector<TiffPage>& p) {
                       p[3] = MakePage(8, 8, std::vector<uint16_t>(64, 1));
                       p[4] = p[3];
                   }}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    std::string name;
    std::function<void(const std::string& path)> write;
    std::string reason; // part of the message after "<path>: "
};

class TiffRefusals : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(TiffRefusals, NameTheFileAndTheReasonAndLeaveTheInfo)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("bad.tif");
    c.write(path);
    StackInfo info;
    info.Width = 11;
    info.FileName = "before";
    try {
        ReadStackHeader(path, info);
        FAIL() << "not refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_NE(e.problem().find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(info.Width, 11);
    EXPECT_EQ(info.FileName, "before");
    EXPECT_TRUE(info.TiffPages.empty());
}

void WritePages(const std::string& path, std::vector<TiffPage> pages, const std::string& description = "")
{
    TiffOptions o;
    o.Description = description;
    WriteTiff(path, pages, o);
}

std::vector<TiffPage> With(std::vector<TiffPage> pages, size_t index, TiffPage page)
{
    pages[index] = std::move(page);
    return pages;
}

TiffPage Rgb()
{
    TiffPage p = MakePage(4, 2, std::vector<uint8_t>(24, 9));
    p.SamplesPerPixel = 3;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffRefusals,
    ::testing::Values(
        RefusalCase{"rgbPages",
                    [](const std::string& p) {
                        WritePages(p, {Rgb(), Rgb()});
                    },
                    "3 samples per pixel"},
        RefusalCase{"pagesOfDifferentSizes",
                    [](const std::string& p) { WritePages(p, With(NumberedPages(3), 1, NumberedPages(1, 6, 2)[0])); },
                    "page 2 is 6 x 2 pixels, but page 1 is 4 x 2"},
        RefusalCase{"pagesOfDifferentTypes",
                    [](const std::string& p) {
                        WritePages(p, With(NumberedPages(3), 2, MakePage(4, 2, std::vector<uint16_t>(8, 1))));
                    },
                    "pages of different types"},
        RefusalCase{
            "imagejThreeChannels",
            [](const std::string& p) { WritePages(p, NumberedPages(3), "ImageJ=1.11a\nimages=3\nchannels=3\n"); },
            "3 channels"},
        RefusalCase{"omeThreeChannels",
                    [](const std::string& p) { WritePages(p, NumberedPages(3), Ome("SizeC=\"3\"")); }, "3 channels"},
        RefusalCase{"imagejSizesDoNotAddUp",
                    [](const std::string& p) {
                        WritePages(p, NumberedPages(6), "ImageJ=1.11a\nimages=6\nchannels=2\nslices=2\nframes=2\n");
                    },
                    "does not add up"},
        RefusalCase{"imagejMoreImagesThanPages",
                    [](const std::string& p) { WritePages(p, NumberedPages(2), "ImageJ=1.11a\nimages=4\nslices=4\n"); },
                    "lists 4 images, but the file has 2 pages"},
        RefusalCase{
            "imagejInvalidSize",
            [](const std::string& p) { WritePages(p, NumberedPages(2), "ImageJ=1.11a\nimages=2\nslices=-2\n"); },
            "invalid slices="},
        RefusalCase{
            "omeMorePlanesThanPages",
            [](const std::string& p) { WritePages(p, NumberedPages(2), Ome("SizeZ=\"1000000\" SizeT=\"1000000\"")); },
            "but the file has 2 pages"},
        RefusalCase{"omeBadDimensionOrder",
                    [](const std::string& p) { WritePages(p, NumberedPages(2), Ome("DimensionOrder=\"XYZZT\"")); },
                    "invalid DimensionOrder"},
        RefusalCase{
            "omeNotWellFormed",
            [](const std::string& p) { WritePages(p, NumberedPages(1), "<?xml version=\"1.0\"?><OME><Image>"); },
            "cannot be parsed"},
        RefusalCase{"omeSizesAreNotThePages",
                    [](const std::string& p) { WritePages(p, NumberedPages(1, 5, 2), Ome("SizeZ=\"1\"")); },
                    "gives 4 x 2 pixels, but page 1 is 5 x 2"},
        RefusalCase{"omePlanesInAnotherFile",
                    [](const std::string& p) {
                        WritePages(p, NumberedPages(2),
                                   Ome("SizeZ=\"2\"", "<TiffData><UUID FileName=\"other.ome.tif\">urn:uuid:2</UUID>"
                                                      "</TiffData>"));
                    },
                    "another file (other.ome.tif)"},
        RefusalCase{"omePlaneWithoutPage",
                    [](const std::string& p) {
                        WritePages(p, NumberedPages(2), Ome("SizeZ=\"2\"", "<TiffData IFD=\"0\" PlaneCount=\"1\"/>"));
                    },
                    "no page for plane z 1"},
        RefusalCase{"int32Samples",
                    [](const std::string& p) { WritePages(p, {MakePage(4, 2, std::vector<int32_t>(8, 1))}); },
                    "unsupported sample type (32-bit signed integer)"},
        RefusalCase{"float64Samples",
                    [](const std::string& p) { WritePages(p, {MakePage(4, 2, std::vector<double>(8, 1))}); },
                    "unsupported sample type (64-bit float)"},
        RefusalCase{"signatureAndJunk",
                    [](const std::string& p) {
                        caryndel::test::WriteFile(p, std::string("II*\0", 4) + std::string(60, '\xff'));
                    },
                    "not a readable TIFF file"},
        RefusalCase{"noSignature", [](const std::string& p) { caryndel::test::WriteFile(p, "just text, no TIFF"); },
                    "not a readable TIFF file"},
        RefusalCase{"missingFile", [](const std::string&) {}, "cannot open the file"},
        RefusalCase{"pageChainCutShort",
                    [](const std::string& p) {
                        WritePages(p, NumberedPages(3));
                        // The last directory is written last; cut into it.
                        fs::resize_file(p, fs::file_size(p) - 20);
                    },
                    "the file is damaged after page 2"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(TiffData, DamagedPixelDataFailsTheReadAndChangesNothing)
{
    TempDir dir;
    const std::string path = dir.File("damaged.tif");
    std::vector<TiffPage> pages;
    for (int z = 0; z < D; ++z)
        pages.push_back(MakePage(W, H, Samples<uint16_t>(1000, z)));
    TiffOptions o;
    o.Compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTiff(path, pages, o);
    StackInfo info;
    ReadTiffHeader(path, info);
    SliceStack good = Marked(W, H, D);
    const ChannelRange range = ReadTiffTimePoint(info, path, 1, 1, good);

    // Garbage over the second page's compressed strip.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tif, 1));
    const uint64_t offset = TIFFGetStrileOffset(tif, 0);
    const uint64_t count = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    std::string bytes = caryndel::test::ReadFile(path);
    for (uint64_t i = 0; i < count; ++i)
        bytes[offset + i] = static_cast<char>(0x5a ^ i);
    caryndel::test::WriteFile(path, bytes);

    SliceStack dest = Marked(W, H, D);
    try {
        ReadTiffTimePoint(info, path, 1, 1, dest);
        FAIL() << "not refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_NE(e.problem().find("cannot read page 2"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(AllMarked(dest));
    EXPECT_LT(range.IntensityMin, range.IntensityMax);
}

// A little-endian TIFF of pages made by hand: each page's entries say what
// its tags declare, whatever data follow.
struct HandPage {
    uint32_t Width = 0, Height = 0;
    uint16_t Bits = 16;
    uint16_t Compression = COMPRESSION_NONE;
    std::string Data; // the page's one strip
};

std::string HandMadeTiff(const std::vector<HandPage>& pages, const std::string& description = "")
{
    std::string file = std::string("II*\0", 4) + std::string(4, '\0');
    const auto put16 = [&file](size_t at, uint16_t v) { file.replace(at, 2, reinterpret_cast<const char*>(&v), 2); };
    const auto put32 = [&file](size_t at, uint32_t v) { file.replace(at, 4, reinterpret_cast<const char*>(&v), 4); };
    size_t link = 4; // where the next directory's offset goes
    for (const HandPage& page : pages) {
        const uint32_t data = static_cast<uint32_t>(file.size());
        file += page.Data;
        const uint32_t text = static_cast<uint32_t>(file.size());
        if (&page == &pages.front())
            file += description + std::string(1, '\0');
        if (file.size() % 2)
            file += '\0';
        const uint32_t directory = static_cast<uint32_t>(file.size());
        put32(link, directory);
        struct Entry {
            uint16_t Tag, Type;
            uint32_t Count, Value;
        };
        std::vector<Entry> entries{{256, 4, 1, page.Width},
                                   {257, 4, 1, page.Height},
                                   {258, 3, 1, page.Bits},
                                   {259, 3, 1, page.Compression},
                                   {262, 3, 1, 1},
                                   {273, 4, 1, data},
                                   {277, 3, 1, 1},
                                   {278, 4, 1, page.Height},
                                   {279, 4, 1, static_cast<uint32_t>(page.Data.size())}};
        if (&page == &pages.front() && !description.empty())
            entries.insert(entries.begin() + 5, Entry{270, 2, static_cast<uint32_t>(description.size() + 1), text});
        file += std::string(2 + 12 * entries.size() + 4, '\0');
        put16(directory, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = directory + 2 + 12 * i;
            put16(at, entries[i].Tag);
            put16(at + 2, entries[i].Type);
            put32(at + 4, entries[i].Count);
            if (entries[i].Type == 3)
                put16(at + 8, static_cast<uint16_t>(entries[i].Value));
            else
                put32(at + 8, entries[i].Value);
        }
        link = directory + 2 + 12 * entries.size();
    }
    return file;
}

// A file of a few hundred bytes whose pages declare gigabytes is refused
// when its header is read, before anything is allocated for its samples:
// what a page declares must fit in its data (uncompressed: exactly; else
// within the compression's largest ratio), a time point in the file.
TEST(TiffData, DeclaredSizesBeyondWhatTheFileHoldsAreRefused)
{
    struct Case {
        const char* Name;
        std::vector<HandPage> Pages;
        std::string Description;
    };
    const std::string some(100, '\x11');
    std::vector<HandPage> eight(8, HandPage{30000, 30000, 8, COMPRESSION_ADOBE_DEFLATE, some});
    const std::vector<Case> cases{
        {"uncompressed", {{40000, 40000, 16, COMPRESSION_NONE, some}}, ""},
        {"deflate", {{40000, 40000, 16, COMPRESSION_ADOBE_DEFLATE, some}}, ""},
        {"lzw", {{40000, 40000, 16, COMPRESSION_LZW, some}}, ""},
        {"packbits", {{3000, 3000, 8, COMPRESSION_PACKBITS, some}}, ""},
        {"zstd", {{40000, 40000, 16, COMPRESSION_ZSTD, some}}, ""},
        {"eight pages", eight, "ImageJ=1.53t\nimages=8\nslices=8\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File("hostile.tif");
        caryndel::test::WriteFile(path, HandMadeTiff(c.Pages, c.Description));
        ASSERT_LT(fs::file_size(path), 2048u);
        StackInfo info;
        info.Width = 11;
        try {
            ReadStackHeader(path, info);
            ADD_FAILURE() << "not refused";
        } catch (const StackError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_NE(e.problem().find("holds"), std::string::npos) << e.what();
        }
        EXPECT_EQ(info.Width, 11);
    }
    // The same pages with the data they declare are read.
    const std::string path = dir.File("whole.tif");
    caryndel::test::WriteFile(path, HandMadeTiff({{10, 5, 16, COMPRESSION_NONE, std::string(100, '\1')}}));
    StackInfo info;
    ReadStackHeader(path, info);
    SliceStack dest = Marked(10, 5, 1);
    EXPECT_NO_THROW(ReadTiffTimePoint(info, path, 1, 1, dest));
}

// Methods that may compress beyond LZW's largest ratio (zstd here) bound a
// page only loosely: a page declaring more than that is decoded, a row at a
// time, before its header is believed. Garbage is refused; a page that
// compresses that well because it is nearly empty is read.
TEST(TiffData, LooselyBoundedPagesAreDecodedBeforeTheyAreBelieved)
{
    if (!TIFFIsCODECConfigured(COMPRESSION_ZSTD))
        GTEST_SKIP() << "this libtiff has no zstd";
    TempDir dir;
    // 40 KB that zstd's largest ratio would let stand for 2.6 GB: the 800 MB
    // the page declares pass that bound.
    std::string garbage(40000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u) >> 3);
    const std::string hostile = dir.File("hostile.tif");
    caryndel::test::WriteFile(hostile, HandMadeTiff({{20000, 20000, 16, COMPRESSION_ZSTD, garbage}}, ""));
    StackInfo info;
    info.Width = 11;
    try {
        ReadStackHeader(hostile, info);
        ADD_FAILURE() << "not refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), hostile);
        EXPECT_NE(e.problem().find("do not hold them"), std::string::npos) << e.what();
    }
    EXPECT_EQ(info.Width, 11);

    // 2000 x 2000 16-bit samples, all but a corner zero: some 8 MB in a few
    // hundred bytes, beyond LZW's ratio, and read as they are.
    std::vector<uint16_t> samples(2000u * 2000u, 0);
    samples[0] = 500;
    samples[1] = 700;
    const std::string sparse = dir.File("sparse.tif");
    caryndel::test::TiffOptions o;
    o.Compression = COMPRESSION_ZSTD;
    caryndel::test::WriteTiff(sparse, {caryndel::test::MakePage<uint16_t>(2000, 2000, samples)}, o);
    ASSERT_LT(fs::file_size(sparse) * 4096, 2000u * 2000u * 2u) << "the page should compress beyond LZW's ratio";
    StackInfo read;
    ReadStackHeader(sparse, read);
    SliceStack dest = Marked(2000, 2000, 1);
    ReadTiffTimePoint(read, sparse, 1, 1, dest);
    EXPECT_EQ(dest[0].at<uint8_t>(0, 1), 255); // the brightest sample
}

TEST(TiffData, BadRequestsAreRefusedAsForIcs)
{
    TempDir dir;
    const std::string path = dir.File("two.tif");
    WritePages(path, NumberedPages(4), "ImageJ=1.11a\nimages=4\nchannels=2\nslices=2\n");
    StackInfo info;
    ReadTiffHeader(path, info);
    SliceStack dest = Marked(4, 2, 2);
    EXPECT_THROW(ReadTiffTimePoint(info, path, 2, 1, dest), StackError); // one time point
    EXPECT_THROW(ReadTiffTimePoint(info, path, 1, 3, dest), StackError);
    SliceStack shallow = Marked(4, 2, 1);
    EXPECT_THROW(ReadTiffTimePoint(info, path, 1, 1, shallow), StackError);
    EXPECT_TRUE(AllMarked(dest));
    EXPECT_NO_THROW(ReadTiffTimePoint(info, path, 1, 2, dest));
    EXPECT_FALSE(AllMarked(dest));

    // The unstretched samples: channel 2 is pages 1 and 3 (ImageJ puts channels first), as written.
    EXPECT_THROW(ReadStackSampleSections(info, path, 2, 1), StackError);
    EXPECT_THROW(ReadStackSampleSections(info, path, 1, 3), StackError);
    const std::vector<cv::Mat> second = ReadStackSampleSections(info, path, 1, 2);
    ASSERT_EQ(second.size(), 2u);
    for (int z = 0; z < 2; ++z) {
        ASSERT_EQ(second[static_cast<size_t>(z)].type(), CV_8UC1);
        EXPECT_EQ(second[static_cast<size_t>(z)].at<uint8_t>(0, 1), 255);
        EXPECT_EQ(second[static_cast<size_t>(z)].at<uint8_t>(0, 2), 1 + 2 * z);
    }
}

// ---------------------------------------------------------------- chooser

TEST(StackChooser, GoesByContentThenByName)
{
    TempDir dir;
    const std::string tiffNamedIcs = dir.File("really_a_tiff.ics");
    WritePages(tiffNamedIcs, NumberedPages(2));
    const std::string bigEndian = dir.File("noextension");
    WriteTiff(bigEndian, NumberedPages(2), Described(""));
    TiffOptions big;
    big.Mode = "w8b";
    const std::string bigTiff = dir.File("big.data");
    WriteTiff(bigTiff, NumberedPages(1), big);
    const std::string text = dir.File("text.tif");
    caryndel::test::WriteFile(text, "not a TIFF");

    EXPECT_TRUE(HasTiffSignature(tiffNamedIcs));
    EXPECT_TRUE(HasTiffSignature(bigTiff));
    EXPECT_FALSE(HasTiffSignature(text));
    EXPECT_FALSE(HasTiffSignature(dir.File("missing.tif")));
    EXPECT_EQ(StackFormatOf(tiffNamedIcs), StackFormat::Tiff);
    EXPECT_EQ(StackFormatOf(bigEndian), StackFormat::Tiff);
    EXPECT_EQ(StackFormatOf(bigTiff), StackFormat::Tiff);
    EXPECT_EQ(StackFormatOf(text), StackFormat::Tiff); // refused as not a TIFF, not by libics
    EXPECT_EQ(StackFormatOf(dir.File("missing.TIFF")), StackFormat::Tiff);
    EXPECT_EQ(StackFormatOf(dir.File("missing.ics")), StackFormat::Ics);

    StackInfo info;
    ReadStackHeader(tiffNamedIcs, info);
    EXPECT_EQ(info.Format, StackFormat::Tiff);
    EXPECT_EQ(info.Depth, 2);
}

TEST(StackChooser, BaseNames)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a/Emb2_t501.ome.tif", "Emb2_t501"}, {"Emb2.OME.TIFF", "Emb2"}, {"dir/x.y.ics", "x.y"}, {"stack.tif", "stack"},
        {"plain.ome.ics", "plain.ome"},       {"/d/noext", "noext"},     {".ome.tif", ".ome"}};
    for (const auto& [path, base] : cases)
        EXPECT_EQ(StackBaseName(path), base) << path;
}

// ---------------------------------------------------------------- shared files

struct SharedFileCase {
    std::string file;
    std::string kind;
    int width, height, depth, timePoints, channels;
    SampleType samples;
    double xy, z; // 0: assumed (1 um)
    double timeStep;
};

class SharedTiffFiles : public ::testing::TestWithParam<SharedFileCase> { };

TEST_P(SharedTiffFiles, OpenAsTheirReadmeDescribes)
{
    const SharedFileCase& c = GetParam();
    const std::string path = DataDir() + "/tiff/" + c.file;
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not present";
    StackInfo info;
    ReadStackHeader(path, info);
    EXPECT_EQ(info.FormatText, c.kind);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Depth, c.depth);
    EXPECT_EQ(info.TimePoints, c.timePoints);
    EXPECT_EQ(info.ChannelCount, c.channels);
    EXPECT_EQ(info.Samples, c.samples);
    EXPECT_EQ(info.XYSpacingAssumed, c.xy == 0.0);
    EXPECT_EQ(info.ZSpacingAssumed, c.z == 0.0);
    EXPECT_NEAR(info.XYSpacing, c.xy == 0.0 ? 1.0 : c.xy, 1e-6);
    EXPECT_NEAR(info.ZSpacing, c.z == 0.0 ? 1.0 : c.z, 1e-9);
    EXPECT_DOUBLE_EQ(info.TimeStep, c.timeStep);
    SliceStack s = Marked(info.Width, info.Height, info.Depth);
    const ChannelRange range = ReadStackTimePoint(info, path, info.TimePoints, info.ChannelCount, s);
    EXPECT_FALSE(AllMarked(s));
    EXPECT_LT(range.IntensityMin, range.IntensityMax);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedTiffFiles,
    ::testing::Values(
        SharedFileCase{"fiji_skeleton_u8_be.tif", "ImageJ TIFF", 32, 32, 30, 1, 1, SampleType::UInt8, 0, 0, 0},
        SharedFileCase{"chessboard_u16_be.tif", "TIFF", 200, 200, 1, 1, 1, SampleType::UInt16, 0, 0, 0},
        SharedFileCase{"chessboard_u16_le.tif", "TIFF", 200, 200, 1, 1, 1, SampleType::UInt16, 0, 0, 0},
        SharedFileCase{"Emb05_t251.tif", "TIFF", 120, 133, 51, 1, 1, SampleType::UInt16, 0, 0, 0},
        SharedFileCase{"Emb05_t251_gt.tif", "TIFF", 120, 133, 51, 1, 1, SampleType::UInt8, 0, 0, 0},
        SharedFileCase{"Emb2_hyperstack_t3_c2.tif", "ImageJ TIFF", 113, 116, 51, 3, 2, SampleType::UInt16, 0.8, 1.75,
                       300},
        SharedFileCase{"Emb2_t501.ome.tif", "OME-TIFF", 113, 116, 51, 1, 1, SampleType::UInt16, 0.8, 1.75, 0},
        SharedFileCase{"Emb2_t501_gt.ome.tif", "OME-TIFF", 113, 116, 51, 1, 1, SampleType::UInt16, 0.8, 1.75, 0},
        SharedFileCase{"Emb2_t501_lzw_libtiff.tif", "TIFF", 113, 116, 51, 1, 1, SampleType::UInt16, 0, 0, 0},
        SharedFileCase{"Emb2_t501_tiled_f32_bigtiff.tif", "TIFF", 113, 116, 51, 1, 1, SampleType::Float32, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SharedFileCase>& info) {
        std::string name = info.param.file.substr(0, info.param.file.find('.'));
        return name;
    });

struct BrokenFileCase {
    std::string file;
    std::string reason;
};

class BrokenSharedTiffFiles : public ::testing::TestWithParam<BrokenFileCase> { };

TEST_P(BrokenSharedTiffFiles, AreRefused)
{
    const std::string path = DataDir() + "/tiff/" + GetParam().file;
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not present";
    StackInfo info;
    try {
        ReadStackHeader(path, info);
        FAIL() << "not refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_NE(e.problem().find(GetParam().reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenSharedTiffFiles,
                         ::testing::Values(BrokenFileCase{"broken_truncated.tif", "damaged after page 1"},
                                           BrokenFileCase{"broken_mixed_page_sizes.tif", "pages of different sizes"},
                                           BrokenFileCase{"broken_not_a_tiff.tif", "not a readable TIFF file"},
                                           BrokenFileCase{"multipage_rgb.tif", "3 samples per pixel"}),
                         [](const ::testing::TestParamInfo<BrokenFileCase>& info) {
                             return info.param.file.substr(0, info.param.file.find('.'));
                         });

// The OME, LZW and tiled float copies of Emb2_t501 hold the ICS file's
// voxels, and the hyperstack's channel 1 is Emb2_series' time points 9-11.
TEST(SharedTiffFiles, GiveTheSameSectionsAsTheIcsFiles)
{
    const std::string ics = DataDir() + "/nuclei/Emb2_t501.ics";
    const std::string series = DataDir() + "/nuclei/Emb2_series.ics";
    const std::string hyper = DataDir() + "/tiff/Emb2_hyperstack_t3_c2.tif";
    if (!fs::exists(ics) || !fs::exists(series) || !fs::exists(hyper))
        GTEST_SKIP() << "the shared ICS and TIFF files are not present";
    StackInfo icsInfo;
    ReadStackHeader(ics, icsInfo);
    SliceStack expected = AllocateSliceStack(icsInfo.Width, icsInfo.Height, icsInfo.Depth);
    const ChannelRange expectedRange = ReadStackTimePoint(icsInfo, ics, 1, 1, expected);
    for (const char* file : {"Emb2_t501.ome.tif", "Emb2_t501_lzw_libtiff.tif", "Emb2_t501_tiled_f32_bigtiff.tif"}) {
        const std::string path = DataDir() + "/tiff/" + file;
        StackInfo info;
        ReadStackHeader(path, info);
        SliceStack s = Marked(info.Width, info.Height, info.Depth);
        const ChannelRange range = ReadStackTimePoint(info, path, 1, 1, s);
        EXPECT_TRUE(Same(s, expected)) << file;
        EXPECT_EQ(range.IntensityMin, expectedRange.IntensityMin) << file;
        EXPECT_EQ(range.IntensityMax, expectedRange.IntensityMax) << file;
    }

    StackInfo seriesInfo;
    ReadStackHeader(series, seriesInfo);
    StackInfo hyperInfo;
    ReadStackHeader(hyper, hyperInfo);
    for (int t = 1; t <= 3; ++t) {
        SliceStack a = Marked(hyperInfo.Width, hyperInfo.Height, hyperInfo.Depth);
        SliceStack b = AllocateSliceStack(seriesInfo.Width, seriesInfo.Height, seriesInfo.Depth);
        ReadStackTimePoint(hyperInfo, hyper, t, 1, a);
        ReadStackTimePoint(seriesInfo, series, t + 8, 1, b);
        EXPECT_TRUE(Same(a, b)) << "time point " << t;
    }
    // Channel 2: the labels x 100 of 24, 28 and 30 nuclei.
    const double nuclei[3] = {24, 28, 30};
    for (int t = 1; t <= 3; ++t) {
        SliceStack labels = Marked(hyperInfo.Width, hyperInfo.Height, hyperInfo.Depth);
        const ChannelRange range = ReadStackTimePoint(hyperInfo, hyper, t, 2, labels);
        EXPECT_EQ(range.IntensityMin, 0.0);
        EXPECT_EQ(range.IntensityMax, 100 * nuclei[t - 1]) << "time point " << t;
    }
}
