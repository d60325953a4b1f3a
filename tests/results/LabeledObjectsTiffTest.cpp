// The labelled-nuclei TIFF: what libtiff, our own reader and tifffile (the
// library napari reads TIFFs with) find in it.
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"
#include "caryndel/TiffReader.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace caryndel;
using namespace caryndel::test;

namespace {

// The defaults double as signs of absence: no pages means the file did not open, and a resolution
// of 0 is what remains when the tag is missing. Bits and Format end up with the values of the last
// page.
struct TiffContent {
    int Pages = 0;
    uint16_t Bits = 0, Format = 0, Unit = 0;
    float XResolution = 0, YResolution = 0;
    std::string Description;
    std::vector<uint32_t> Values; // all pages, rows one after the other
};

// Walks through all pages with libtiff and appends their samples to one list, widened to 32 bits,
// so that 16-bit and 32-bit files compare against the same expected values. A file that cannot be
// opened gives the empty defaults instead of an error.
TiffContent ReadBack(const std::string& path)
{
    TiffContent c;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return c;
    // The text belongs to libtiff and does not outlive the open file, hence the copy into a
    // string.
    char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description))
        c.Description = description;
    // Read without a default, so that a missing resolution stays 0; the unit below is read with
    // the default that TIFF defines for it.
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &c.XResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &c.YResolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &c.Unit);
    // TIFFOpen has already loaded the first page, so the body runs before the first step to the
    // next one. TIFFReadDirectory returns 0 after the last page.
    do {
        ++c.Pages;
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &c.Bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &c.Format);
        // Sized for a full strip. The last strip of a page may be shorter, which is why the loop
        // goes by the returned byte count.
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // The size -1 asks for the whole strip. A read error returns -1, the loop then adds
            // nothing, and the list comes out too short for the comparison with Expected.
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
            for (tmsize_t i = 0; i < n; i += c.Bits / 8)
                c.Values.push_back(c.Bits == 16 ? *reinterpret_cast<uint16_t*>(&strip[i])
                                                : *reinterpret_cast<uint32_t*>(&strip[i]));
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return c;
}

// The fixture's labels as the file should hold them, in the same order, with everything below 1
// turned into background 0.
std::vector<uint32_t> Expected(const LabelFixture& f)
{
    std::vector<uint32_t> v;
    for (const int32_t label : f.Labels)
        v.push_back(label > 0 ? static_cast<uint32_t>(label) : 0u);
    return v;
}

} // namespace

TEST(LabeledObjectsTiff, HoldsTheLabelsAndTheCalibration)
{
    for (const LabelFixture& f : {MainFixture(), FlatFixture()}) {
        TempDir dir;
        const std::string path = dir.File("labels.tif");
        SaveLabeledObjectsTiff(path, f.Ref(), 0.25, 1.5);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"labels.tif"});
        const TiffContent c = ReadBack(path);
        EXPECT_EQ(c.Pages, f.Depth);
        EXPECT_EQ(c.Bits, 16);
        EXPECT_EQ(c.Format, SAMPLEFORMAT_UINT);
        EXPECT_EQ(c.Values, Expected(f));
        // The resolution is in pixels per unit, the inverse of the voxel size: 1 / 0.25 = 4.
        EXPECT_FLOAT_EQ(c.XResolution, 4.0f);
        EXPECT_FLOAT_EQ(c.YResolution, 4.0f);
        // The tag names no unit; the micron stands in the ImageJ description instead.
        EXPECT_EQ(c.Unit, RESUNIT_NONE);
        // The slices line appears only for more than one section, so the flat fixture has images=1
        // followed directly by the unit.
        const std::string sizes = "ImageJ=1.11a\nimages=" + std::to_string(f.Depth) + "\n" +
                                  (f.Depth > 1 ? "slices=" + std::to_string(f.Depth) + "\n" : "");
        // LabelCount includes the background, so the highest label, used as the display maximum,
        // is one less.
        EXPECT_EQ(c.Description, sizes + "unit=micron\nspacing=1.5\nloop=false\nmin=0.0\nmax=" +
                                     std::to_string(f.LabelCount - 1) + ".0\n");

        // Our own reader takes it for the calibrated ImageJ stack it is.
        StackInfo info;
        ReadTiffHeader(path, info);
        EXPECT_EQ(info.FormatText, "ImageJ TIFF");
        EXPECT_EQ(info.Depth, f.Depth);
        // Compared with a tolerance because the spacing comes back as the inverse of a stored
        // resolution, whereas the z spacing is read from the description text.
        EXPECT_NEAR(info.XYSpacing, 0.25, 1e-9);
        EXPECT_DOUBLE_EQ(info.ZSpacing, 1.5);
        // Both spacings must come from the file and not from the reader's fallback.
        EXPECT_FALSE(info.XYSpacingAssumed || info.ZSpacingAssumed);
    }
}

// A voxel size of 0 stands for unknown: the resolution, unit and spacing are left out, while the
// labels are written as usual.
TEST(LabeledObjectsTiff, WithoutVoxelSizeNoCalibration)
{
    const LabelFixture f = MainFixture();
    TempDir dir;
    SaveLabeledObjectsTiff(dir.File("l.tif"), f.Ref(), 0.0, 0.0);
    const TiffContent c = ReadBack(dir.File("l.tif"));
    EXPECT_EQ(c.XResolution, 0.0f);
    EXPECT_EQ(c.Description.find("unit="), std::string::npos);
    EXPECT_EQ(c.Description.find("spacing="), std::string::npos);
    EXPECT_EQ(c.Values, Expected(f));
}

struct WidthCase {
    const char* Name;
    // Counts the background as well, so 65534 nuclei have a LabelCount of 65535.
    int LabelCount;
    int32_t Label; // at voxel 0
    int Bits;
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LabeledTiffWidth : public ::testing::TestWithParam<WidthCase> { };

// The switch to 32 bits comes at a LabelCount of 65536, although label 65535 itself would still
// fit into 16 bits. The count alone does not decide: with a LabelCount of 3, a voxel labelled
// 70000 also forces 32 bits, as it would otherwise lose its upper bits.
TEST_P(LabeledTiffWidth, SixteenBitsUntil65535Nuclei)
{
    const WidthCase& c = GetParam();
    LabelFixture f(2, 1, 1, c.LabelCount);
    f.At(0, 0, 0) = c.Label;
    // A negative label beside the large one must come out as 0 at either width, not as a huge
    // unsigned number.
    f.At(0, 0, 1) = -1;
    EXPECT_EQ(LabeledTiffNeeds32Bits(f.Ref()), c.Bits == 32);
    TempDir dir;
    SaveLabeledObjectsTiff(dir.File("w.tif"), f.Ref(), 1.0, 1.0);
    const TiffContent content = ReadBack(dir.File("w.tif"));
    EXPECT_EQ(content.Bits, c.Bits);
    EXPECT_EQ(content.Values, (std::vector<uint32_t>{static_cast<uint32_t>(c.Label), 0u}));
}

INSTANTIATE_TEST_SUITE_P(Counts, LabeledTiffWidth,
                         ::testing::Values(WidthCase{"nuclei65534", 65535, 65534, 16},
                                           WidthCase{"nuclei65535", 65536, 65535, 32},
                                           WidthCase{"nuclei100000", 100001, 100000, 32},
                                           WidthCase{"labelBeyondTheCount", 3, 70000, 32}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.Name; });

// The directory in the path does not exist, so the save must throw a StackError with the requested
// path, not that of some temporary file, and must not create the directory. An empty volume is a
// caller's mistake and gives invalid_argument.
TEST(LabeledObjectsTiff, FailureNamesTheFile)
{
    const LabelFixture f = MainFixture();
    TempDir dir;
    const std::string path = dir.File("missing/labels.tif");
    try {
        SaveLabeledObjectsTiff(path, f.Ref(), 0.25, 1.5);
        FAIL() << "no error";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_THROW(SaveLabeledObjectsTiff(dir.File("l.tif"), LabelVolumeRef(), 1, 1), std::invalid_argument);
}

// tifffile is what napari's TIFF reader is built on; Fiji reads the same
// ImageJ description and resolution.
TEST(LabeledObjectsTiff, TifffileReadsTheLabelsAndTheirScale)
{
    // The interpreter is set by the build. Without one, or without its tifffile module, the test
    // is skipped and does not fail.
    const std::string python = CARYNDEL_TIFFFILE_PYTHON;
    if (python.empty() || std::system((python + " -c 'import tifffile' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no Python with tifffile (Debian: python3-tifffile)";
    const LabelFixture f = MainFixture();
    TempDir dir;
    SaveLabeledObjectsTiff(dir.File("labels.tif"), f.Ref(), 0.25, 1.5);
    std::string expected = "[";
    for (const uint32_t v : Expected(f))
        expected += std::to_string(v) + ",";
    // Turns the last comma into the closing bracket, which relies on the fixture having at least
    // one voxel.
    expected.back() = ']';
    // A failed assert ends Python with a non-zero status, which is how the result gets back here.
    // The array's axes run z, y, x, hence (3, 7, 8). The resolution is a fraction of pixels per
    // unit, so the voxel size is den / num, for example 1 / 4.
    const std::string script = "import sys, tifffile\n"
                               "with tifffile.TiffFile(sys.argv[1]) as t:\n"
                               "    a = t.asarray()\n"
                               "    assert t.is_imagej, 'not an ImageJ file'\n"
                               "    assert a.shape == (3, 7, 8) and a.dtype == 'uint16', (a.shape, a.dtype)\n"
                               "    assert a.ravel().tolist() == " +
                               expected +
                               ", a.ravel().tolist()\n"
                               "    m = t.imagej_metadata\n"
                               "    assert m['spacing'] == 1.5 and m['unit'] == 'micron', m\n"
                               "    num, den = t.pages[0].tags['XResolution'].value\n"
                               "    assert abs(den / num - 0.25) < 1e-6, (num, den)\n";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(dir.File("check.py")) << script;
    const int status = std::system((python + " " + dir.File("check.py") + " " + dir.File("labels.tif")).c_str());
    // The exit status has a meaning only after a normal exit; a Python killed by a signal counts
    // as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
