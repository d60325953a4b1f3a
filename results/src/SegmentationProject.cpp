/*
 * Writes a segmentation project as text, one key and value per line parted by a comma; saving to a
 * path passes the same stream writer to WriteFileAtomically.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/ResultWriters.h"

#include "CFormat.h"

namespace caryndel {

void WriteSegmentationProject(std::ostream& out, const SegmentationProject& project)
{
    detail::CLocaleScope cLocale;
    using detail::Print;
    Print(out, "FileType,SegmentationProject\n");
    Print(out, "SourceFile,%s\n", project.SourceFile.c_str());
    Print(out, "SegmentationFile,%s\n", project.SegmentationFile.c_str());
    Print(out, "ContourFile,%s\n", project.ContourFile.c_str());
    Print(out, "TimePoint,%d\n", project.TimePoint);
    // Sections count from 1, so a Depth of 30 gives 1 and 30.
    Print(out, "FirstZ,%d\n", 1);
    // The last line ends without a newline.
    Print(out, "LastZ,%d", project.Depth);
}

void SaveSegmentationProject(const std::string& path, const SegmentationProject& project)
{
    WriteFileAtomically(path, [&](std::ostream& out) { WriteSegmentationProject(out, project); });
}

} // namespace caryndel
