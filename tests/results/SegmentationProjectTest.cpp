/*
 * Fills a SegmentationProject, writes it to a string stream and compares the text, whole for a
 * small project and by substrings for a long file name.
 */
#include "caryndel/ResultWriters.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace caryndel;

namespace {

TEST(SegmentationProject, SevenLinesWithoutFinalLineEnd)
{
    SegmentationProject p;
    p.SourceFile = "embryo, day 2.ics"; // commas stay unquoted
    p.SegmentationFile = "Lembryo_t011.csv";
    p.ContourFile = "Lembryo_ROIt011.cont";
    p.TimePoint = 1;
    p.Depth = 1;
    std::ostringstream out;
    WriteSegmentationProject(out, p);
    // FirstZ has no field set here and comes out as 1, while LastZ repeats Depth.
    EXPECT_EQ(out.str(), "FileType,SegmentationProject\n"
                         "SourceFile,embryo, day 2.ics\n"
                         "SegmentationFile,Lembryo_t011.csv\n"
                         "ContourFile,Lembryo_ROIt011.cont\n"
                         "TimePoint,1\n"
                         "FirstZ,1\n"
                         "LastZ,1");
}

TEST(SegmentationProject, LongNamesAreWrittenWhole)
{
    SegmentationProject p;
    // 704 characters with the extension, so a writer with a fixed-size line buffer would cut the
    // name.
    p.SourceFile = std::string(700, 's') + ".ics";
    p.TimePoint = 12;
    p.Depth = 48;
    std::ostringstream out;
    WriteSegmentationProject(out, p);
    EXPECT_NE(out.str().find("SourceFile," + p.SourceFile + "\n"), std::string::npos);
    EXPECT_NE(out.str().find("TimePoint,12\nFirstZ,1\nLastZ,48"), std::string::npos);
}

} // namespace
