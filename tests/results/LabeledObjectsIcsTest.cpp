/*
 * Saves labelled volumes as an ICS header and data file and checks what lands on disk. The round
 * trip reads each pair twice, through libics for the raw float values and through ReadIcsHeader
 * and ReadIcsTimePoint for the 8-bit slices made from them. The other tests pin the header bytes,
 * the naming of the two files, the state left by a failed save and the clearing of old scratch
 * directories. Output goes to a TempDir, whose listing also reveals leftover temporary files.
 */
#include "caryndel/IcsReader.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>
#include <libics.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace caryndel;
using namespace caryndel::test;

namespace {

struct IcsCase {
    const char* Name;
    // A function rather than a finished fixture, so the volume is built inside the running test
    // and not while the tests are being registered.
    LabelFixture (*Make)();
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IcsCase;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const IcsCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LabeledObjectsIcsRoundTrip : public ::testing::TestWithParam<IcsCase> { };

// The pair opens in libics and in our reader with the sizes, scales and
// values written.
TEST_P(LabeledObjectsIcsRoundTrip, ReadsBackWhatWasWritten)
{
    const LabelFixture f = GetParam().Make();
    TempDir dir;
    const std::string path = dir.File("labels.ics");
    SaveLabeledObjectsIcs(path, f.Ref(), 0.25, 1.5);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"labels.ics", "labels.ids"}));
    // Four bytes per voxel, one 32-bit float each: the volume of 8 x 7 x 3 gives 672 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.File("labels.ids")),
              static_cast<uintmax_t>(f.Width) * f.Height * f.Depth * 4);

    ICS* ics = nullptr;
    ASSERT_EQ(IcsOpen(&ics, path.c_str(), "r"), IcsErr_Ok);
    Ics_DataType type;
    int dims = 0;
    size_t sizes[ICS_MAXDIM];
    ASSERT_EQ(IcsGetLayout(ics, &type, &dims, sizes), IcsErr_Ok);
    EXPECT_EQ(type, Ics_real32);
    // A single section is stored with two dimensions, not with a third of size 1. This stops the
    // test on a mismatch because dims bounds the loop below, and orders has only three entries.
    ASSERT_EQ(dims, f.Depth > 1 ? 3 : 2);
    EXPECT_EQ(sizes[0], static_cast<size_t>(f.Width));
    EXPECT_EQ(sizes[1], static_cast<size_t>(f.Height));
    if (f.Depth > 1) {
        EXPECT_EQ(sizes[2], static_cast<size_t>(f.Depth));
    }
    const char* orders[] = {"x", "y", "z"};
    for (int d = 0; d < dims; ++d) {
        char order[ICS_STRLEN_TOKEN];
        char label[ICS_STRLEN_TOKEN];
        ASSERT_EQ(IcsGetOrder(ics, d, order, label), IcsErr_Ok);
        EXPECT_STREQ(order, orders[d]);
        // Neither -1 is an expected result, so a value that libics leaves untouched fails the
        // comparisons.
        double origin = -1, scale = -1;
        char units[ICS_STRLEN_TOKEN];
        ASSERT_EQ(IcsGetPosition(ics, d, &origin, &scale, units), IcsErr_Ok);
        EXPECT_EQ(origin, 0.0);
        EXPECT_EQ(scale, d < 2 ? 0.25 : 1.5);
        EXPECT_STREQ(units, "micrometers");
    }
    // The expected values are never negative, so a voxel that was not filled in shows up as -1.
    std::vector<float> values(f.Labels.size(), -1.0f);
    ASSERT_EQ(IcsGetData(ics, values.data(), values.size() * sizeof(float)), IcsErr_Ok);
    ASSERT_EQ(IcsClose(ics), IcsErr_Ok);
    // Labels of zero or below are all stored as 0.
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], f.Labels[i] > 0 ? static_cast<float>(f.Labels[i]) : 0.0f) << "voxel " << i;

    StackInfo info;
    ReadIcsHeader(path, info);
    EXPECT_EQ(info.Width, f.Width);
    EXPECT_EQ(info.Height, f.Height);
    EXPECT_EQ(info.Depth, f.Depth);
    EXPECT_EQ(info.XYSpacing, 0.25);
    // A file of one section has no z axis to carry the 1.5 given to the writer, so the reader
    // reports 0.
    EXPECT_EQ(info.ZSpacing, f.Depth > 1 ? 1.5 : 0.0);
    SliceStack slices = AllocateSliceStack(f.Width, f.Height, f.Depth);
    // The range holds the smallest and largest value of the file, while the slices receive those
    // values stretched to 8 bits.
    const ChannelRange range = ReadIcsTimePoint(info, path, 1, 1, slices);
    // Starting at 0 keeps negative labels out of the maximum. The division further down is reached
    // only for a positive label, so it never divides by zero.
    int maxLabel = 0;
    for (int32_t l : f.Labels)
        maxLabel = std::max(maxLabel, l);
    EXPECT_EQ(range.IntensityMin, 0.0);
    EXPECT_EQ(range.IntensityMax, maxLabel);
    for (int z = 0; z < f.Depth; ++z)
        for (int y = 0; y < f.Height; ++y)
            for (int x = 0; x < f.Width; ++x) {
                const int32_t l = f.Labels[(static_cast<size_t>(z) * f.Height + y) * f.Width + x];
                // The reader maps 0..maxLabel to 0..255: with a highest label of 5, label 2
                // becomes 2 * 255 / 5 = 102. The comparison allows a difference of 1 for another
                // way of rounding.
                const int expected = l > 0 ? static_cast<int>(l * 255.0 / maxLabel + 0.5) : 0;
                ASSERT_NEAR(slices[z].at<uint8_t>(y, x), expected, 1) << z << "," << y << "," << x;
            }
}

// The names become the last part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, LabeledObjectsIcsRoundTrip,
                         ::testing::Values(IcsCase{"ThreeD", MainFixture}, IcsCase{"SingleSection", FlatFixture}),
                         [](const ::testing::TestParamInfo<IcsCase>& info) { return std::string(info.param.Name); });

// Compares the header byte for byte. The file name is written without directory and suffix, and
// the bits count as the first of the four layout parameters, so each list has one entry ahead of
// x, y and z: the scales 0.5 and 1.25 become 1, 0.5, 0.5, 1.25.
TEST(LabeledObjectsIcs, HeaderBytesForThreeDimensions)
{
    const LabelFixture f = MainFixture();
    TempDir dir;
    SaveLabeledObjectsIcs(dir.File("Lemb_t001.ics"), f.Ref(), 0.5, 1.25);
    EXPECT_EQ(ReadFile(dir.File("Lemb_t001.ics")), "\t\n"
                                                   "ics_version\t1.0\n"
                                                   "filename\tLemb_t001\n"
                                                   "layout\tparameters\t4\n"
                                                   "layout\torder\tbits\tx\ty\tz\n"
                                                   "layout\tsizes\t32\t8\t7\t3\n"
                                                   "layout\tcoordinates\tvideo\n"
                                                   "layout\tsignificant_bits\t32\n"
                                                   "representation\tformat\treal\n"
                                                   "representation\tsign\tsigned\n"
                                                   "representation\tcompression\tuncompressed\n"
                                                   "representation\tbyte_order\t1\t2\t3\t4\n"
                                                   "parameter\torigin\t0.000000\t0.000000\t0.000000\t0.000000\n"
                                                   "parameter\tscale\t1.000000\t0.500000\t0.500000\t1.250000\n"
                                                   "parameter\tunits\tbits\tmicrometers\tmicrometers\tmicrometers\n"
                                                   "parameter\tlabels\tintensity\tx\ty\tz\n"
                                                   "history\tdefault\tend\n");
}

// A path ending in .ics keeps its name and swaps the suffix for the data file; any other ending,
// here .lbl, stays and both suffixes are added after it.
TEST(LabeledObjectsIcs, NamesFollowLibics)
{
    EXPECT_EQ(LabeledIcsNames("/d/a.ics").Header, "/d/a.ics");
    EXPECT_EQ(LabeledIcsNames("/d/a.ics").Data, "/d/a.ids");
    EXPECT_EQ(LabeledIcsNames("rel/a.lbl").Header, "rel/a.lbl.ics");
    EXPECT_EQ(LabeledIcsNames("rel/a.lbl").Data, "rel/a.lbl.ids");

    const LabelFixture f = FlatFixture();
    TempDir dir;
    SaveLabeledObjectsIcs(dir.File("a.lbl"), f.Ref(), 1.0, 1.0);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.lbl.ics", "a.lbl.ids"}));
}

// With its suffix each name has 234 characters. Both must appear in full, since names cut to the
// same length could also collide.
TEST(LabeledObjectsIcs, LongNamesAreNotCut)
{
    const LabelFixture f = FlatFixture();
    TempDir dir;
    const std::string name(230, 'n');
    SaveLabeledObjectsIcs(dir.File(name + ".ics"), f.Ref(), 1.0, 1.0);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{name + ".ics", name + ".ids"}));
    EXPECT_EQ(std::filesystem::file_size(dir.File(name + ".ids")), 5u * 4 * 4);
}

// When the data file cannot be put in place, the earlier header stays too.
TEST(LabeledObjectsIcs, FailedDataFileKeepsEarlierPair)
{
    const LabelFixture f = MainFixture();
    TempDir dir;
    WriteFile(dir.File("b.ics"), "earlier header");
    // A directory under the data file's name makes the replacement fail, because a file cannot be
    // renamed over a directory.
    std::filesystem::create_directory(dir.File("b.ids"));
    try {
        SaveLabeledObjectsIcs(dir.File("b.ics"), f.Ref(), 1.0, 1.0);
        // Reached only if the save did not throw. FAIL records the failure and returns, so the
        // handler below does not swallow it.
        FAIL() << "no error";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File("b.ids"));
        EXPECT_NE(std::string(e.what()).find("b.ids: cannot replace the file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(dir.File("b.ics")), "earlier header");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("b.ids")));
    // No temporary file of the failed attempt may remain beside the two entries.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"b.ics", "b.ids"}));
}

// The scratch directory a killed process left in the temporary directory is
// removed by the next writer (once per temporary directory and process);
// those of live processes or of other names stay, and the writer's own goes.
TEST(LabeledObjectsIcsScratch, StaleScratchOfGoneProcessesIsRemoved)
{
    // The child ends at once and is then waited for, which leaves a process number that belonged
    // to a real process and is now free. _Exit skips the exit handlers and buffered output that
    // the child inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(0);
    // Must come before the wait: after a failed fork, child is -1, and waitpid would take that as
    // any child.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // Scratch and results get separate directories, so that the final count covers scratch entries
    // only. The scratch one must be new to this process, or the writer might already have done its
    // one sweep there.
    TempDir temporary, out;
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    struct Entry {
        std::string Name;
        bool Kept;
    };
    // Only the first entry matches in all respects: the prefix, a process that is gone and a
    // suffix of six characters. The others each differ in one of these.
    const std::vector<Entry> entries{{"caryndel-ics-" + dead + "-a1B2c3", false},
                                     {"caryndel-ics-" + alive + "-a1B2c3", true},
                                     {"caryndel-ics-" + dead + "-toolong", true},
                                     {"other-" + dead + "-a1B2c3", true}};
    for (const Entry& e : entries) {
        std::filesystem::create_directory(temporary.Path() / e.Name);
        // A file inside means that removing the directory has to remove its contents as well.
        WriteFile(temporary.Path() / e.Name / "labels.ics", "left");
    }
    const char* before = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the text that getenv returned; afterwards the pointer
    // serves only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", temporary.Path().c_str(), 1);
    const LabelFixture f = MainFixture();
    SaveLabeledObjectsIcs(out.File("labels.ics"), f.Ref(), 0.25, 1.5);
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    for (const Entry& e : entries)
        EXPECT_EQ(std::filesystem::exists(temporary.Path() / e.Name), e.Kept) << e.Name;
    // The three kept entries and nothing more, which shows that the writer's own scratch directory
    // is gone too.
    EXPECT_EQ(temporary.Entries().size(), 3u);
}

} // namespace
