#include "caryndel/ResultSet.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace caryndel {
namespace {

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The outcome of a write made on the side thread, taken up later in the
// usual order of the files.
struct Attempt {
    bool Failed = false;
    std::string Error;

    void Make(const std::function<void()>& write)
    {
        try {
            write();
        } catch (const std::exception& e) {
            Failed = true;
            Error = e.what();
        }
    }
    void Rethrow() const
    {
        if (Failed)
            throw std::runtime_error(Error);
    }
};

struct SideWrites {
    Attempt Roi, Ics;
};

// The ROI and labelled-stack files need nothing the other files compute, so
// they are written meanwhile (the writers format in a thread-local C
// locale); with one thread allowed (--threads 0 or 1) they are written when
// their outcome is asked for.
std::future<SideWrites> StartSideWrites(const ResultSet& set, const TimePointFileNames& names,
                                        const OutputFiles& files)
{
    const auto policy = cv::getNumThreads() > 1 ? std::launch::async : std::launch::deferred;
    return std::async(policy, [&set, &names, &files] {
        SideWrites w;
        if (files.RoiContours)
            w.Roi.Make([&] { SaveROIContours(names.RoiContours, set.Volume); });
        if (files.LabeledIcs)
            w.Ics.Make([&] {
                SaveLabeledObjectsIcs(names.LabeledIcs, set.Volume, set.Parameters.XYSpacing,
                                      set.Parameters.ZSpacing);
            });
        return w;
    });
}

// Records each file's outcome in the report.
class Recorder {
public:
    explicit Recorder(WriteReport& report) : report_(report) {}

    bool Save(const std::vector<std::string>& paths, const std::function<void()>& write)
    {
        try {
            write();
            report_.Written.insert(report_.Written.end(), paths.begin(), paths.end());
            return true;
        } catch (const std::exception& e) {
            report_.Errors.push_back(e.what());
            return false;
        }
    }
    void Error(const std::string& message) { report_.Errors.push_back(message); }

private:
    WriteReport& report_;
};

void WriteProjectFile(const ResultSet& set, const TimePointFileNames& names, Recorder& record)
{
    SegmentationProject project;
    project.SourceFile = FileNameOf(set.SourceFile);
    project.SegmentationFile = FileNameOf(names.ObjectStatistics);
    project.ContourFile = FileNameOf(names.RoiContours);
    project.TimePoint = set.TimePoint;
    project.Depth = set.Volume.Depth;
    record.Save({names.Project}, [&] { SaveSegmentationProject(names.Project, project); });
}

} // namespace

std::string TimePointNumberText(int number)
{
    const int h = number / 100;
    const int t = (number - 100 * h) / 10;
    const int u = (number - 100 * h) % 10;
    char text[48];
    std::snprintf(text, sizeof text, "%d%d%d", h, t, u);
    return text;
}

TimePointFileNames OutputFileNames(const std::string& prefix, int number)
{
    const std::string n = TimePointNumberText(number);
    return {prefix + "_t" + n + ".csv", prefix + "_MIPt" + n + ".cont", prefix + "_t" + n + ".ics",
            prefix + "_ROIt" + n + ".cont", prefix + "_T" + n + "_MS.sgpj", prefix + "_t" + n + ".tif",
            prefix + "_t" + n + "_preview.png"};
}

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

std::string ChangedParameterText(const SegmentationParameters& p)
{
    const SegmentationParameters d;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    const auto item = [&](const char* name, const auto& value) {
        text << (text.tellp() > 0 ? ", " : "") << name << ' ' << value;
    };
    if (p.DeltakCD != d.DeltakCD)
        item("delta-k-cd", p.DeltakCD);
    if (p.MaxIterCD != d.MaxIterCD)
        item("max-iter-cd", p.MaxIterCD);
    if (p.MarkerK != d.MarkerK)
        item("marker-k", p.MarkerK);
    if (p.MaxErosionIter != d.MaxErosionIter)
        item("max-erosion-iter", p.MaxErosionIter);
    if (p.MarkerVolume != d.MarkerVolume)
        item("marker-volume", p.MarkerVolume);
    if (p.Seeds != d.Seeds)
        item("seeds", p.Seeds == SeedMethod::Shape ? "shape" : "erosion");
    if (p.NucleusDiameter != d.NucleusDiameter)
        item("nucleus-diameter", p.NucleusDiameter);
    if (p.DeltakRG != d.DeltakRG)
        item("delta-k-rg", p.DeltakRG);
    if (p.MaxIterRG != d.MaxIterRG)
        item("max-iter-rg", p.MaxIterRG);
    if (p.CellVolume != d.CellVolume)
        item("cell-volume", p.CellVolume);
    return text.str();
}

PreviewInput PreviewInputOf(const ResultSet& set)
{
    PreviewInput in;
    in.Volume = set.Volume;
    in.Sections = set.Sections ? set.Sections : set.Intensities;
    in.Min = set.Min;
    in.Max = set.Max;
    std::ostringstream caption;
    caption.imbue(std::locale::classic());
    const int nuclei = set.Volume.LabelCount - 1;
    caption << FileNameOf(set.SourceFile) << ", time point " << set.TimePoint << ": " << nuclei
            << (nuclei == 1 ? " nucleus" : " nuclei") << "; voxel " << set.Parameters.XYSpacing << " x "
            << set.Parameters.XYSpacing << " x " << set.Parameters.ZSpacing << " um";
    const std::string changed = ChangedParameterText(set.Parameters);
    caption << "; " << (changed.empty() ? "default parameters" : changed);
    if (set.Variant == ProgramVariant::Batch)
        caption << "; batch variant";
    in.Caption = caption.str();
    return in;
}

WriteReport WriteResultSet(const ResultSet& set, const TimePointFileNames& names, const OutputFiles& files)
{
    WriteReport report;
    Recorder record(report);
    std::future<SideWrites> side = StartSideWrites(set, names, files);

    // The statistics pass also finds the boxes the MIP contours need: one
    // walk over the objects serves both files.
    std::vector<Object3D> objects;
    if (files.ObjectStatistics && files.MipContours)
        objects = ComputeObjectStatistics(set.Volume, *set.Intensities, set.Min, set.Max);
    const std::vector<Object3D>* shared = objects.empty() ? nullptr : &objects;

    bool statisticsWritten = false;
    if (files.ObjectStatistics) {
        ObjectStatisticsInput in = StatisticsInputOf(set.Volume, *set.Intensities, set.Min, set.Max, set.Parameters);
        in.Objects = shared;
        in.MipContourFileName = FileNameOf(names.MipContours);
        statisticsWritten = record.Save({names.ObjectStatistics}, [&] {
            SaveObjectStatisticsCsv(names.ObjectStatistics, in, set.Variant);
        });
    }
    if (files.MipContours)
        record.Save({names.MipContours}, [&] { SaveMIPContours(names.MipContours, set.Volume, shared); });

    const SideWrites sideWrites = side.get();
    if (files.LabeledIcs) {
        const IcsPairNames pair = LabeledIcsNames(names.LabeledIcs);
        record.Save({pair.Header, pair.Data}, [&] { sideWrites.Ics.Rethrow(); });
    }
    bool roiWritten = false;
    if (files.RoiContours)
        roiWritten = record.Save({names.RoiContours}, [&] { sideWrites.Roi.Rethrow(); });

    if (files.Project && files.ObjectStatistics && files.RoiContours) {
        if (statisticsWritten && roiWritten)
            WriteProjectFile(set, names, record);
        else
            record.Error(names.Project + ": not written, because the files it names could not be written");
    }
    if (files.LabeledTiff)
        record.Save({names.LabeledTiff}, [&] {
            SaveLabeledObjectsTiff(names.LabeledTiff, set.Volume, set.Parameters.XYSpacing, set.Parameters.ZSpacing);
        });
    if (files.Preview)
        record.Save({names.Preview}, [&] { SavePreviewPicture(names.Preview, PreviewInputOf(set)); });
    return report;
}

} // namespace caryndel
