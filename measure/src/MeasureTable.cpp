/*
 * Turns labelled volumes and their input channels into measurement cells, and into one summary row
 * per time point. For a table, MeasureColumns::Begin has to run first for each source: it calls
 * MeasureSource, which reads the labels, then the channels, and hands both to MeasureLabels. Begin
 * keeps the finished cells by label for Cells to look up, and adds a summary that
 * WriteSummaryTable can print later. Unusable labels end in a StackError, whereas a StackError
 * from reading the input only costs the intensity cells and is reported through the warning
 * callback.
 */
#include "caryndel/MeasureTable.h"

#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace caryndel {
namespace {

// The classic locale keeps the decimal point a point whatever the program's locale; a decimal
// comma would split a CSV cell in two.
std::string Fixed(double value)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << std::fixed << std::setprecision(6) << value;
    return s.str();
}

// The labelled volume as CV_32SC1 sections, made straight from the file's
// samples (a label volume is large: no copy of it as sections of its own type).
std::vector<cv::Mat> ReadLabels(const std::string& path, StackInfo& info)
{
    ReadStackHeader(path, info);
    if (info.TimePoints != 1 || info.ChannelCount != 1)
        throw StackError(path, "a labelled volume has one time point and one channel");
    const std::vector<uint8_t> raw = ReadStackSamples(info, path, 1, 1);
    // Widened before multiplying so that the byte count of a large section does not overflow int.
    const size_t planeBytes = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height) *
                              static_cast<size_t>(SampleBytes(info.Samples));
    // A label is a whole number in [0, 2^31): converted to an integer and
    // back it gives itself again (the range tested first, as the conversion
    // needs).
    const auto isLabel = [](float v) {
        // The same test as in the loop below; the two must agree, or the search for the offending
        // voxel could reach the end of the section and read past it.
        return v >= 0.0f && v < 2147483648.0f && static_cast<float>(static_cast<int32_t>(v)) == v;
    };
    std::vector<cv::Mat> labels;
    cv::Mat converted;
    try {
        for (int z = 0; z < info.Depth; ++z) {
            // A view onto raw, not a copy. The const_cast is there because cv::Mat takes a
            // non-const pointer; the samples are only read.
            const cv::Mat read(info.Height, info.Width, SampleMatType(info.Samples),
                               const_cast<uint8_t*>(raw.data() + static_cast<size_t>(z) * planeBytes));
            // Samples that are already floats are used in place, and converted is reused from
            // section to section for the other types.
            if (read.type() != CV_32FC1)
                read.convertTo(converted, CV_32F);
            const cv::Mat& section = read.type() == CV_32FC1 ? read : converted;
            // Made anew for each section: copying a cv::Mat shares its pixels, so a single buffer
            // outside the loop would leave all the entries of labels showing the last section.
            cv::Mat whole(section.size(), CV_32SC1);
            // One pointer serves the whole section, since each of these images is stored without
            // gaps between its rows.
            const float* from = section.ptr<float>(0);
            int32_t* to = whole.ptr<int32_t>(0);
            const size_t n = section.total();
            // The section converted and checked in one loop the compiler
            // vectorises; the offending value looked for only when it fails.
            bool allLabels = true;
            for (size_t i = 0; i < n; ++i) {
                const float v = from[i];
                // Tested before the cast because converting NaN or an out-of-range float to an
                // integer is undefined. A voxel of 2.5 passes here but becomes 2, and 2 != 2.5
                // then clears allLabels.
                const bool inRange = v >= 0.0f && v < 2147483648.0f;
                const int32_t l = inRange ? static_cast<int32_t>(v) : 0;
                allLabels &= inRange && static_cast<float>(l) == v;
                to[i] = l;
            }
            if (!allLabels)
                throw StackError(path, "not a labelled volume: a voxel holds " +
                                           Fixed(*std::find_if_not(from, from + n, isLabel)));
            labels.push_back(whole);
        }
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory for the labelled volume");
    }
    return labels;
}

// Adds to each problem which statistics file loses its intensity columns, then passes it on to the
// caller's warn.
std::vector<std::vector<cv::Mat>> ReadChannels(const TableSource& source, const std::vector<cv::Mat>& labels,
                                               const TableWarning& warn)
{
    return ReadInputChannels(source.InputPath, source.TimePoint, source.Variant == "batch", labels, source.LabelsPath,
                             [&](const std::string& problem) {
                                 warn(problem + "; the intensity columns of " + source.StatisticsPath +
                                      " are left empty");
                             });
}

// Takes the values by copy because it sorts them. An even count averages the middle two: 1, 2, 4,
// 8 gives (2 + 4) / 2 = 3; no values give 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The measures mark a missing value with -1, such as no neighbour or no hull, and that becomes an
// empty cell rather than a number.
std::string OrEmpty(double value)
{
    return value < 0.0 ? std::string() : Fixed(value);
}

// The cells carry no names, so their order here must match MeasurementColumns exactly; a measure
// added or moved in one place has to change in the other.
std::string CellsOf(const MeasuredNucleus& n, bool surfaces)
{
    const NucleusMeasures& m = n.Moments;
    std::string cells = Fixed(m.Centroid[0]);
    for (const double v : {m.Centroid[1], m.Centroid[2], m.CentroidUm[0], m.CentroidUm[1], m.CentroidUm[2]})
        cells += "," + Fixed(v);
    const std::array<double, 3>& axes = m.AxisLengthsUm;
    const std::string area = surfaces ? Fixed(n.Surface.AreaUm2) : std::string();
    const std::string sphericity = surfaces ? Fixed(n.Surface.Sphericity()) : std::string();
    cells += "," + area + "," + Fixed(m.EquivalentDiameterUm) + "," + sphericity;
    // A single voxel has axes of length 0, so its ratios are written as 0 instead of dividing by
    // zero.
    for (const double v :
         {axes[0], axes[1], axes[2], axes[0] > 0.0 ? axes[1] / axes[0] : 0.0, axes[0] > 0.0 ? axes[2] / axes[0] : 0.0})
        cells += "," + Fixed(v);
    cells += "," + (surfaces ? OrEmpty(n.Surface.Solidity()) : std::string());
    cells += "," + OrEmpty(m.NearestCentroidUm);
    cells += m.TouchesBorder ? ",1" : ",0";
    // Always two channels' worth of cells, so that every row has the same width; the three commas
    // stand for three empty cells of a channel that was not read.
    for (size_t c = 0; c < 2; ++c) {
        if (c < m.Channels.size()) {
            const IntensityStatistics& i = m.Channels[c];
            cells += "," + Fixed(i.Mean) + "," + Fixed(i.Sd) + "," + Fixed(i.Integrated);
        } else {
            cells += ",,,";
        }
    }
    return cells;
}

} // namespace

// Lets a StackError cost only the intensities: it goes to warn and an empty list is returned, even
// if the first channel had already been read. Other exceptions pass through. labels must not be
// empty, since its first section gives the size to compare.
std::vector<std::vector<cv::Mat>> ReadInputChannels(const std::string& inputPath, int timePoint, bool batchVariant,
                                                    const std::vector<cv::Mat>& labels, const std::string& labelsPath,
                                                    const TableWarning& warn)
{
    try {
        StackInfo info;
        ReadStackHeader(inputPath, info);
        // Has to come before the samples are read, because they are read according to info.
        if (batchVariant)
            ReadUnknownSamplesAs16Bit(info);
        if (info.Width != labels.front().cols || info.Height != labels.front().rows ||
            info.Depth != static_cast<int>(labels.size()))
            throw StackError(inputPath, "its sections differ in size from the labelled volume " + labelsPath);
        std::vector<std::vector<cv::Mat>> channels;
        // Channels are numbered from 1 here; those after the second are ignored.
        for (int c = 1; c <= std::min(info.ChannelCount, 2); ++c)
            channels.push_back(ReadStackSampleSections(info, inputPath, timePoint, c));
        return channels;
    } catch (const StackError& e) {
        warn(e.what());
        return {};
    }
}

std::string MeasurementCells(const MeasuredNucleus& nucleus, bool surfaces)
{
    return CellsOf(nucleus, surfaces);
}

std::vector<MeasuredNucleus> MeasureLabels(const std::vector<cv::Mat>& labels, VoxelSize spacing,
                                           const std::vector<std::vector<cv::Mat>>& channels, bool surfaces)
{
    std::vector<MeasuredNucleus> nuclei;
    // The list is completed before the parallel loop starts, so no thread can see it reallocate
    // while it holds a reference into it.
    for (NucleusMeasures& m : MeasureNuclei(labels, spacing, channels))
        nuclei.push_back({std::move(m), NucleusSurface()});
    if (!surfaces)
        return nuclei;
    // Each nucleus's mesh on its own, into its own slot: the same numbers
    // with any thread count.
    cv::parallel_for_(cv::Range(0, static_cast<int>(nuclei.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // The threads share only labels, which they read, and each index belongs to one range,
            // so no locking is needed.
            MeasuredNucleus& n = nuclei[static_cast<size_t>(i)];
            n.Surface = MeasureSurface(labels, n.Moments, spacing);
        }
    });
    return nuclei;
}

std::vector<cv::Mat> LabelSections(const LabelVolumeRef& volume)
{
    volume.Require("nucleus measurements");
    std::vector<cv::Mat> sections;
    for (int z = 0; z < volume.Depth; ++z) {
        // The view borrows the volume's memory and is cloned at once, so the returned sections
        // stay valid after the volume is gone.
        const cv::Mat view(volume.Height, volume.Width, CV_32SC1,
                           const_cast<int32_t*>(volume.Labels + volume.Index(z, 0, 0)));
        sections.push_back(view.clone());
    }
    return sections;
}

const std::vector<std::string>& MeasurementColumns()
{
    // In the order in which CellsOf writes its cells. The constructor of MeasureColumns takes the
    // width of an empty row from this list.
    static const std::vector<std::string> names{"true_centroid_x",
                                                "true_centroid_y",
                                                "true_centroid_z",
                                                "true_centroid_x_um",
                                                "true_centroid_y_um",
                                                "true_centroid_z_um",
                                                "surface_area_um2",
                                                "equivalent_diameter_um",
                                                "sphericity",
                                                "axis_major_um",
                                                "axis_middle_um",
                                                "axis_minor_um",
                                                "axis_ratio_middle_major",
                                                "axis_ratio_minor_major",
                                                "solidity",
                                                "nearest_centroid_distance_um",
                                                "touches_border",
                                                "ch1_mean",
                                                "ch1_sd",
                                                "ch1_integrated",
                                                "ch2_mean",
                                                "ch2_sd",
                                                "ch2_integrated"};
    return names;
}

// The nuclei must have been measured with surfaces: the mesh cells are always filled here, and a
// surface left at its defaults would appear as an area of 0.
void WriteNucleusMeasurementsCsv(std::ostream& out, const std::vector<MeasuredNucleus>& nuclei)
{
    out << "label";
    for (const std::string& name : MeasurementColumns())
        out << ',' << name;
    out << '\n';
    for (const MeasuredNucleus& n : nuclei)
        out << n.Moments.Label << ',' << CellsOf(n, true) << '\n';
}

std::vector<MeasuredNucleus> MeasureSource(const TableSource& source, const TableWarning& warn, bool surfaces)
{
    StackInfo info;
    const std::vector<cv::Mat> labels = ReadLabels(source.LabelsPath, info);
    VoxelSize spacing;
    // The record comes first, then the labelled file, then 1. XY and Z are decided separately, so
    // one may come from the record and the other from the file.
    spacing.XY = source.XYSpacing > 0.0 ? source.XYSpacing : (info.XYSpacing > 0.0 ? info.XYSpacing : 1.0);
    spacing.Z = source.ZSpacing > 0.0 ? source.ZSpacing : (info.ZSpacing > 0.0 ? info.ZSpacing : 1.0);
    // Read after the labels, whose size the input has to match.
    const std::vector<std::vector<cv::Mat>> channels = ReadChannels(source, labels, warn);
    try {
        return MeasureLabels(labels, spacing, channels, surfaces);
    } catch (const std::invalid_argument& e) {
        // Rethrown as a StackError so that the message names the file and callers have one type to
        // handle.
        throw StackError(source.LabelsPath, e.what());
    }
}

MeasureColumns::MeasureColumns(TableWarning warn, bool surfaces) : warn_(std::move(warn)), surfaces_(surfaces)
{
    // One comma fewer than there are columns: 23 names give 22 commas, which read as 23 empty
    // cells.
    empty_.assign(Names().size() - 1, ',');
}

std::vector<std::string> MeasureColumns::Names() const
{
    return MeasurementColumns();
}

void MeasureColumns::Begin(const TableSource& source)
{
    // Labels repeat from one time point to the next, so cells left over from the previous source
    // would be taken for this one's.
    cells_.clear();
    TimePointSummary summary;
    summary.Source = source;
    // A negative count from the source is taken as 0, as the cast would turn it into a huge
    // number. It stands only while nothing is measured; the measured count replaces it below.
    summary.Nuclei = static_cast<size_t>(std::max(source.Nuclei, 0));
    if (source.LabelsPath.empty()) {
        warn_(source.StatisticsPath + ": its run wrote no labelled volume (.ics or .tif); the measurement columns "
                                      "are left empty");
        summaries_.push_back(summary);
        return;
    }
    const std::vector<MeasuredNucleus> nuclei = MeasureSource(source, warn_, surfaces_);
    std::vector<double> volumes;
    double nearest = 0.0;
    for (const MeasuredNucleus& n : nuclei) {
        cells_[n.Moments.Label] = CellsOf(n, surfaces_);
        volumes.push_back(n.Moments.VolumeUm3);
        summary.TotalVolumeUm3 += n.Moments.VolumeUm3;
        // A lone nucleus adds -1 here, but the mean below is then set to -1 without using the sum.
        nearest += n.Moments.NearestCentroidUm;
    }
    summary.Measured = true;
    summary.Nuclei = nuclei.size();
    summary.MedianVolumeUm3 = Median(volumes);
    summary.MeanNearestUm = nuclei.size() > 1 ? nearest / static_cast<double>(nuclei.size()) : -1.0;
    // Added only once measuring has succeeded; if MeasureSource throws, this source gets no
    // summary.
    summaries_.push_back(summary);
}

std::string MeasureColumns::Cells(int label) const
{
    const auto found = cells_.find(label);
    // A label without measurements still gets a full-width row of empty cells, so the columns
    // after it stay aligned.
    return found == cells_.end() ? empty_ : found->second;
}

const std::vector<std::string>& SummaryTableColumns()
{
    static const std::vector<std::string> columns{
        "run_id",     "folder",           "input_file",          "stack",
        "time_point", "seed_method",      "nucleus_diameter_um", "nucleus_diameter_origin",
        "nuclei",     "total_volume_um3", "median_volume_um3",   "mean_nearest_centroid_distance_um"};
    return columns;
}

void WriteSummaryTable(std::ostream& out, const std::vector<TimePointSummary>& rows)
{
    const std::vector<std::string>& columns = SummaryTableColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        out << columns[i] << (i + 1 < columns.size() ? ',' : '\n');
    for (const TimePointSummary& r : rows) {
        const TableSource& s = r.Source;
        std::string folder =
            std::filesystem::absolute(std::filesystem::path(s.Record).parent_path()).lexically_normal().string();
        // Normalising can leave a trailing slash, as /a/b/. becomes /a/b/. It is removed, except
        // where the folder is the root itself.
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        out << CsvField(s.Run) << ',' << CsvField(folder) << ',' << CsvField(s.InputPath) << ',' << CsvField(s.Stack)
            << ',' << s.TimePoint << ',' << CsvField(s.SeedMethod) << ',' << CsvField(s.NucleusDiameter) << ','
            << CsvField(s.DiameterOrigin) << ',' << r.Nuclei << ',';
        // Both branches write three cells, the second one empty, so that an unmeasured time point
        // is not mistaken for one with zero volume.
        if (r.Measured)
            out << Fixed(r.TotalVolumeUm3) << ',' << Fixed(r.MedianVolumeUm3) << ',' << OrEmpty(r.MeanNearestUm);
        else
            out << ",,";
        out << '\n';
    }
}

} // namespace caryndel
