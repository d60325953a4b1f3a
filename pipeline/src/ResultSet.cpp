/*
 * Turns one segmented time point into its files on disk and reports which were written and which
 * failed. OutputFileNames derives the paths from a prefix and a number, and WriteResultSet passes
 * the chosen files to a SetWriter, which first writes temporaries and replaces the targets in one
 * Commit at the end. The ROI contours and the labelled ICS pair may be produced on a second thread
 * meanwhile; their temporaries or their exception wait in a Prepared until their turn. A file that
 * cannot be written holds back the whole set, so results of two runs do not mix under one time
 * point. The small text helpers also feed the preview's caption and the run record.
 */
#include "caryndel/ResultSet.h"
#include "caryndel/RunRecord.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iomanip>
#include <future>
#include <locale>
#include <sstream>
#include <type_traits>
#include <variant>
#include <stdexcept>

namespace caryndel {
namespace {

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using Temporaries = std::vector<std::unique_ptr<AtomicFile>>;

// The temporaries of a write made on the side thread, or its failure, taken
// up later in the usual order of the files.
struct Prepared {
    // Stays empty when Make was not called, as for a file that was not selected.
    Temporaries Files;
    // Null while nothing failed; Take tests it before it hands the files over.
    std::exception_ptr Error;

    // Catches everything, so a failure of one side file neither stops the other nor surfaces at
    // the future's get(), where it could no longer be assigned to its file.
    void Make(const std::function<Temporaries()>& write)
    {
        try {
            Files = write();
        } catch (...) {
            Error = std::current_exception();
        }
    }
    // Meant to be called inside SetWriter::Files, whose handlers turn the rethrown exception into
    // that file's entry. The temporaries are moved out, so a second call would return none.
    Temporaries Take()
    {
        if (Error)
            std::rethrow_exception(Error);
        return std::move(Files);
    }
};

// Holds one slot for each group of files made aside, so that one future carries both outcomes.
struct SideWrites {
    Prepared Roi, Ics;
};

// The ROI and labelled-stack files need nothing the other files compute, so
// they are written meanwhile (the writers format in a thread-local C
// locale); with one thread allowed (--threads 0 or 1) they are written when
// their outcome is asked for.
std::future<SideWrites> StartSideWrites(const ResultSet& set, const TimePointFileNames& names, const OutputFiles& files)
{
    // A deferred task runs on the calling thread inside get(), so with one thread the same code
    // path works without starting another.
    const auto policy = cv::getNumThreads() > 1 ? std::launch::async : std::launch::deferred;
    // The lambda holds references, so set, names and files must outlive the future. A future from
    // std::async waits in its destructor for a task already launched, which keeps them valid even
    // if the caller leaves by an exception.
    return std::async(policy, [&set, &names, &files] {
        SideWrites w;
        if (files.RoiContours)
            w.Roi.Make([&] {
                Temporaries t;
                t.push_back(
                    WriteTemporary(names.RoiContours, [&](std::ostream& out) { WriteROIContours(out, set.Volume); }));
                return t;
            });
        if (files.LabeledIcs)
            w.Ics.Make([&] {
                return WriteLabeledObjectsIcsTemporaries(names.LabeledIcs, set.Volume, set.Parameters.XYSpacing,
                                                         set.Parameters.ZSpacing);
            });
        return w;
    });
}

// The files of one time point: each written to its temporary as it is
// added, all replacing their targets together in Commit, which fills the
// report. Adding a file to the set is one call of File.
class SetWriter {
public:
    // Keeps a reference to the report, which therefore has to outlive the writer. Nothing enters
    // the report before Commit.
    SetWriter(const TimePointFileNames& names, WriteReport& report)
        : set_(names.Directory, names.SetName), report_(report)
    {
    }

    // One file whose content write formats.
    void File(const std::string& path, const std::function<void(std::ostream&)>& write)
    {
        // A one-path case of Files, so both forms share the same error handling.
        Files({path}, [&] {
            Temporaries t;
            t.push_back(WriteTemporary(path, write));
            return t;
        });
    }

    // Files whose temporaries make writes (paths: what the report lists).
    void Files(const std::vector<std::string>& paths, const std::function<Temporaries()>& make)
    {
        // The entry is kept even when make fails, because Commit needs it to refuse the whole set
        // and to list the file.
        Entry entry{paths, {}};
        try {
            // make() finishes before the first Add, so if it throws, none of this entry's
            // temporaries has joined the set.
            for (auto& file : make())
                set_.Add(std::move(file));
        } catch (const StackError& e) {
            // A StackError names the path that failed, which for the ICS pair may be the second
            // file; other exceptions carry no path and are charged to the entry's first one.
            entry.Error = {e.path(), e.problem()};
        } catch (const std::exception& e) {
            entry.Error = {paths.front(), e.what()};
        }
        entries_.push_back(std::move(entry));
    }

    // Ends in one of four ways: a temporary failed and nothing is replaced, the journal failed and
    // nothing is replaced, a rename failed and the error is reported for its entry, or all paths
    // are listed as written.
    void Commit()
    {
        // An empty Error.Path marks success, so the first entry with a path there is the failure
        // the others are blamed on.
        const auto failed =
            std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.Error.Path.empty(); });
        if (failed != entries_.end()) {
            Refuse("because " + failed->Error.Path +
                   " could not be written (the files of a time point are "
                   "replaced together)");
            return;
        }
        try {
            set_.Commit();
        } catch (const StackError& e) {
            // An error that carries the journal's path is treated as coming before any
            // replacement, hence Refuse for every entry and not the per-file sorting below.
            if (e.path() == set_.JournalPath()) {
                Refuse("(" + std::string(e.what()) + ")");
                return;
            }
            // A rename failed: the others are in place.
            for (const Entry& entry : entries_) {
                // An entry counts as a whole: if one path of the ICS pair failed, the other is not
                // listed as written either.
                if (std::find(entry.Paths.begin(), entry.Paths.end(), e.path()) != entry.Paths.end())
                    report_.Errors.push_back({e.path(), e.problem()});
                else
                    report_.Written.insert(report_.Written.end(), entry.Paths.begin(), entry.Paths.end());
            }
            return;
        }
        for (const Entry& entry : entries_)
            report_.Written.insert(report_.Written.end(), entry.Paths.begin(), entry.Paths.end());
    }

private:
    struct Entry {
        std::vector<std::string> Paths;
        FileError Error; // when its temporaries could not be written (Path empty: they were)
    };

    // Nothing replaces its target: every file is reported.
    void Refuse(const std::string& reason)
    {
        // Gives one error per entry, not per path. If the CSV failed among three entries, it keeps
        // its own message and the other two say they were not written because of it.
        for (const Entry& entry : entries_)
            report_.Errors.push_back(
                !entry.Error.Path.empty() ? entry.Error : FileError{entry.Paths.front(), "not written, " + reason});
    }

    // Collects the temporaries of all entries; their targets stay untouched until its Commit.
    AtomicFileSet set_;
    WriteReport& report_;
    std::vector<Entry> entries_;
};

// Stores bare file names without directories, so the project refers to its companions by name
// alone.
SegmentationProject ProjectOf(const ResultSet& set, const TimePointFileNames& names)
{
    SegmentationProject project;
    project.SourceFile = FileNameOf(set.SourceFile);
    project.SegmentationFile = FileNameOf(names.ObjectStatistics);
    project.ContourFile = FileNameOf(names.RoiContours);
    project.TimePoint = set.TimePoint;
    project.Depth = set.Volume.Depth;
    return project;
}

} // namespace

// Only ever sets a flag, so repeated calls add up and a kind given twice does no harm. An unknown
// kind returns false and leaves files unchanged; the preview has no kind here and is chosen
// separately.
bool ChooseFileKind(OutputFiles& files, const std::string& kind)
{
    bool* chosen = kind == "csv"    ? &files.ObjectStatistics
                   : kind == "mip"  ? &files.MipContours
                   : kind == "ics"  ? &files.LabeledIcs
                   : kind == "roi"  ? &files.RoiContours
                   : kind == "sgpj" ? &files.Project
                   : kind == "tif"  ? &files.LabeledTiff
                                    : nullptr;
    if (chosen != nullptr)
        *chosen = true;
    return chosen != nullptr;
}

// Pads to three digits and lets larger numbers grow: 7 gives "007", 45 gives "045", and 1234 gives
// h = 12, t = 3, u = 4, thus "1234".
std::string TimePointNumberText(int number)
{
    const int h = number / 100;
    const int t = (number - 100 * h) / 10;
    const int u = (number - 100 * h) % 10;
    char text[48];
    std::snprintf(text, sizeof text, "%d%d%d", h, t, u);
    return text;
}

// The prefix may include a directory. "out/a" with number 7 gives "out/a_t007.csv", directory
// "out" and set name "a_t007"; without a slash the directory is ".", and a slash at position 0
// gives "/". The values are in the order of the struct's members, so the two must change together.
TimePointFileNames OutputFileNames(const std::string& prefix, int number)
{
    const std::string n = TimePointNumberText(number);
    const size_t slash = prefix.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    return {prefix + "_t" + n + ".csv",
            prefix + "_MIPt" + n + ".cont",
            prefix + "_t" + n + ".ics",
            prefix + "_ROIt" + n + ".cont",
            prefix + "_T" + n + "_MS.sgpj",
            prefix + "_t" + n + ".tif",
            prefix + "_t" + n + "_preview.png",
            directory,
            base + "_t" + n};
}

// Stores the address of intensities, so the sections must outlive the returned input. Objects and
// MipContourFileName are left for the caller to fill in.
ObjectStatisticsInput StatisticsInputOf(const LabelVolumeRef& volume, const SliceStack& intensities, double min,
                                        double max, const SegmentationParameters& p)
{
    ObjectStatisticsInput in;
    in.Volume = volume;
    in.Intensities = &intensities;
    in.Min = min;
    in.Max = max;
    in.XYSpacing = p.XYSpacing;
    in.ZSpacing = p.ZSpacing;
    in.DeltakCD = p.DeltakCD;
    in.MarkerK = p.MarkerK;
    in.DeltakRG = p.DeltakRG;
    return in;
}

// Compares with a default-constructed parameter set, so the text follows the defaults by itself. A
// changed seed method and a MarkerK of 0.5 that differs from the default read "marker-k 0.5, seeds
// shape"; nothing changed gives an empty string. Voxel sizes are left out.
std::string ChangedParameterText(const SegmentationParameters& p)
{
    const SegmentationParameters d;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (const ParameterField& field : ParameterFields()) {
        // The diameter means nothing to the erosion seeds.
        if (field.IsVoxelSize() || (field.AllowsAuto && p.Seeds != SeedMethod::Shape))
            continue;
        std::visit(
            [&](auto member) {
                if (p.*member == d.*member)
                    return;
                // The separator depends on whether something has been written yet, so the first
                // listed parameter gets no comma, whichever it is.
                text << (text.tellp() > 0 ? ", " : "") << field.Option + 2 << ' '; // the option without "--"
                if constexpr (std::is_same_v<decltype(member), SeedMethod SegmentationParameters::*>)
                    text << SeedMethodName(p.*member);
                else if constexpr (std::is_same_v<decltype(member), double SegmentationParameters::*>)
                    field.IsAuto(p.*member) ? text << "auto" : text << p.*member;
                else
                    text << p.*member;
            },
            field.Member);
    }
    return text.str();
}

// Returns references to the set's sections rather than copies, so the set must live until the
// picture is drawn.
PreviewInput PreviewInputOf(const ResultSet& set)
{
    PreviewInput in;
    in.Volume = set.Volume;
    // Falls back to the sections used for the statistics when the set gives no separate ones to
    // show.
    in.Sections = set.Sections ? set.Sections : set.Intensities;
    in.Min = set.Min;
    in.Max = set.Max;
    std::ostringstream caption;
    caption.imbue(std::locale::classic());
    // The label count includes the background, so a count of 2 means one nucleus and selects the
    // singular below.
    const int nuclei = set.Volume.LabelCount - 1;
    caption << FileNameOf(set.SourceFile) << ", time point " << set.TimePoint << ": " << nuclei
            << (nuclei == 1 ? " nucleus" : " nuclei") << "; voxel " << set.Parameters.XYSpacing << " x "
            << set.Parameters.XYSpacing << " x " << set.Parameters.ZSpacing << " um";
    // An estimated diameter is named as such, apart from the settings chosen.
    SegmentationParameters chosen = set.Parameters;
    // Puts "auto" back for the comparison, so the estimate is not listed as if it had been a
    // chosen setting; its value follows further on.
    if (set.NucleusDiameterEstimated)
        chosen.NucleusDiameter = AutoNucleusDiameter;
    const std::string changed = ChangedParameterText(chosen);
    caption << "; " << (changed.empty() ? "default parameters" : changed);
    // std::fixed and the precision stay set on the stream, so this comes after the voxel sizes and
    // parameters, which keep their plain number format.
    if (set.NucleusDiameterEstimated)
        caption << "; nucleus diameter " << std::fixed << std::setprecision(2) << set.Parameters.NucleusDiameter
                << " um (estimated)";
    if (set.Variant == ProgramVariant::Batch)
        caption << "; batch variant";
    in.Caption = caption.str();
    return in;
}

// Failures while a file is written or replaced come back in the report, not as exceptions. The
// report lists files in the order they are added here, whichever thread produced them.
WriteReport WriteResultSet(const ResultSet& set, const TimePointFileNames& names, const OutputFiles& files)
{
    WriteReport report;
    SetWriter writer(names, report);
    // Started before the statistics so that the two can overlap.
    std::future<SideWrites> side = StartSideWrites(set, names, files);

    // The statistics pass also finds the boxes the MIP contours need: one
    // walk over the objects serves both files.
    std::vector<Object3D> objects;
    // Computed ahead only when both files want it.
    if (files.ObjectStatistics && files.MipContours)
        objects = ComputeObjectStatistics(set.Volume, *set.Intensities, set.Min, set.Max);
    // Null means no shared objects: one of the two files is not selected, or no objects were
    // found.
    const std::vector<Object3D>* shared = objects.empty() ? nullptr : &objects;

    if (files.ObjectStatistics) {
        ObjectStatisticsInput in = StatisticsInputOf(set.Volume, *set.Intensities, set.Min, set.Max, set.Parameters);
        in.Objects = shared;
        in.MipContourFileName = FileNameOf(names.MipContours);
        writer.File(names.ObjectStatistics, [&](std::ostream& out) { WriteObjectStatisticsCsv(out, in, set.Variant); });
    }
    if (files.MipContours)
        writer.File(names.MipContours, [&](std::ostream& out) { WriteMIPContours(out, set.Volume, shared); });

    // Waits for the side thread, or does its work now if it was deferred. Must precede both Take
    // calls below.
    SideWrites sideWrites = side.get();
    if (files.LabeledIcs) {
        // Both names go into one entry, because header and data are only useful together.
        const IcsPairNames pair = LabeledIcsNames(names.LabeledIcs);
        writer.Files({pair.Header, pair.Data}, [&] { return sideWrites.Ics.Take(); });
    }
    if (files.RoiContours)
        writer.Files({names.RoiContours}, [&] { return sideWrites.Roi.Take(); });
    if (files.LabeledTiff)
        writer.File(names.LabeledTiff, [&](std::ostream& out) {
            set.Volume.Require("labelled TIFF");
            WriteLabeledObjectsTiff(out, set.Volume, set.Parameters.XYSpacing, set.Parameters.ZSpacing);
        });
    if (files.Preview)
        writer.File(names.Preview, [&](std::ostream& out) { WritePreviewPicture(out, PreviewInputOf(set)); });
    // Last: it names the statistics and ROI contours.
    if (files.Project && files.ObjectStatistics && files.RoiContours)
        writer.File(names.Project, [&](std::ostream& out) { WriteSegmentationProject(out, ProjectOf(set, names)); });
    // Until here no target has been touched.
    writer.Commit();
    return report;
}

} // namespace caryndel
