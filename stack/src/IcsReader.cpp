#include "caryndel/IcsReader.h"
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"

#include "Samples.h"

#include <libics.h>
#include <libics_ll.h>
#include <opencv2/core/utility.hpp>

#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace caryndel {
namespace {

struct IcsCloser {
    void operator()(ICS* ics) const { IcsClose(ics); }
};
using IcsHandle = std::unique_ptr<ICS, IcsCloser>;

std::string IcsText(Ics_Error error)
{
    return IcsGetErrorText(error);
}

bool SameWord(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The fields of one header line, as libics splits them (at its field
// separator, runs of it counting as one, case ignored later); a field only
// needs to be long enough to tell keywords and numbers apart.
struct HeaderLine {
    std::vector<std::string> Fields;
    bool Begun = false;
};

// libics 1.6 dereferences a missing keyword after "sensor s_params" or
// "sensor s_states", and writes past its channel arrays for a sensor channel
// count over ICS_MAX_LAMBDA that it only refuses up to a few thousand. Such
// lines are refused here, before libics reads the header. Line ends are
// taken at the header's own separator and at newlines, fields also end at
// carriage returns and newlines, so that a line libics reads is never taken
// as longer than it is.
//
// The missing keyword crashes libics after "layout", "representation",
// "parameter" and "source" as well (found by fuzzing), so it is refused
// after any first keyword.
void CheckLine(const std::string& path, const std::vector<std::string>& f, size_t number)
{
    if (f.size() < 2)
        return;
    // libics takes the byte order's values as indices into a sample: a
    // value out of range (found by fuzzing) makes it read far outside its
    // buffer. They must be 1 ... n for n values, n at most 16 bytes.
    if (SameWord(f[0], "representation") && SameWord(f[1], "byte_order")) {
        const size_t n = f.size() - 2;
        for (size_t i = 2; i < f.size(); ++i) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(f[i].c_str(), &end, 10);
            if (n > 16 || errno != 0 || end == f[i].c_str() || value < 1 || value > static_cast<long>(n))
                throw StackError(path, "header line " + std::to_string(number) + ": byte order value \"" + f[i] +
                                           "\" is not one of 1 ... " + std::to_string(std::min<size_t>(n, 16)));
        }
        return;
    }
    const bool parameters = SameWord(f[1], "s_params");
    if (!parameters && !SameWord(f[1], "s_states"))
        return;
    const std::string where = "header line " + std::to_string(number) + ": ";
    if (f.size() < 3)
        throw StackError(path, where + "\"" + f[0] + " " + f[1] + "\" without a parameter name");
    if (!SameWord(f[0], "sensor"))
        return;
    if (parameters && SameWord(f[2], "Channels") && f.size() > 3) {
        errno = 0;
        const long channels = std::strtol(f[3].c_str(), nullptr, 10);
        if (errno == ERANGE || static_cast<int>(channels) != channels || channels > ICS_MAX_LAMBDA)
            throw StackError(path,
                             where + "sensor channel count \"" + f[3] + "\" is over " + std::to_string(ICS_MAX_LAMBDA));
    }
}

void CheckHeaderText(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return; // libics reports it
    const int fieldSeparator = std::fgetc(file);
    const int lineSeparator = std::fgetc(file);
    if (fieldSeparator == EOF || lineSeparator == EOF) {
        std::fclose(file);
        return;
    }
    constexpr size_t fieldKept = ICS_LINE_LENGTH;
    constexpr size_t fieldsKept = 20; // byte_order: keyword, keyword, up to 16 values and one more
    std::vector<std::string> fields;
    bool inField = false;
    bool keeping = false;
    size_t number = 2; // line 1 is the two separators

    const auto endLine = [&] {
        if (!fields.empty() && SameWord(fields[0], "end"))
            return true;
        CheckLine(path, fields, number);
        fields.clear();
        inField = false;
        ++number;
        return false;
    };
    try {
        int c = EOF;
        while ((c = std::fgetc(file)) != EOF) {
            if (c == lineSeparator || c == '\n') {
                if (endLine())
                    break;
            } else if (c == fieldSeparator || c == '\r') {
                inField = false;
            } else if (c == '\0') {
                // libics reads lines as C strings: the rest of the line
                // would be invisible to it, and to this check.
                throw StackError(path, "header line " + std::to_string(number) + " holds a zero byte");
            } else if (!inField) {
                inField = true;
                keeping = fields.size() < fieldsKept;
                if (keeping)
                    fields.emplace_back(1, static_cast<char>(c));
            } else if (keeping && fields.back().size() < fieldKept) {
                fields.back() += static_cast<char>(c);
            }
        }
        if (c == EOF)
            endLine();
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

IcsHandle OpenForReading(const std::string& path)
{
    CheckHeaderText(path);
    ICS* raw = nullptr;
    const Ics_Error error = IcsOpen(&raw, path.c_str(), "r");
    if (error != IcsErr_Ok) {
        if (raw != nullptr)
            IcsClose(raw);
        throw StackError(path, "cannot open ICS file: " + IcsText(error));
    }
    return IcsHandle(raw);
}

// Sizes must be positive and fit the int fields; one time point of one
// channel, as raw samples plus the 8-bit copy, must fit this machine's memory.
void CheckSizes(const std::string& path, const ICS& ics, const StackInfo& info)
{
    for (int i = 0; i < ics.dimensions; ++i) {
        if (ics.dim[i].size == 0)
            throw StackError(path, "dimension \"" + std::string(ics.dim[i].order) + "\" has size 0");
    }
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
    uint64_t voxels = 1;
    for (int i = 0; i < ics.dimensions; ++i) {
        if (ics.dim[i].size > limit || __builtin_mul_overflow(voxels, static_cast<uint64_t>(ics.dim[i].size), &voxels))
            throw StackError(path, "the image sizes overflow");
    }
    samples::CheckTimePointFits(path, info.Width, info.Height, info.Depth, info.BytesPerSample);
}

// The bytes of one sample of type (1 for a type libics does not know).
uint64_t ElementBytes(Ics_DataType type)
{
    switch (type) {
    case Ics_uint16:
    case Ics_sint16:
        return 2;
    case Ics_uint32:
    case Ics_sint32:
    case Ics_real32:
        return 4;
    case Ics_uint64:
    case Ics_sint64:
    case Ics_real64:
    case Ics_complex32:
        return 8;
    case Ics_complex64:
        return 16;
    default:
        return 1;
    }
}

// Uncompressed samples are checked against the data file's size before
// anything is allocated for them: the file must hold the first time point
// whole and reach into the last one (a short last time point fails when it
// is read, the ones before it can still be read). Compressed samples cannot
// be more than the method's largest ratio allows: deflate makes at most
// 258 bytes of 2 bits (1032:1), 16-bit LZW at most 65280 of 16 bits.
// Samples of a type this reader does not convert are checked all the same,
// by their own width: the programs allocate a time point before its read
// refuses the type.
void CheckDataSize(const std::string& path, const ICS& ics, StackInfo& info)
{
    std::string dataPath;
    uint64_t offset = 0;
    Ics_Compression compression = ics.compression;
    if (ics.version >= 2) {
        dataPath = ics.srcFile[0] != '\0' ? std::string(ics.srcFile) : path;
        offset = ics.srcOffset;
    } else {
        char name[ICS_MAXPATHLEN];
        IcsGetIdsName(name, path.c_str());
        dataPath = name;
        std::error_code ec;
        for (const char* suffix : {".gz", ".Z"}) {
            // libics reads such a file whatever the header says.
            if (!std::filesystem::exists(dataPath, ec) && std::filesystem::exists(name + std::string(suffix), ec)) {
                dataPath = name + std::string(suffix);
                compression = suffix[1] == 'Z' ? IcsCompr_compress : IcsCompr_gzip;
            }
        }
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(dataPath, ec);
    if (ec)
        return; // libics names the missing file when it is read
    const uint64_t available = size > offset ? size - offset : 0;
    const uint64_t sampleBytes = info.Samples != SampleType::Unsupported ? static_cast<uint64_t>(info.BytesPerSample)
                                                                         : ElementBytes(ics.imel.dataType);
    const uint64_t timePoint = static_cast<uint64_t>(info.Width) * static_cast<uint64_t>(info.Height) *
                               static_cast<uint64_t>(info.Depth) * sampleBytes;
    const std::string holds = "the data file " + dataPath + " holds " + std::to_string(available) + " bytes";
    const uint64_t blocks = static_cast<uint64_t>(info.TimePoints) * static_cast<uint64_t>(info.ChannelCount);
    if (compression != IcsCompr_uncompressed) {
        const uint64_t ratio = compression == IcsCompr_compress ? 32640 : 1032;
        uint64_t declared = 0;
        const uint64_t limit = available > UINT64_MAX / ratio - 1024 ? UINT64_MAX : (available + 1024) * ratio;
        if (__builtin_mul_overflow(blocks, timePoint, &declared) || declared > limit)
            throw StackError(path, holds + " of compressed data, too few for the " + std::to_string(info.TimePoints) +
                                       " time point(s) of " + std::to_string(info.ChannelCount) + " channel(s) of " +
                                       std::to_string(timePoint) + " bytes the header declares");
        return;
    }
    if (available < timePoint)
        throw StackError(path, holds + ", less than one time point (" + std::to_string(timePoint) + " bytes)");
    if (available / timePoint > blocks || (available / timePoint == blocks && available % timePoint > 0))
        info.UnreadDataBytes = available - blocks * timePoint;
    if (available / timePoint < blocks - 1 || (available / timePoint == blocks - 1 && available % timePoint == 0))
        throw StackError(path, holds + ", " + std::to_string(available / timePoint) + " time point(s) of " +
                                   std::to_string(timePoint) + " bytes, but the header declares " +
                                   std::to_string(info.TimePoints) + " time point(s) of " +
                                   std::to_string(info.ChannelCount) + " channel(s)");
}

const char* TypeName(Ics_DataType type)
{
    switch (type) {
    case Ics_uint8:
        return "8-bit unsigned integer";
    case Ics_sint8:
        return "8-bit signed integer";
    case Ics_uint16:
        return "16-bit unsigned integer";
    case Ics_sint16:
        return "16-bit signed integer";
    case Ics_uint32:
        return "32-bit unsigned integer";
    case Ics_sint32:
        return "32-bit signed integer";
    case Ics_uint64:
        return "64-bit unsigned integer";
    case Ics_sint64:
        return "64-bit signed integer";
    case Ics_real32:
        return "32-bit float";
    case Ics_real64:
        return "64-bit float";
    case Ics_complex32:
        return "complex 32-bit float";
    case Ics_complex64:
        return "complex 64-bit float";
    case Ics_unknown:
        break;
    }
    return "unknown";
}

SampleType SampleTypeOf(Ics_DataType type)
{
    switch (type) {
    case Ics_uint8:
        return SampleType::UInt8;
    case Ics_uint16:
    case Ics_sint16:
        return SampleType::UInt16;
    case Ics_real32:
        return SampleType::Float32;
    default:
        return SampleType::Unsupported;
    }
}

// Skips offset bytes of the data block and reads size bytes after them into
// raw. Compressed data are read in steps, raw growing as they come in, so
// that data ending early are found before a header's size is allocated;
// uncompressed ones were checked against the file's size.
Ics_Error ReadPlanes(ICS* ics, size_t offset, size_t size, std::vector<uint8_t>& raw)
{
    if (offset > 0) {
        const Ics_Error error = IcsSkipDataBlock(ics, offset);
        if (error != IcsErr_Ok)
            return error;
    }
    constexpr size_t step = size_t{16} << 20;
    raw.clear();
    if (ics->compression == IcsCompr_uncompressed)
        raw.reserve(size);
    while (raw.size() < size) {
        const size_t done = raw.size();
        const size_t next = std::min(step, size - done);
        if (raw.capacity() < done + next)
            raw.reserve(std::min(size, std::max(done + next, 2 * raw.capacity())));
        raw.resize(done + next);
        const Ics_Error error = IcsGetDataBlock(ics, raw.data() + done, next);
        if (error != IcsErr_Ok)
            return error;
    }
    return IcsErr_Ok;
}

Ics_Error ReadWhole(ICS* ics, size_t offset, std::vector<uint8_t>& raw)
{
    const size_t total = IcsGetDataSize(ics);
    if (total < offset + raw.size())
        return IcsErr_EndOfStream;
    std::vector<uint8_t> all;
    try {
        all.resize(total);
    } catch (const std::bad_alloc&) {
        return IcsErr_Alloc;
    }
    const Ics_Error error = IcsGetData(ics, all.data(), all.size());
    if (error == IcsErr_Ok)
        std::memcpy(raw.data(), all.data() + offset, raw.size());
    return error;
}

} // namespace

void ReadIcsHeader(const std::string& path, ProgramVariant variant, StackInfo& info)
{
    const ScopedCLocale plainLocale;
    // Work on a copy so that a refused header leaves the caller's info as it was.
    StackInfo next = info;
    samples::SetSourceFile(next, path);

    next.Format = StackFormat::Ics;
    next.FormatText = "ICS";
    next.XYSpacingAssumed = false;
    next.ZSpacingAssumed = false;
    next.UnreadDataBytes = 0;
    next.TiffPages.clear();
    next.TiffPageOffsets.clear();
    next.Depth = 1;
    next.TimePoints = 1;
    next.ChannelCount = 1;
    next.XYSpacing = 0.0;
    next.ZSpacing = 0.0;
    if (variant == ProgramVariant::Interactive)
        next.TimeStep = 0.0;

    IcsHandle ics = OpenForReading(path);
    bool haveX = false;
    bool haveY = false;
    for (int i = 0; i < ics->dimensions; ++i) {
        const Ics_DataRepresentation& dim = ics->dim[i];
        if (!std::isfinite(dim.scale))
            throw StackError(path, std::string("the header gives an invalid scale for \"") + dim.order + "\" (" +
                                       (std::isnan(dim.scale) ? "not a number" : "infinite") + ")");
        const int size = dim.size > static_cast<size_t>(std::numeric_limits<int>::max())
                             ? std::numeric_limits<int>::max()
                             : static_cast<int>(dim.size);
        if (std::strcmp(dim.order, "x") == 0) {
            next.Width = size;
            next.XYSpacing = dim.scale;
            haveX = true;
        } else if (std::strcmp(dim.order, "y") == 0) {
            next.Height = size;
            haveY = true;
        } else if (std::strcmp(dim.order, "z") == 0) {
            next.Depth = size;
            next.ZSpacing = dim.scale;
        } else if (std::strcmp(dim.order, "t") == 0) {
            next.TimePoints = size;
            if (variant == ProgramVariant::Interactive)
                next.TimeStep = dim.scale;
        } else if (std::strcmp(dim.order, "ch") == 0) {
            next.ChannelCount = size;
        }
    }
    if (!haveX || !haveY)
        throw StackError(path, std::string("the header has no \"") + (haveX ? "y" : "x") + "\" dimension");

    next.SampleTypeName = TypeName(ics->imel.dataType);
    switch (ics->imel.dataType) {
    case Ics_uint8:
        next.DataTypeText = "8-bit (char unsigned)";
        next.BytesPerSample = 1;
        next.Samples = SampleType::UInt8;
        break;
    case Ics_uint16:
    case Ics_sint16:
        next.DataTypeText = "16-bit (integer signed)";
        next.BytesPerSample = 2;
        next.Samples = SampleType::UInt16;
        break;
    case Ics_real32:
        next.DataTypeText = "32-bit Float";
        next.BytesPerSample = 4;
        next.Samples = SampleType::Float32;
        break;
    case Ics_unknown:
        next.DataTypeText = "unknown";
        if (variant == ProgramVariant::Batch) {
            next.BytesPerSample = 2;
            next.Samples = SampleType::UInt16;
        } else {
            next.Samples = SampleType::Unsupported;
        }
        break;
    default:
        // Text and sample width stay as they were; the data are never read.
        next.Samples = SampleType::Unsupported;
        break;
    }

    CheckSizes(path, *ics, next);
    CheckDataSize(path, *ics, next);

    ICS* raw = ics.release();
    const Ics_Error closeError = IcsClose(raw);
    if (closeError != IcsErr_Ok)
        throw StackError(path, "cannot read ICS header: " + IcsText(closeError));
    info = std::move(next);
}

std::vector<uint8_t> ReadIcsSamples(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    const size_t bytes = static_cast<size_t>(samples::BytesOf(info.Samples));
    const size_t planeSamples = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height);
    const size_t planeBytes = planeSamples * bytes;
    const size_t depth = static_cast<size_t>(info.Depth);

    const ScopedCLocale plainLocale;
    std::vector<uint8_t> raw;
    try {
        IcsHandle ics = OpenForReading(path);
        const Ics_DataType fileType = ics->imel.dataType;
        if (fileType == Ics_unknown && info.Samples == SampleType::UInt16) {
            // The batch program reads untyped samples as 16 bits; libics
            // itself cannot read elements of unknown size.
            ics->imel.dataType = Ics_uint16;
        } else if (SampleTypeOf(fileType) != info.Samples) {
            throw StackError(path, "the file's data type differs from its header as read before");
        }
        const size_t skipped = channel == 1 ? static_cast<size_t>(timePoint - 1) * depth
                                            : static_cast<size_t>(info.TimePoints + timePoint - 1) * depth;
        Ics_Error error = ReadPlanes(ics.get(), skipped * planeBytes, planeBytes * depth, raw);
        if (error == IcsErr_BlockNotAllowed) {
            // Unix-compress data can only be read whole.
            raw.resize(planeBytes * depth);
            ics = OpenForReading(path);
            if (fileType == Ics_unknown)
                ics->imel.dataType = Ics_uint16;
            error = ReadWhole(ics.get(), skipped * planeBytes, raw);
        }
        if (error != IcsErr_Ok)
            throw StackError(path, "cannot read the data: " + IcsText(error));
        const Ics_Error closeError = IcsClose(ics.release());
        if (closeError != IcsErr_Ok)
            throw StackError(path, "cannot read the data: " + IcsText(closeError));
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory for one time point");
    }
    return raw;
}

void ReadIcsTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel, SliceStack& dest)
{
    samples::CheckReadRequest(info, path, timePoint, channel, dest);
    const std::vector<uint8_t> raw = ReadIcsSamples(info, path, timePoint, channel);
    const ChannelRange range = samples::StretchTimePoint(raw, info.Samples, info, dest);
    info.Channel(channel) = range;
}

std::vector<std::string> IcsDataFiles(const std::string& path)
{
    const ScopedCLocale plainLocale;
    IcsHandle ics = OpenForReading(path);
    std::vector<std::string> files;
    if (ics->version >= 2) {
        files.push_back(ics->srcFile[0] != '\0' ? std::string(ics->srcFile) : path);
    } else {
        char name[ICS_MAXPATHLEN];
        IcsGetIdsName(name, path.c_str());
        for (const char* suffix : {"", ".gz", ".Z"}) {
            const std::string candidate = name + std::string(suffix);
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec))
                files.push_back(candidate);
        }
    }
    return files;
}

} // namespace caryndel
