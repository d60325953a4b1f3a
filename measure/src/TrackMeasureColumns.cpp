/*
 * Measures the nuclei of each frame while tracking hands over its labels, and keeps the results as
 * comma-separated text for extra output columns. AddMeasureColumns connects one shared
 * FrameMeasures to both ends: the frame hook fills it through Add, and the column callback looks
 * rows up through Cells. A frame must therefore pass the hook before its cells are requested.
 */
#include "caryndel/TrackMeasureColumns.h"

#include <map>
#include <memory>

namespace caryndel {
namespace {

class FrameMeasures {
public:
    FrameMeasures(track::ResultSeries series, bool surfaces,
                  std::function<void(const std::string& problem, int count)> warn)
        : series_(std::move(series)), surfaces_(surfaces), warn_(std::move(warn))
    {
    }

    // The frame number is the position of the call, so Add must run once per frame, in frame
    // order.
    void Add(const track::SeriesTimePoint& t, const track::LabelStack& labels)
    {
        // Appended before the early return, so a frame without labels still takes its index and
        // later frames do not shift.
        std::map<int32_t, std::string>& cells = frames_.emplace_back();
        if (t.LabelPath.empty())
            return;
        // Views of the labels the linking read, not a copy: they outlive the measuring.
        std::vector<cv::Mat> sections;
        // Widened before multiplying, to avoid int overflow. With 100 x 50 sections, section 2
        // starts at element 10000.
        const size_t plane = static_cast<size_t>(labels.Width) * static_cast<size_t>(labels.Height);
        for (int z = 0; z < labels.Depth; ++z)
            sections.emplace_back(labels.Height, labels.Width, CV_32SC1,
                                  const_cast<int32_t*>(labels.Labels.data() + static_cast<size_t>(z) * plane));
        // The count runs on across frames, and rises even when no callback is set.
        const auto warn = [&](const std::string& problem) {
            ++unreadInputs_;
            if (warn_)
                warn_(problem, unreadInputs_);
        };
        const std::vector<std::vector<cv::Mat>> channels =
            ReadInputChannels(series_.Stack, t.TimePoint, series_.Variant == "batch", sections, t.LabelPath, warn);
        for (const MeasuredNucleus& n :
             MeasureLabels(sections, VoxelSize{series_.XYSpacing, series_.ZSpacing}, channels, surfaces_))
            cells[n.Moments.Label] = MeasurementCells(n, surfaces_);
    }

    std::string Cells(int frame, int32_t label) const
    {
        const std::map<int32_t, std::string>& cells = frames_.at(static_cast<size_t>(frame));
        const auto found = cells.find(label);
        // An unmeasured label gets empty cells that keep the columns aligned: four columns need
        // three commas. An unknown frame makes at() above throw std::out_of_range.
        return found == cells.end() ? std::string(MeasurementColumns().size() - 1, ',') : found->second;
    }

private:
    track::ResultSeries series_;
    bool surfaces_ = true;
    std::function<void(const std::string&, int)> warn_;
    std::vector<std::map<int32_t, std::string>> frames_;
    int unreadInputs_ = 0;
};

} // namespace

void AddMeasureColumns(track::TrackingSettings& settings, track::TrackingHooks& hooks, bool surfaces,
                       const std::function<void(const std::string& problem, int count)>& warn)
{
    // Shared by the hook that fills it and the columns that read it.
    const auto measures =
        std::make_shared<FrameMeasures>(track::ReadResultSeries(track::RunRecordsOf(settings.Paths)), surfaces, warn);
    // Replaces whatever Extra held. Each lambda owns a share of the measures, which thus outlive
    // this function.
    settings.Extra = {MeasurementColumns(),
                      [measures](int frame, int32_t label) { return measures->Cells(frame, label); }};
    // The earlier hook is captured before being overwritten, and runs first.
    hooks.Frame = [measures, before = hooks.Frame](const track::SeriesTimePoint& t, const track::LabelStack& labels) {
        if (before)
            before(t, labels);
        measures->Add(t, labels);
    };
}

} // namespace caryndel
