// The Python module: stacks read into numpy arrays, volumes segmented into
// label arrays, with the readers' intensity mapping and the engine the
// command-line segmenter runs, so that segment(read(f)) gives its labels.

#include "caryndel/MLSSegmenter.h"
#include "caryndel/MeasureTable.h"
#include "caryndel/PreviewPicture.h"
#include "caryndel/ResultSet.h"
#include "caryndel/ProgramVariant.h"
#include "caryndel/RunRecord.h"
#include "caryndel/RunStage.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace caryndel {
namespace {

using LabelArray = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// OpenCV's thread count is one setting for the whole process, and changing it
// while another call's loops run tears down the pool they run on. Calls that
// work without Python's lock therefore take a turn here: a call that asks for a
// count the running calls do not use waits until none runs, and OpenCV's own
// count comes back when the last one ends. Take a turn only without the lock.
class ThreadTurn {
public:
    // `wanted`: the count this call needs; none: any count in force will do.
    explicit ThreadTurn(std::optional<int> wanted)
    {
        // Blocks until this call may run. If calls are running with 4 threads, a call wanting 8
        // waits for all of them to end, while one that wants 4 or has no wish joins at once.
        State& s = Shared();
        std::unique_lock<std::mutex> lock(s.Mutex);
        s.Changed.wait(lock, [&] { return s.Running == 0 || !wanted || *wanted == s.Current; });
        // Reached with a different count only when Running is 0, because the wait lets such a call
        // through in no other case. That is what makes the change of OpenCV's pool permissible
        // here.
        if (wanted && *wanted != s.Current) {
            cv::setNumThreads(*wanted);
            s.Current = *wanted;
        }
        ++s.Running;
    }
    ~ThreadTurn()
    {
        State& s = Shared();
        const std::lock_guard<std::mutex> lock(s.Mutex);
        // The default returns only with the last running call; earlier it would change the pool
        // under the others.
        if (--s.Running == 0 && s.Current != s.Default) {
            cv::setNumThreads(s.Default);
            s.Current = s.Default;
        }
        // Waiters may want different counts, so all are woken and each tests its own condition
        // again.
        s.Changed.notify_all();
    }
    // Each object stands for one increment of Running; a copy would take it back twice.
    ThreadTurn(const ThreadTurn&) = delete;
    ThreadTurn& operator=(const ThreadTurn&) = delete;

private:
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        int Running = 0;
        // Read when the shared state is first used, so it is the count in force at that time.
        // Default must stay declared before Current, which is initialised from it.
        int Default = cv::getNumThreads();
        int Current = Default;
    };
    static State& Shared()
    {
        // A function-local static is built once even if several threads arrive together, and then
        // serves all turns in the process.
        static State state;
        return state;
    }
};

// Numbers as Python code has them: int and float, and numpy's scalars
// (numpy.int64 from an arange, numpy.float32 from an array), which are no
// int or float but are registered as numbers.Integral and numbers.Real.
// bool is an Integral too, and no count or size.
bool IsNumber(const py::handle& value, bool whole)
{
    if (py::isinstance<py::bool_>(value))
        return false;
    // Importing and asking Python for the type both need Python's lock, so this must be called
    // while it is held.
    const py::module_ numbers = py::module_::import("numbers");
    return py::isinstance(value, numbers.attr(whole ? "Integral" : "Real"));
}

// None becomes an empty optional, which ThreadTurn takes as "any count will do".
std::optional<int> ThreadsWanted(const py::object& threads)
{
    if (threads.is_none())
        return std::nullopt;
    if (!IsNumber(threads, true) || threads.cast<long long>() < 1)
        throw py::value_error("threads: give a positive whole number or None");
    // The cap is applied as long long before narrowing, so a huge number cannot overflow int:
    // 5000000000 becomes 1024.
    return static_cast<int>(std::min<long long>(threads.cast<long long>(), 1024));
}

// The numpy type of a sample type and back.
py::dtype DtypeOf(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
        return py::dtype::of<uint8_t>();
    case SampleType::Int8:
        return py::dtype::of<int8_t>();
    case SampleType::UInt16:
        return py::dtype::of<uint16_t>();
    case SampleType::Int16:
        return py::dtype::of<int16_t>();
    case SampleType::Float32:
        return py::dtype::of<float>();
    case SampleType::Unsupported:
        break;
    }
    // Reached for Unsupported, which has no numpy counterpart.
    throw py::value_error("unsupported sample type");
}

// The array in the machine's byte order: big-endian samples (from a file
// read with numpy's '>u2', say) are the same numbers in another order.
py::array InNativeOrder(const py::array& volume)
{
    // An array already in native order is returned as it is; only the other order costs a
    // converted copy.
    if (volume.dtype().attr("isnative").cast<bool>())
        return volume;
    return volume.attr("astype")(volume.dtype().attr("newbyteorder")("="));
}

// what: the argument and what is done with it ("volume", "segmented").
SampleType SampleTypeOf(const py::array& volume, const char* what = "volume", const char* done = "segmented")
{
    const py::dtype type = volume.dtype();
    // The types compared with are in native order, so a big-endian array would match none of them;
    // callers pass it through InNativeOrder first.
    for (const SampleType t :
         {SampleType::UInt8, SampleType::UInt16, SampleType::Float32, SampleType::Int8, SampleType::Int16})
        if (type.is(DtypeOf(t)) || type.equal(DtypeOf(t)))
            return t;
    throw py::value_error(std::string(what) + ": samples of type " + type.attr("name").cast<std::string>() +
                          " cannot be " + done + " (use uint8, uint16 or float32; int8 and int16 also do)");
}

// A numpy array of shape (z, y, x) that owns data.
template <typename Vector> py::array ArrayOwning(Vector&& data, const py::dtype& type, int depth, int height, int width)
{
    // The vector moves to the heap and the capsule deletes it when the last array that refers to
    // it goes. Passing the capsule as the array's base also makes numpy use the samples in place
    // without copying. Callers must hand over the vector with std::move to avoid a copy here.
    auto* owned = new std::decay_t<Vector>(std::forward<Vector>(data));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::decay_t<Vector>*>(p); });
    const std::vector<py::ssize_t> shape{depth, height, width};
    return py::array(type, shape, {}, owned->data(), owner);
}

py::dict Metadata(const std::string& path, const StackInfo& info)
{
    py::dict m;
    m["path"] = path;
    m["format"] = info.FormatText;
    m["width"] = info.Width;
    m["height"] = info.Height;
    m["depth"] = info.Depth;
    m["time_points"] = info.TimePoints;
    m["channels"] = info.ChannelCount;
    m["time_step"] = info.TimeStep;
    m["sample_type"] = info.SampleTypeName;
    // (z, y, x), as numpy indexes the volume.
    m["spacing"] = py::make_tuple(info.ZSpacing, info.XYSpacing, info.XYSpacing);
    // Two entries, z then xy, since both in-plane axes share one size, whereas "spacing" has
    // three.
    m["spacing_origin"] =
        py::make_tuple(info.ZSpacingAssumed ? "assumed" : "stack", info.XYSpacingAssumed ? "assumed" : "stack");
    return m;
}

py::tuple Read(const std::string& path, int timePoint, int channel)
{
    StackInfo info;
    std::vector<uint8_t> raw;
    {
        // No Python object may be touched in this block. The order of the two guards matters: the
        // turn is waited for after Python's lock is released, and given up before the lock is
        // taken again, so a waiting call does not hold up the Python threads whose calls it waits
        // for.
        py::gil_scoped_release unlocked;
        const ThreadTurn turn(std::nullopt);
        ReadStackHeader(path, info);
        CheckTimePointsReadable(path, info, channel);
        // Time points count from 1. The header must be read first, as it supplies the upper limit.
        if (timePoint < 1 || timePoint > info.TimePoints)
            throw std::invalid_argument(path + ": time point " + std::to_string(timePoint) +
                                        " does not exist (the file has " + std::to_string(info.TimePoints) + ")");
        raw = ReadStackSamples(info, path, timePoint, channel);
    }
    py::array volume = ArrayOwning(std::move(raw), DtypeOf(info.Samples), info.Depth, info.Height, info.Width);
    return py::make_tuple(volume, Metadata(path, info));
}

// Voxel sizes from (z, y, x) or (z, xy), in um.
void SetSpacing(const py::object& spacing, SegmentationParameters& p)
{
    // Both (2.0, 0.5, 0.5) and (2.0, 0.5) end as ZSpacing 2.0 and XYSpacing 0.5. p is changed only
    // after every check has passed.
    std::vector<double> values;
    try {
        values = spacing.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        throw py::value_error("spacing: give (z, y, x) or (z, xy) in um");
    }
    if (values.size() != 2 && values.size() != 3)
        throw py::value_error("spacing: give (z, y, x) or (z, xy) in um, not " + std::to_string(values.size()) +
                              " values");
    for (const double v : values)
        if (!std::isfinite(v) || v <= 0.0)
            throw py::value_error("spacing: every voxel size must be a positive number of um, not " +
                                  std::string(py::str(py::float_(v))));
    // The comparison is exact, so y and x that differ merely by rounding are refused too.
    if (values.size() == 3 && values[1] != values[2])
        throw py::value_error("spacing: y and x differ (" + std::string(py::str(py::float_(values[1]))) + " and " +
                              std::string(py::str(py::float_(values[2]))) +
                              " um); the engine takes one voxel size in x and y");
    p.ZSpacing = values[0];
    p.XYSpacing = values[1];
}

// The lookup finds every field, including the voxel sizes, Seeds and NucleusDiameter. The list in
// the error leaves those out, because ParametersOf refuses them as keywords and takes them through
// arguments of their own.
const ParameterField& FieldNamed(const std::string& key)
{
    for (const ParameterField& f : ParameterFields())
        if (key == f.Key)
            return f;
    std::string known;
    for (const ParameterField& f : ParameterFields())
        if (!f.IsVoxelSize() && std::string(f.Key) != "Seeds" && std::string(f.Key) != "NucleusDiameter")
            known += (known.empty() ? "" : ", ") + std::string(f.Key);
    throw py::value_error("unknown parameter " + key + " (parameters: " + known + ")");
}

void SetNumber(SegmentationParameters& p, const ParameterField& f, const py::handle& value)
{
    const std::string key = f.Key;
    if (!IsNumber(value, false))
        throw py::value_error(key + ": give a number, not " + std::string(py::repr(value)));
    const double v = value.cast<double>();
    // NaN and infinity need the isfinite test: NaN compares false with both limits and would slip
    // through the range check alone.
    if (!std::isfinite(v) || v < f.Min || v > f.Max)
        throw py::value_error(key + ": " + std::string(py::str(value)) + " is outside " +
                              std::string(py::str(py::float_(f.Min))) + " to " +
                              std::string(py::str(py::float_(f.Max))));
    // The field holds a pointer to the member it describes, and the type of that pointer decides
    // the conversion. For an int member 2.0 is accepted and 2.5 refused, so no fraction is dropped
    // silently.
    if (auto* d = std::get_if<double SegmentationParameters::*>(&f.Member)) {
        p.*(*d) = v;
    } else if (auto* i = std::get_if<int SegmentationParameters::*>(&f.Member)) {
        if (v != std::floor(v))
            throw py::value_error(key + ": give a whole number, not " + std::string(py::str(value)));
        p.*(*i) = static_cast<int>(v);
    }
}

// The parameters as caryndel-segment makes them from its options: the
// defaults, the seed method and diameter, the region-growing shift of shape
// seeds unless given, then each named parameter.
SegmentationParameters ParametersOf(const py::object& spacing, const std::string& seeds,
                                    const py::object& nucleusDiameter, const py::kwargs& parameters)
{
    SegmentationParameters p;
    SetSpacing(spacing, p);
    if (seeds != "shape" && seeds != "erosion")
        throw py::value_error("seeds: \"" + seeds + "\" (use \"shape\" or \"erosion\")");
    p.Seeds = seeds == "shape" ? SeedMethod::Shape : SeedMethod::Erosion;
    if (py::isinstance<py::str>(nucleusDiameter)) {
        if (nucleusDiameter.cast<std::string>() != "auto")
            throw py::value_error("nucleus_diameter: give a number of um or \"auto\"");
        p.NucleusDiameter = AutoNucleusDiameter;
    } else {
        // A numeric diameter passes through the same type and range checks as any named parameter.
        SetNumber(p, FieldNamed("NucleusDiameter"), nucleusDiameter);
    }
    // Only an absent keyword gets the shape seeds' own shift; a DeltakRG given by the caller stays
    // in force even if it equals the general default.
    if (p.Seeds == SeedMethod::Shape && !parameters.contains("DeltakRG"))
        p.DeltakRG = ShapeSeedsDeltakRG;
    for (const auto& [name, value] : parameters) {
        const std::string key = py::str(name);
        const ParameterField& f = FieldNamed(key);
        if (f.IsVoxelSize())
            throw py::value_error(key + ": give voxel sizes as spacing");
        if (key == "Seeds" || key == "NucleusDiameter")
            throw py::value_error(key + ": give it as " + (key == "Seeds" ? "seeds" : "nucleus_diameter"));
        SetNumber(p, f, value);
    }
    return p;
}

// The volume's samples, C order, as the readers give them.
std::vector<uint8_t> SamplesOf(const py::array& given, SampleType& type)
{
    const py::array volume = InNativeOrder(given);
    if (volume.ndim() == 2)
        throw py::value_error("volume: give a 3-D array (z, y, x), not 2-D; a single section is "
                              "volume[numpy.newaxis], with its thickness as the z spacing");
    if (volume.ndim() != 3)
        throw py::value_error("volume: give a 3-D array (z, y, x), not " + std::to_string(volume.ndim()) + "-D");
    // Later code leans on these limits: the sides fit in an int, and at least one voxel exists
    // when LabelVolumeOf looks for the highest label.
    for (int axis = 0; axis < 3; ++axis)
        if (volume.shape(axis) < 1 || volume.shape(axis) > 1000000)
            throw py::value_error("volume: every side must hold 1 to 1000000 voxels");
    type = SampleTypeOf(volume);
    // Slices with steps and transposed arrays are not contiguous and get a C-order copy here; a
    // contiguous array is taken as it is.
    const py::array contiguous = py::array::ensure(volume, py::array::c_style);
    std::vector<uint8_t> raw(static_cast<size_t>(contiguous.nbytes()));
    // The samples are copied into a buffer of their own, so the work done later without Python's
    // lock does not read memory that Python code could change meanwhile.
    std::memcpy(raw.data(), contiguous.data(), raw.size());
    return raw;
}

py::object Segment(const py::array& volume, const py::object& spacing, const std::string& seeds,
                   const py::object& nucleusDiameter, const py::object& threads, bool returnDiameter,
                   const py::kwargs& parameters)
{
    const SegmentationParameters p = ParametersOf(spacing, seeds, nucleusDiameter, parameters);
    SampleType type = SampleType::Unsupported;
    std::vector<uint8_t> raw = SamplesOf(volume, type);
    // shape() may be indexed up to 2 because SamplesOf has already refused anything but three
    // dimensions.
    const int depth = static_cast<int>(volume.shape(0));
    const int height = static_cast<int>(volume.shape(1));
    const int width = static_cast<int>(volume.shape(2));
    // Read here because it inspects a Python object, which is not allowed once the lock is
    // released.
    const std::optional<int> wanted = ThreadsWanted(threads);

    std::vector<int32_t> labels;
    double diameter = p.NucleusDiameter;
    {
        py::gil_scoped_release unlocked;
        const ThreadTurn turn(wanted);
        MLSSegmenter engine(height, width, 1, depth, p, ProgramVariant::Interactive);
        // pybind11 turns std::bad_alloc into Python's MemoryError.
        if (!engine.Initialize())
            throw std::bad_alloc();
        StretchSamples(raw, type, width, height, depth, engine.Slices);
        // Swapping with an empty vector frees the raw samples at once, so they do not take up
        // memory beside the engine's slices during the stages; clear() would keep the allocation.
        std::vector<uint8_t>().swap(raw);
        RunEngineStages(engine, {});
        // The labels are moved out, since the engine is destroyed at the end of this block.
        labels = std::move(engine.LabelVolume);
        if (p.NucleusDiameter == AutoNucleusDiameter)
            diameter = engine.EstimatedNucleusDiameter;
        // Background (below 1) is 0, as in the labelled TIFF.
        for (int32_t& l : labels)
            l = std::max(l, 0);
    }
    py::array result = ArrayOwning(std::move(labels), py::dtype::of<int32_t>(), depth, height, width);
    if (!returnDiameter)
        return std::move(result);
    // Erosion seeds use no diameter; an estimate of 0: none was made (no objects).
    const py::object used =
        p.Seeds == SeedMethod::Shape && diameter > 0.0 ? py::object(py::float_(diameter)) : py::object(py::none());
    return py::make_tuple(result, used);
}

// The labels as the writers view them, checked against the volume's shape.
LabelVolumeRef LabelVolumeOf(const LabelArray& labels, const py::array& volume)
{
    // volume must have been through SamplesOf before this, which guarantees its three axes and at
    // least one voxel; max_element below is dereferenced without a test for an empty array.
    if (labels.ndim() != 3 || labels.shape(0) != volume.shape(0) || labels.shape(1) != volume.shape(1) ||
        labels.shape(2) != volume.shape(2))
        throw py::value_error("labels: give an array of the volume's shape (z, y, x)");
    const int32_t* l = labels.data();
    // The last argument is one more than the highest label: labels up to 57 give 58, and a volume
    // with background only gives 1, even if its background is negative.
    const int32_t top = *std::max_element(l, l + labels.size());
    return LabelVolumeRef(l, static_cast<int>(labels.shape(2)), static_cast<int>(labels.shape(1)),
                          static_cast<int>(labels.shape(0)), std::max(top, 0) + 1);
}

OutputFiles FilesNamed(const std::vector<std::string>& kinds, bool preview)
{
    // Every kind starts switched off except the preview, which has its own argument;
    // ChooseFileKind then switches on each one named and returns false for a name it does not
    // know.
    OutputFiles files{false, false, false, false, false, false, preview};
    for (const std::string& k : kinds)
        if (!ChooseFileKind(files, k))
            throw py::value_error("write: unknown file kind \"" + k + "\" (use csv, mip, ics, roi, sgpj or tif)");
    if (files.Project && !(files.ObjectStatistics && files.RoiContours))
        throw py::value_error("write: sgpj names the csv and roi files, so it needs both");
    return files;
}

py::list WriteResults(const LabelArray& labels, const py::array& volume, const py::object& spacing,
                      const std::string& outDir, const std::string& baseName, int timePoint,
                      const std::vector<std::string>& write, bool preview, const std::string& sourceFile,
                      const std::string& seeds, const py::object& nucleusDiameter, const py::object& estimatedDiameter,
                      const py::kwargs& parameters)
{
    ResultSet set;
    set.Parameters = ParametersOf(spacing, seeds, nucleusDiameter, parameters);
    // An estimate counts only while the diameter is "auto". It passes the usual range check,
    // replaces the auto value and is flagged as estimated; beside a number given by the caller it
    // is ignored.
    if (set.Parameters.NucleusDiameter == AutoNucleusDiameter && !estimatedDiameter.is_none()) {
        SetNumber(set.Parameters, FieldNamed("NucleusDiameter"), estimatedDiameter);
        set.NucleusDiameterEstimated = true;
    }
    const OutputFiles files = FilesNamed(write, preview);
    if (timePoint < 1)
        throw py::value_error("time_point: give a number from 1");
    // The name is joined to the folder with "/" below, so a slash in it would lead into another
    // folder.
    if (baseName.empty() || baseName.find('/') != std::string::npos)
        throw py::value_error("base_name: give a file name start without a folder");
    SampleType type = SampleType::Unsupported;
    std::vector<uint8_t> raw = SamplesOf(volume, type);
    const LabelVolumeRef volumeLabels = LabelVolumeOf(labels, volume);
    const int depth = volumeLabels.Depth;
    const int height = volumeLabels.Height;
    const int width = volumeLabels.Width;
    WriteReport report;
    {
        py::gil_scoped_release unlocked;
        const ThreadTurn turn(std::nullopt);
        // set keeps a pointer to these sections, which end with the block, so the writing has to
        // happen inside it.
        SliceStack sections;
        const ChannelRange range = StretchSamples(raw, type, width, height, depth, sections);
        std::vector<uint8_t>().swap(raw);
        set.Volume = volumeLabels;
        set.Intensities = &sections;
        set.Min = range.IntensityMin;
        set.Max = range.IntensityMax;
        set.SourceFile = sourceFile;
        set.TimePoint = timePoint;
        report =
            WriteResultSet(set, OutputFileNames((outDir.empty() ? "." : outDir) + "/" + baseName, timePoint), files);
    }
    // All failures are gathered into one error, joined by "; ". A single one makes the whole call
    // raise, even when other files were written.
    if (!report.Errors.empty()) {
        std::string text;
        for (const FileError& e : report.Errors)
            text += (text.empty() ? "" : "; ") + e.Text();
        throw StackError(outDir.empty() ? "." : outDir, "result files not written: " + text);
    }
    // The Python list is built only here, after the block, because that needs Python's lock again.
    py::list written;
    for (const std::string& path : report.Written)
        written.append(path);
    return written;
}

py::array Preview(const py::array& volume, const LabelArray& labels, const std::string& caption)
{
    SampleType type = SampleType::Unsupported;
    const std::vector<uint8_t> raw = SamplesOf(volume, type);
    const LabelVolumeRef volumeLabels = LabelVolumeOf(labels, volume);
    const int depth = volumeLabels.Depth;
    const int height = volumeLabels.Height;
    const int width = volumeLabels.Width;
    cv::Mat rgb;
    {
        py::gil_scoped_release unlocked;
        const ThreadTurn turn(std::nullopt);
        SliceStack sections;
        const ChannelRange range = StretchSamples(raw, type, width, height, depth, sections);
        PreviewInput in;
        in.Volume = volumeLabels;
        in.Sections = &sections;
        in.Min = range.IntensityMin;
        in.Max = range.IntensityMax;
        in.Caption = caption;
        // OpenCV pictures hold blue first; the channels are swapped so that the array is RGB.
        cv::cvtColor(DrawPreviewPicture(in), rgb, cv::COLOR_BGR2RGB);
    }
    py::array_t<uint8_t> picture({rgb.rows, rgb.cols, 3});
    // Copied row by row because the rows of a cv::Mat may be padded, while those of the numpy
    // array are packed.
    for (int y = 0; y < rgb.rows; ++y)
        std::memcpy(picture.mutable_data(y), rgb.ptr(y), static_cast<size_t>(rgb.cols) * 3);
    return std::move(picture);
}

// The volume's planes as sections of its own type, for the measurements.
std::vector<cv::Mat> SectionsOf(const py::array& volume, int cvType, const char* what)
{
    // cvType must have the same bytes per voxel as the array, since whole planes are copied below
    // without conversion.
    const py::array contiguous = py::array::ensure(volume, py::array::c_style);
    std::vector<cv::Mat> sections;
    const size_t plane =
        static_cast<size_t>(volume.shape(1) * volume.shape(2)) * static_cast<size_t>(volume.itemsize());
    const auto* bytes = static_cast<const uint8_t*>(contiguous.data());
    // For planes of 4 by 5 uint16 voxels plane is 40 bytes, so section 2 starts at byte 80. A new
    // Mat is made in each pass because copies of a Mat share their pixels; one reused Mat would
    // leave every section showing the last plane.
    for (py::ssize_t z = 0; z < volume.shape(0); ++z) {
        cv::Mat section(static_cast<int>(volume.shape(1)), static_cast<int>(volume.shape(2)), cvType);
        std::memcpy(section.data, bytes + static_cast<size_t>(z) * plane, plane);
        sections.push_back(section);
    }
    if (sections.empty())
        throw py::value_error(std::string(what) + ": no sections");
    return sections;
}

py::dict Measure(const LabelArray& labels, const py::list& intensities, const py::object& spacing, bool surfaces)
{
    if (labels.ndim() != 3)
        throw py::value_error("labels: give a 3-D array (z, y, x), not " + std::to_string(labels.ndim()) + "-D");
    SegmentationParameters p;
    SetSpacing(spacing, p);
    const std::vector<cv::Mat> labelSections = SectionsOf(labels, CV_32SC1, "labels");
    std::vector<std::vector<cv::Mat>> channels;
    // Anything numpy can convert is accepted, nested lists included. A failed conversion leaves an
    // empty handle, which has to be tested before the byte order or shape is asked for.
    for (const py::handle& item : intensities) {
        py::array channel = py::array::ensure(item);
        if (channel)
            channel = InNativeOrder(channel);
        if (!channel || channel.ndim() != 3 || channel.shape(0) != labels.shape(0) ||
            channel.shape(1) != labels.shape(1) || channel.shape(2) != labels.shape(2))
            throw py::value_error("intensity: give arrays of the labels' shape (z, y, x)");
        // SectionsOf takes the array after the change of byte order, so the type found by
        // SampleTypeOf and the copied bytes agree.
        channels.push_back(
            SectionsOf(channel, SampleMatType(SampleTypeOf(channel, "intensity", "measured")), "intensity"));
    }
    if (channels.size() > 2)
        throw py::value_error("intensity: at most two channels");
    std::vector<MeasuredNucleus> nuclei;
    {
        py::gil_scoped_release unlocked;
        const ThreadTurn turn(std::nullopt);
        nuclei = MeasureLabels(labelSections, VoxelSize{p.XYSpacing, p.ZSpacing}, channels, surfaces);
    }
    const size_t n = nuclei.size();
    py::dict columns;
    // Every column is made, empty when there is no nucleus (decltype does
    // not call front()).
    const auto column = [&](const char* name, auto value) {
        using T = decltype(value(nuclei.front()));
        // The element type follows from what the lambda returns, which is why label and voxels are
        // cast to fixed widths. The order of the column calls is the order of the keys in the
        // dict.
        py::array_t<T> values(static_cast<py::ssize_t>(n));
        for (size_t i = 0; i < n; ++i)
            values.mutable_at(static_cast<py::ssize_t>(i)) = value(nuclei[i]);
        columns[name] = values;
    };
    const double nan = std::nan("");
    column("label", [](const MeasuredNucleus& m) { return static_cast<int32_t>(m.Moments.Label); });
    column("voxels", [](const MeasuredNucleus& m) { return static_cast<int64_t>(m.Moments.Voxels); });
    const char* axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        // The joined name is a temporary that lives until the call returns; column uses it only
        // within that time.
        column((std::string("true_centroid_") + axes[a]).c_str(),
               [a](const MeasuredNucleus& m) { return m.Moments.Centroid[a]; });
        column((std::string("true_centroid_") + axes[a] + "_um").c_str(),
               [a](const MeasuredNucleus& m) { return m.Moments.CentroidUm[a]; });
    }
    column("volume_um3", [](const MeasuredNucleus& m) { return m.Moments.VolumeUm3; });
    column("equivalent_diameter_um", [](const MeasuredNucleus& m) { return m.Moments.EquivalentDiameterUm; });
    // Without surfaces these columns are absent from the result, not filled with NaN.
    if (surfaces) {
        column("surface_area_um2", [](const MeasuredNucleus& m) { return m.Surface.AreaUm2; });
        column("sphericity", [](const MeasuredNucleus& m) { return m.Surface.Sphericity(); });
        // A negative solidity marks a value that is not available and becomes NaN, so it cannot
        // pass for a measurement.
        column("solidity", [nan](const MeasuredNucleus& m) {
            const double s = m.Surface.Solidity();
            return s < 0.0 ? nan : s;
        });
    }
    const char* axisNames[3] = {"axis_major_um", "axis_middle_um", "axis_minor_um"};
    for (int a = 0; a < 3; ++a)
        column(axisNames[a], [a](const MeasuredNucleus& m) { return m.Moments.AxisLengthsUm[a]; });
    // Index 0 is the major axis. Lengths of 10, 8 and 5 um give ratios of 0.8 and 0.5 here and in
    // the next column; a major axis of zero gives NaN without dividing.
    column("axis_ratio_middle_major", [nan](const MeasuredNucleus& m) {
        return m.Moments.AxisLengthsUm[0] > 0.0 ? m.Moments.AxisLengthsUm[1] / m.Moments.AxisLengthsUm[0] : nan;
    });
    column("axis_ratio_minor_major", [nan](const MeasuredNucleus& m) {
        return m.Moments.AxisLengthsUm[0] > 0.0 ? m.Moments.AxisLengthsUm[2] / m.Moments.AxisLengthsUm[0] : nan;
    });
    column("nearest_centroid_distance_um", [nan](const MeasuredNucleus& m) {
        return m.Moments.NearestCentroidUm < 0.0 ? nan : m.Moments.NearestCentroidUm;
    });
    column("touches_border", [](const MeasuredNucleus& m) { return m.Moments.TouchesBorder; });
    // Names count channels from 1 and the data from 0, so the first array given becomes
    // "ch1_mean", "ch1_sd" and "ch1_integrated".
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::string prefix = "ch" + std::to_string(c + 1) + "_";
        column((prefix + "mean").c_str(), [c](const MeasuredNucleus& m) { return m.Moments.Channels[c].Mean; });
        column((prefix + "sd").c_str(), [c](const MeasuredNucleus& m) { return m.Moments.Channels[c].Sd; });
        column((prefix + "integrated").c_str(),
               [c](const MeasuredNucleus& m) { return m.Moments.Channels[c].Integrated; });
    }
    return columns;
}

} // namespace
} // namespace caryndel

PYBIND11_MODULE(_caryndel, m)
{
    using namespace caryndel;
    m.doc() = "Caryndel's engine and readers for numpy arrays (see the caryndel package).";
    // Exceptions that match neither handler leave the lambda, and pybind11 then offers them to its
    // other translators, which know std::bad_alloc and its own value_error.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const StackError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    m.def("read", &Read, py::arg("path"), py::arg("time_point") = 1, py::arg("channel") = 1);
    // Arguments after kw_only must be given by name, and names not listed here are collected in
    // parameters. A misspelt option such as thread=4 is thus reported by FieldNamed as an unknown
    // parameter.
    m.def("segment", &Segment, py::arg("volume"), py::arg("spacing"), py::kw_only(), py::arg("seeds") = "shape",
          py::arg("nucleus_diameter") = "auto", py::arg("threads") = py::none(), py::arg("return_diameter") = false);
    // The default kinds include csv and roi along with sgpj, as FilesNamed requires. The seed and
    // diameter defaults equal those of segment, so results of a plain call are recorded with the
    // settings that made them.
    m.def("write_results", &WriteResults, py::arg("labels"), py::arg("volume"), py::arg("spacing"), py::arg("out_dir"),
          py::arg("base_name"), py::kw_only(), py::arg("time_point") = 1,
          py::arg("write") = std::vector<std::string>{"csv", "mip", "ics", "roi", "sgpj"}, py::arg("preview") = false,
          py::arg("source_file") = "", py::arg("seeds") = "shape", py::arg("nucleus_diameter") = "auto",
          py::arg("estimated_diameter") = py::none());
    m.def("measure", &Measure, py::arg("labels"), py::arg("intensities"), py::arg("spacing"),
          py::arg("surfaces") = true);
    m.def("preview", &Preview, py::arg("volume"), py::arg("labels"), py::arg("caption") = "");
    m.attr("__version__") = ProgramBuildInfo().Version;
}
