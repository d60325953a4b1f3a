// Reading the label volumes of a result set, and the challenge's track list.
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"
#include "caryndel/TrackFiles.h"

#include <libics.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace caryndel::track {
namespace {

// Expects labels already sized and raw to hold at least labels.size() * sizeof(T) bytes. The
// samples go through memcpy because a byte buffer promises no alignment for T.
template <typename T> void Convert(const std::vector<uint8_t>& raw, std::vector<int32_t>& labels)
{
    for (size_t i = 0; i < labels.size(); ++i) {
        T v;
        std::memcpy(&v, raw.data() + i * sizeof(T), sizeof(T));
        const double d = static_cast<double>(v);
        // NaN, infinities, zero, negative values and 2147483647 or more become 0, the background.
        // The range is tested before rounding, so the cast cannot overflow: 2.6 becomes 3, 0.4
        // becomes 0, and 2147483646.7 rounds to 2147483647, which still fits.
        labels[i] = std::isfinite(d) && d > 0.0 && d < 2147483647.0 ? static_cast<int32_t>(std::lround(d)) : 0;
    }
}

LabelStack ReadLabelIcs(const std::string& path, int timePoint)
{
    const ScopedCLocale plainLocale;
    ICS* raw = nullptr;
    Ics_Error error = IcsOpen(&raw, path.c_str(), "r");
    if (error != IcsErr_Ok)
        throw StackError(path, std::string("cannot open the labelled ICS file: ") + IcsGetErrorText(error));
    // From here the handle is closed on every way out, including the throws below.
    std::unique_ptr<ICS, Ics_Error (*)(ICS*)> ics(raw, IcsClose);
    LabelStack stack;
    // An axis the header does not name counts as one sample, so a 512 x 512 file without z is a
    // stack of depth 1.
    stack.Width = stack.Height = stack.Depth = 1;
    int timePoints = 1;
    for (int i = 0; i < ics->dimensions; ++i) {
        const size_t size = ics->dim[i].size;
        // The limit of 1048576 keeps the cast to int exact, and three axes at the limit multiply
        // to 2^60, which a 64-bit size_t still holds.
        if (size > 1u << 20)
            throw StackError(path, "a dimension of " + std::to_string(size) + " samples is not a label stack's");
        const int s = static_cast<int>(size);
        const std::string order = ics->dim[i].order;
        // Time is accepted only as the last dimension, because then each time point is one
        // contiguous block and the earlier ones can be skipped as a whole.
        if (order == "x")
            stack.Width = s;
        else if (order == "y")
            stack.Height = s;
        else if (order == "z")
            stack.Depth = s;
        else if (order == "t" && i == ics->dimensions - 1)
            timePoints = s;
        else
            throw StackError(path, "dimension \"" + order + "\" is not one of a label stack (x, y, z, t)");
    }
    // Time points count from 1. Without a t axis the file has one, so 1 is the sole valid request.
    if (timePoint < 1 || timePoint > timePoints)
        throw StackError(path, "time point " + std::to_string(timePoint) + " does not exist (the file has " +
                                   std::to_string(timePoints) + ")");
    const size_t count =
        static_cast<size_t>(stack.Width) * static_cast<size_t>(stack.Height) * static_cast<size_t>(stack.Depth);
    const size_t bytes = IcsGetImelSize(ics.get());
    if (bytes == 0)
        throw StackError(path, "unsupported label sample type");
    std::vector<uint8_t> data(count * bytes);
    // For time point 3 of a 512 x 512 x 10 stack of 16-bit labels, data.size() is 5242880 and
    // 10485760 bytes are skipped. The first time point needs no skip.
    if (timePoint > 1 &&
        (error = IcsSkipDataBlock(ics.get(), static_cast<size_t>(timePoint - 1) * data.size())) != IcsErr_Ok)
        throw StackError(path, std::string("cannot read the labels: ") + IcsGetErrorText(error));
    if ((error = IcsGetDataBlock(ics.get(), data.data(), data.size())) != IcsErr_Ok)
        throw StackError(path, std::string("cannot read the labels: ") + IcsGetErrorText(error));
    stack.Labels.resize(count);
    // Convert steps through the buffer by sizeof(T), so the type chosen here must be as wide as
    // the file's sample; a mismatch would shift all labels after the first.
    switch (ics->imel.dataType) {
    case Ics_uint8:
        Convert<uint8_t>(data, stack.Labels);
        break;
    case Ics_uint16:
        Convert<uint16_t>(data, stack.Labels);
        break;
    case Ics_sint16:
        Convert<int16_t>(data, stack.Labels);
        break;
    case Ics_uint32:
        Convert<uint32_t>(data, stack.Labels);
        break;
    case Ics_sint32:
        Convert<int32_t>(data, stack.Labels);
        break;
    case Ics_real32:
        Convert<float>(data, stack.Labels);
        break;
    case Ics_real64:
        Convert<double>(data, stack.Labels);
        break;
    default:
        throw StackError(path, "unsupported label sample type");
    }
    return stack;
}

// Keeps the first message, cut to 511 characters, since later ones are often consequences of it.
// The user pointer must be a std::string that outlives the TIFF handle. Returning 1 tells libtiff
// that the error is handled, so its global handler is not called as well.
int KeepError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto* first = static_cast<std::string*>(user);
    if (first->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *first = text;
    }
    return 1;
}

LabelStack ReadLabelTiff(const std::string& path)
{
    // Declared before the handle, and so destroyed after it: KeepError may still write here while
    // the file is being closed.
    std::string problem;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &problem);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), "r", options), TIFFClose);
    // libtiff has copied what it needs into the handle, so the options can go whether or not the
    // open succeeded.
    TIFFOpenOptionsFree(options);
    if (!tif)
        throw StackError(path, "cannot open the labelled TIFF: " + problem);
    LabelStack stack;
    // Depth counts the pages read so far; it is both the z size at the end and the test for the
    // first page.
    stack.Depth = 0;
    do {
        // A missing width or length tag leaves the 0 set here, which the page size check below
        // refuses. The other three tags fall back to the TIFF defaults.
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
        const std::string page = "page " + std::to_string(stack.Depth + 1);
        if (samples != 1 || format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16 && bits != 32))
            throw StackError(path, page + ": labels must be one 8, 16 or 32-bit unsigned sample per pixel");
        if (TIFFIsTiled(tif.get()))
            throw StackError(path, page + ": tiled label pages are not read");
        if (width < 1 || height < 1 || width > (1u << 20) || height > (1u << 20))
            throw StackError(path, page + ": no plausible page size");
        if (stack.Depth == 0) {
            stack.Width = static_cast<int>(width);
            stack.Height = static_cast<int>(height);
        } else if (stack.Width != static_cast<int>(width) || stack.Height != static_cast<int>(height)) {
            throw StackError(path, page + " differs in size from the first");
        }
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif.get())));
        // The pixel loop indexes up to width * bytes per sample: 500 pixels of 16 bits need 1000
        // bytes. Without this check a short scanline would be read past its end.
        if (row.size() < width * (bits / 8u))
            throw StackError(path, page + ": rows shorter than the page is wide");
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif.get(), row.data(), y, 0) != 1)
                throw StackError(path, page + ": cannot read row " + std::to_string(y) + ": " + problem);
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = 0;
                if (bits == 8)
                    v = row[x];
                else if (bits == 16) {
                    // Scanlines arrive in the machine's own byte order, so the bytes can be copied
                    // straight into the integer.
                    uint16_t s;
                    std::memcpy(&s, row.data() + 2 * x, 2);
                    v = s;
                } else {
                    std::memcpy(&v, row.data() + 4 * x, 4);
                }
                // Labels are appended with x running fastest, then y, then the page: on 3 x 2
                // pages, x 1, y 1 of the second page is index 10. Values too large for int32_t
                // become background.
                stack.Labels.push_back(v > 2147483647u ? 0 : static_cast<int32_t>(v));
            }
        }
        ++stack.Depth;
    } while (TIFFReadDirectory(tif.get()) == 1);
    return stack;
}

} // namespace

// Chooses the reader by the file's first bytes, not its extension. A file shorter than four bytes
// leaves zeros in the signature and goes to the ICS reader.
LabelStack ReadLabelFile(const std::string& path, int timePoint)
{
    char signature[4] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw StackError(path, "cannot open the label file");
        in.read(signature, 4);
    }
    // The number after the byte order mark is 42 for classic TIFF and 43 for BigTIFF.
    // Little-endian files have it in the third byte, big-endian ones in the fourth.
    const bool tiff = (signature[0] == 'I' && signature[1] == 'I' && (signature[2] == 42 || signature[2] == 43)) ||
                      (signature[0] == 'M' && signature[1] == 'M' && (signature[3] == 42 || signature[3] == 43));
    if (tiff && timePoint != 1)
        throw StackError(path, "label TIFFs hold one time point");
    return tiff ? ReadLabelTiff(path) : ReadLabelIcs(path, timePoint);
}

// Writes one "L B E P" line per track, such as "7 3 9 2". The generation is not written;
// ReadCtcTracks works it out again from the parents.
void WriteCtcTracks(std::ostream& out, const std::vector<Track>& tracks)
{
    for (const Track& t : tracks)
        out << t.Id << ' ' << t.Begin << ' ' << t.End << ' ' << t.Parent << '\n';
}

std::vector<Track> ReadCtcTracks(std::istream& in, const std::string& path)
{
    std::vector<Track> tracks;
    std::map<int, size_t> byId;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::istringstream s(line);
        // A stream starts with the global locale, which may group digits; the classic one reads
        // plain integers.
        s.imbue(std::locale::classic());
        long long l = -1, b = -1, e = -1, p = -1;
        const std::string where = "line " + std::to_string(lineNumber);
        // Trailing text is refused along with missing numbers. B needs no upper limit here,
        // because the next check holds it to at most E.
        if (!(s >> l >> b >> e >> p) || !(s >> std::ws).eof() || l < 1 || b < 0 || e < 0 || p < 0 || l > 2147483647 ||
            e > 2147483647 || p > 2147483647)
            throw StackError(path, where + ": not \"L B E P\" (four non-negative integers, L > 0)");
        if (b > e)
            throw StackError(path, where + ": track " + std::to_string(l) + " begins after it ends");
        if (!byId.emplace(static_cast<int>(l), tracks.size()).second)
            throw StackError(path, where + ": track " + std::to_string(l) + " is listed twice");
        tracks.push_back({static_cast<int>(l), static_cast<int>(b), static_cast<int>(e), static_cast<int>(p), 0});
    }
    // Parents are checked after the whole list is read, so a daughter may be listed before its
    // parent.
    for (Track& t : tracks)
        if (t.Parent != 0 && !byId.count(t.Parent))
            throw StackError(path, "track " + std::to_string(t.Id) + " names parent " + std::to_string(t.Parent) +
                                       ", which is not listed");
    // Generations along the parents; a cycle is refused.
    for (Track& t : tracks) {
        int generation = 0;
        // A chain without a cycle has fewer steps than there are tracks, so a longer one must
        // repeat. With 3 from 2 and 2 from 1, track 3 gets generation 2; two tracks naming each
        // other are refused at the third step.
        for (int p = t.Parent; p != 0; p = tracks[byId[p]].Parent)
            if (++generation > static_cast<int>(tracks.size()))
                throw StackError(path, "the parents of track " + std::to_string(t.Id) + " form a cycle");
        t.Generation = generation;
    }
    return tracks;
}

// Frames count from 0, so 1000 frames end at 999 and fit three digits: frame 7 gives "007", but
// "0007" when there are 1001 frames.
std::string CtcMaskName(const std::string& prefix, int frame, int frameCount)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", frameCount > 1000 ? 4 : 3, frame);
    return prefix + digits + ".tif";
}

} // namespace caryndel::track
