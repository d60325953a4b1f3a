/*
 * Turns a TIFF file into a StackInfo and later reads single time points from it. ReadTiffHeader
 * walks the page directories once, lets one of three layouts (ImageJ, OME or plain) decide which
 * page is which section, checks those pages against the bytes the file holds, and then stores page
 * numbers and directory offsets in the StackInfo. ReadTiffSamples depends on those two lists, so
 * the header must be read first; it opens the file anew and jumps to the directories it needs.
 * Failures leave as StackError, with libtiff's first error message where there is one.
 */
#include "caryndel/TiffReader.h"

#include "caryndel/StackError.h"

#include "MetadataText.h"
#include "OmeXml.h"
#include "Samples.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <vector>

namespace caryndel {
namespace {

using metadata::ParseNumber;
using metadata::Trim;

// The largest single allocation libtiff may make for a hostile header: far
// beyond any strip, tile or tag array of a real stack's section.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{1} << 30;
// Limit for one decoded tile, 256 MiB. CheckPageDecodes and ReadPage test it before they allocate
// their tile buffer, because the tile size comes from the file's tags and not from the image size.
constexpr uint64_t kMaxTileBytes = uint64_t{256} << 20;

// libtiff reports problems through callbacks; the first error is kept for
// the message, warnings (unknown private tags of ImageJ and others) are
// dropped.
struct TiffMessages {
    // Cut to 511 characters by the buffer in KeepError. Later errors are counted but their text is
    // lost, since the first one usually names the cause and the others follow from it.
    std::string FirstError;
    int Errors = 0;
};

// The user pointer is the TiffMessages of the TiffFile that opened the handle, so errors of two
// open files do not mix. Returning 1 tells libtiff that the message is dealt with, which keeps it
// from going on to the global handler and to stderr.
int KeepError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->Errors++ == 0) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        messages->FirstError = text;
    }
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Owns one libtiff handle together with the messages libtiff reports for it. The handle keeps a
// pointer to messages_ for as long as it is open, so the object must stay at its address; this is
// why copying is deleted, which also rules out moving.
class TiffFile {
public:
    explicit TiffFile(const std::string& path) : path_(path)
    {
        // libtiff's own message for a missing file is only "Cannot open".
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr)
            throw StackError(path, std::string("cannot open the file: ") + std::strerror(errno));
        struct stat status { };
        // If fstat fails, size_ stays 0. HeldBytes then finds no data within the file, and
        // CheckPageHeld refuses the pages instead of trusting sizes that could not be compared.
        if (::fstat(::fileno(probe), &status) == 0)
            size_ = static_cast<uint64_t>(status.st_size);
        std::fclose(probe);

        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr)
            throw StackError(path, "not enough memory to open the file");
        TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &messages_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
        // Mapped ("r"): libtiff then finds each page's directory several
        // times faster than through reads.
        tif_ = TIFFOpenExt(path.c_str(), "r", options);
        // The options are needed only during the open call, so they are freed before the result is
        // tested and the throw below does not leak them. messages_, in contrast, must live on as
        // the target of the error handler.
        TIFFOpenOptionsFree(options);
        if (tif_ == nullptr)
            throw StackError(path, "not a readable TIFF file (" + Problem("no first page") + ")");
    }
    ~TiffFile()
    {
        // Runs before the members are destroyed, so an error that libtiff reports while closing
        // still finds messages_ alive.
        if (tif_ != nullptr)
            TIFFClose(tif_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const { return tif_; }
    uint64_t Size() const { return size_; }
    // Stays true once an error has been reported; nothing resets it. Callers use it after a series
    // of calls to catch errors that the return values did not show.
    bool HadError() const { return messages_.Errors > 0; }
    // Gives the text for a StackError: the first libtiff error if there was one, otherwise the
    // caller's own description of what failed.
    std::string Problem(const std::string& fallback) const
    {
        if (messages_.Errors == 0)
            return fallback;
        // libtiff starts most messages with the file name, which the
        // StackError names already.
        const std::string prefix = path_ + ": ";
        // Comparing from position 0 is valid even if the message is shorter than the prefix; it
        // then simply does not match.
        if (messages_.FirstError.compare(0, prefix.size(), prefix) == 0)
            return messages_.FirstError.substr(prefix.size());
        return messages_.FirstError;
    }

private:
    std::string path_;
    TiffMessages messages_;
    TIFF* tif_ = nullptr;
    uint64_t size_ = 0;
};

// What a page must share with the others to be a section of the stack.
struct PageInfo {
    // Width and height stay 0 when the page lacks the tags, and CheckPages refuses a size of 0.
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Bits = 1;
    uint16_t Format = SAMPLEFORMAT_UINT;
    uint16_t SamplesPerPixel = 1;
    uint16_t Compression = COMPRESSION_NONE;
    uint32_t SubfileType = 0;
    // Lets ReadTiffSamples and CheckPageDecodes return to the page directly, without following the
    // chain of directories.
    uint64_t Offset = 0; // of the page's directory
    // Filled in by ReadTiffHeader, not by ReadPageInfo, and possibly lower than the true total
    // because counting stops early. It is good for comparing with the declared size, not as a size
    // in itself.
    uint64_t Held = 0; // bytes of the page's strips or tiles that lie within the file

    // Compression is left out on purpose: a page is decoded by its own method, so a stack may mix
    // compressed and uncompressed pages.
    bool SameSamples(const PageInfo& o) const { return Bits == o.Bits && Format == o.Format; }
};

// The bytes of the page's strips or tiles that lie within a file of
// fileSize bytes; counting stops once enough is found.
uint64_t HeldBytes(TIFF* tif, uint64_t fileSize, uint64_t enough)
{
    const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t held = 0;
    // Stopping at enough spares reading through long strip tables. The last strip is added whole,
    // so the result can be above enough.
    for (uint32_t i = 0; i < striles && held < enough; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        const uint64_t count = error == 0 ? TIFFGetStrileByteCountWithErr(tif, i, &error) : 0;
        // A strip whose offset or length cannot be had ends the count. The sum so far is returned,
        // which can only make the later checks stricter.
        if (error != 0)
            break;
        // The test keeps the unsigned subtraction from wrapping for data that starts past the end.
        // A strip cut off by the end counts in part: with a file of 1000 bytes, 300 bytes from
        // offset 900 add 100.
        if (offset < fileSize)
            held += std::min(count, fileSize - offset);
    }
    return held;
}

// The most bytes one byte of a compression method's data can decode to:
// Deflate 1032 (a 258-byte match in two bits), PackBits 64 (128 bytes from
// two), LZW below 4096 (its longest code string); JPEG and the methods
// without a useful bound (LZMA, Zstandard) are given a generous one.
uint64_t LargestRatio(uint16_t compression)
{
    // The result is an upper bound on purpose. Too small a value would refuse valid, highly
    // compressible pages, such as empty black sections; too large a one merely lets a page through
    // to later checks.
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 4096;
    default:
        // Above kTightRatio, so pages of these methods may have to pass CheckPageDecodes as well.
        return 65536;
    }
}

// Holds the product at UINT64_MAX instead of letting it wrap. A wrapped size could come out small
// and pass the comparisons. For example, 4294967295 x 4294967295 samples still fit in 64 bits, but
// at two bytes each they do not and give UINT64_MAX.
uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The bytes a page's samples take once decoded.
uint64_t DeclaredBytes(uint32_t width, uint32_t height, uint16_t bits, uint16_t samplesPerPixel)
{
    // Bits are rounded up to whole bytes per sample, so 12 bits count as 2 bytes. A
    // samples-per-pixel value of 0 counts as 1, so that it cannot make the declared size 0.
    return SaturatingProduct(SaturatingProduct(width, height),
                             SaturatingProduct((uint64_t{bits} + 7) / 8, std::max<uint16_t>(samplesPerPixel, 1)));
}

// Reads the directory tif is set to and leaves tif there. Tags with a TIFF default go through the
// Defaulted call, so a missing one gives the standard's value.
PageInfo ReadPageInfo(TIFF* tif)
{
    PageInfo p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.Width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.Height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.Bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.Format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.SamplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.Compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &p.SubfileType);
    p.Offset = TIFFCurrentDirOffset(tif);
    // Untyped samples are taken as unsigned integers. Without this, SampleTypeOf would find no
    // match for such pages and the stack would be refused.
    if (p.Format == SAMPLEFORMAT_VOID)
        p.Format = SAMPLEFORMAT_UINT;
    return p;
}

// Format and width must both match. A 32-bit integer page, for instance, is Unsupported although
// 32-bit floats can be read.
SampleType SampleTypeOf(const PageInfo& p)
{
    if (p.Format == SAMPLEFORMAT_UINT && p.Bits == 8)
        return SampleType::UInt8;
    if (p.Format == SAMPLEFORMAT_INT && p.Bits == 8)
        return SampleType::Int8;
    if (p.Format == SAMPLEFORMAT_UINT && p.Bits == 16)
        return SampleType::UInt16;
    if (p.Format == SAMPLEFORMAT_INT && p.Bits == 16)
        return SampleType::Int16;
    if (p.Format == SAMPLEFORMAT_IEEEFP && p.Bits == 32)
        return SampleType::Float32;
    return SampleType::Unsupported;
}

std::string SampleTypeName(const PageInfo& p)
{
    const std::string bits = std::to_string(p.Bits) + "-bit ";
    switch (p.Format) {
    case SAMPLEFORMAT_UINT:
        return bits + "unsigned integer";
    case SAMPLEFORMAT_INT:
        return bits + "signed integer";
    case SAMPLEFORMAT_IEEEFP:
        return bits + "float";
    case SAMPLEFORMAT_COMPLEXINT:
        return bits + "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        return bits + "complex float";
    default:
        return bits + "samples of format " + std::to_string(p.Format);
    }
}

// What a layout makes of the file; spacings and time step 0 when not given.
struct Layout {
    // Shown to the user as the format text and as the end of DataTypeText.
    std::string Kind;
    int Depth = 1;
    int TimePoints = 1;
    int Channels = 1;
    // Holds 0-based indexes into the page list, Depth x TimePoints x Channels of them. It stays
    // empty when an ImageJ or OME layout finds more than two channels, so Channels must be checked
    // before Pages is used.
    std::vector<uint32_t> Pages; // z fastest, then time point, then channel
    double XYSpacing = 0.0; // um
    double ZSpacing = 0.0; // um
    double TimeStep = 0.0; // s
};

// The first page's tags the layouts take their metadata from.
struct FirstPage {
    std::string Description;
    // Set only through Positive, so the layouts can divide by it without testing for zero.
    std::optional<double> XResolution; // pixels per resolution unit
    uint16_t ResolutionUnit = RESUNIT_INCH;
};

// Zero, negative numbers, infinities and NaN all become "not given", which gives later code one
// single case for a missing value.
std::optional<double> Positive(double value)
{
    if (std::isfinite(value) && value > 0.0)
        return value;
    return std::nullopt;
}

// A size from the metadata: a whole number 1 ... INT_MAX.
std::optional<int> ParseSize(const std::string& text)
{
    const std::optional<double> value = ParseNumber(text);
    // Written as !(value >= 1) so that NaN fails too. The range must be settled before the cast,
    // because converting a double outside int's range is undefined. A value of 2.5 is refused, not
    // rounded.
    if (!value || !(*value >= 1.0) || *value > std::numeric_limits<int>::max() || std::floor(*value) != *value)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Micrometres per unit of length as ImageJ and OME name them; none for
// "pixel", an empty unit and anything unknown.
std::optional<double> MicrometresPer(const std::string& unit)
{
    static const std::map<std::string, double> units{
        {"micron", 1.0},     {"microns", 1.0},  {"um", 1.0},         {"\xC2\xB5m", 1.0},  {"\xCE\xBCm", 1.0},
        {"\\u00B5m", 1.0},   {"\\u00b5m", 1.0}, {"micrometer", 1.0}, {"micrometre", 1.0}, {"nm", 1e-3},
        {"nanometer", 1e-3}, {"pm", 1e-6},      {"\xC3\x85", 1e-4},  {"angstrom", 1e-4},  {"mm", 1e3},
        {"millimeter", 1e3}, {"cm", 1e4},       {"centimeter", 1e4}, {"m", 1e6},          {"meter", 1e6},
        {"inch", 25400.0},   {"in", 25400.0}};
    const auto found = units.find(Trim(unit));
    if (found == units.end())
        return std::nullopt;
    return found->second;
}

// Seconds per unit of time.
std::optional<double> SecondsPer(const std::string& unit)
{
    // A unit missing here yields none, and the layouts then leave the time step at 0 instead of
    // guessing a scale.
    static const std::map<std::string, double> units{
        {"s", 1.0},     {"sec", 1.0},        {"second", 1.0}, {"seconds", 1.0}, {"ms", 1e-3},
        {"msec", 1e-3}, {"\xC2\xB5s", 1e-6}, {"us", 1e-6},    {"ns", 1e-9},     {"min", 60.0},
        {"h", 3600.0},  {"hour", 3600.0},    {"hr", 3600.0}};
    const auto found = units.find(Trim(unit));
    if (found == units.end())
        return std::nullopt;
    return found->second;
}

// Page numbers in messages count from 1, while indexes in the code count from 0. Widening before
// the addition keeps the largest index from wrapping to page 0.
std::string Page(uint32_t index)
{
    return "page " + std::to_string(static_cast<uint64_t>(index) + 1);
}

// Without ImageJ or OME metadata the kept pages are taken as one z stack of one channel and one
// time point, in file order.
Layout PlainLayout(const std::vector<PageInfo>& pages, const FirstPage& first)
{
    Layout layout;
    layout.Kind = "TIFF";
    // Reduced-resolution pages (previews) are not sections.
    for (uint32_t i = 0; i < pages.size(); ++i)
        if ((pages[i].SubfileType & FILETYPE_REDUCEDIMAGE) == 0)
            layout.Pages.push_back(i);
    // If the file marks all its pages as reduced, the first one is used, so Pages is not empty and
    // CheckPages can take its front.
    if (layout.Pages.empty())
        layout.Pages.push_back(0);
    layout.Depth = static_cast<int>(layout.Pages.size());
    // Dots per inch are what image programs write by default, not a
    // microscope's pixel size; centimetres are taken.
    if (first.XResolution && first.ResolutionUnit == RESUNIT_CENTIMETER)
        layout.XYSpacing = 1e4 / *first.XResolution;
    return layout;
}

Layout ImageJLayout(const std::string& path, const std::vector<PageInfo>& pages, const FirstPage& first)
{
    // Split into key=value lines at the first equals sign. Lines without one are ignored, and if a
    // key comes twice the later line wins. Values are kept untrimmed and are trimmed where they
    // are used.
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < first.Description.size()) {
        size_t end = first.Description.find('\n', start);
        if (end == std::string::npos)
            end = first.Description.size();
        const std::string line = first.Description.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[Trim(line.substr(0, equals))] = line.substr(equals + 1);
        // Steps past the newline. For a last line without one this lies beyond the end of the
        // text, which ends the loop.
        start = end + 1;
    }
    // A missing key gives the fallback, but a key with an unusable value is an error: a wrong
    // count would assign pages to the wrong section, time point or channel.
    const auto size = [&](const char* key, std::optional<int> fallback) -> std::optional<int> {
        const auto found = values.find(key);
        if (found == values.end())
            return fallback;
        const std::optional<int> value = ParseSize(Trim(found->second));
        if (!value)
            throw StackError(path, std::string("the ImageJ description gives an invalid ") + key + "= (\"" +
                                       Trim(found->second) + "\")");
        return value;
    };
    // The dereference is valid because the fallback is a number: the lambda either returns a value
    // or throws.
    const int images = *size("images", 1);
    const int channels = *size("channels", 1);
    const int frames = *size("frames", 1);
    // Example: images=12, channels=2 and frames=2 without slices= give 12 / 4 = 3 slices. The
    // division may leave a remainder, as with images=10 and channels=4, which gives 2 slices; the
    // product 8 then fails the comparison with images below.
    const std::optional<int> slicesGiven = size("slices", std::nullopt);
    // Without slices= the pages left over by channels and frames are z.
    const int slices =
        slicesGiven ? *slicesGiven : static_cast<int>(std::max<int64_t>(images / (int64_t{channels} * frames), 1));
    const int64_t product = int64_t{channels} * slices * frames;
    if (product != images)
        throw StackError(path, "the ImageJ description does not add up: " + std::to_string(channels) +
                                   " channel(s) x " + std::to_string(slices) + " slice(s) x " + std::to_string(frames) +
                                   " frame(s) is not images=" + std::to_string(images));
    // Keeps the page numbers computed below within the page list. A file with more pages than
    // images is accepted, and the surplus pages are not used.
    if (static_cast<uint64_t>(images) > pages.size())
        throw StackError(path, "the ImageJ description lists " + std::to_string(images) + " images, but the file has " +
                                   std::to_string(pages.size()) + " pages");

    Layout layout;
    layout.Kind = "ImageJ TIFF";
    layout.Depth = slices;
    layout.TimePoints = frames;
    layout.Channels = channels;
    if (channels > 2)
        return layout; // refused by the caller, before the page table is made
    layout.Pages.resize(static_cast<size_t>(images));
    size_t i = 0;
    // ImageJ stores channels fastest, then z, then time, while Pages wants z fastest and channels
    // slowest. With 2 channels, 3 slices and 2 frames, entry 3 (channel 0, frame 1, slice 0) is
    // page 0 + 2 * (0 + 3 * 1) = 6, and entry 6 (channel 1, frame 0, slice 0) is page 1.
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            for (int z = 0; z < slices; ++z)
                layout.Pages[i++] = static_cast<uint32_t>(c + channels * (z + int64_t{slices} * t));

    // A missing key reads as empty text, which the unit tables do not contain.
    const auto text = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    // ImageJ states the resolution in pixels per this unit, so the ResolutionUnit tag is not
    // consulted. With unit=micron and 5 pixels per unit the pixel is 1 / 5 = 0.2 um. Without a
    // known unit both spacings stay 0, since spacing= has no scale either.
    if (const std::optional<double> perUnit = MicrometresPer(text("unit"))) {
        if (first.XResolution)
            layout.XYSpacing = *perUnit / *first.XResolution;
        if (const std::optional<double> spacing = ParseNumber(Trim(text("spacing"))))
            layout.ZSpacing = *spacing * *perUnit;
    }
    // An interval without tunit= is in seconds; one with an unknown unit is dropped. finterval=500
    // with tunit=ms gives 0.5 s.
    if (const std::optional<double> interval = ParseNumber(Trim(text("finterval")))) {
        const std::string unit = text("tunit");
        const std::optional<double> seconds = unit.empty() ? 1.0 : SecondsPer(unit);
        if (seconds)
            layout.TimeStep = *interval * *seconds;
    }
    return layout;
}

Layout OmeLayout(const std::string& path, const std::vector<PageInfo>& pages, const FirstPage& first)
{
    // The parser is given the bare file name without its directory, along with the number of pages
    // in this file.
    const std::string fileName = std::filesystem::path(path).filename().string();
    const ome::Pixels pixels = ome::ParsePixels(path, first.Description, fileName, pages.size());

    Layout layout;
    layout.Kind = "OME-TIFF";
    layout.Depth = pixels.SizeZ;
    layout.TimePoints = pixels.SizeT;
    layout.Channels = pixels.SizeC;
    // Returns with Pages empty; ReadTiffHeader refuses the file by its channel count before it
    // looks at the pages.
    if (pixels.SizeC > 2)
        return layout;
    layout.Pages.resize(pixels.PlanePages.size());
    size_t i = 0;
    // Rearranges the planes into the order of Layout::Pages. PlaneIndex gives each plane's
    // position in PlanePages, so the order used there does not matter here.
    for (int c = 0; c < pixels.SizeC; ++c)
        for (int t = 0; t < pixels.SizeT; ++t)
            for (int z = 0; z < pixels.SizeZ; ++z)
                layout.Pages[i++] = pixels.PlanePages[pixels.PlaneIndex(z, c, t)];
    // The stack must be what the pages hold.
    const PageInfo& page = pages[layout.Pages[0]];
    // Comparing one page is enough, because CheckPages later requires the other pages used to have
    // the size of this same first one.
    if (static_cast<uint64_t>(pixels.SizeX) != page.Width || static_cast<uint64_t>(pixels.SizeY) != page.Height)
        throw StackError(path, "the OME-XML gives " + std::to_string(pixels.SizeX) + " x " +
                                   std::to_string(pixels.SizeY) + " pixels, but " + Page(layout.Pages[0]) + " is " +
                                   std::to_string(page.Width) + " x " + std::to_string(page.Height));
    // A missing size and an unknown unit both give 0, which ReadTiffHeader turns into an assumed
    // spacing.
    const auto length = [](const std::optional<double>& value, const std::string& unit) {
        if (!value)
            return 0.0;
        const std::optional<double> perUnit = MicrometresPer(unit);
        return perUnit ? *value * *perUnit : 0.0;
    };
    layout.XYSpacing = length(pixels.PhysicalSizeX, pixels.PhysicalSizeXUnit);
    layout.ZSpacing = length(pixels.PhysicalSizeZ, pixels.PhysicalSizeZUnit);
    if (pixels.TimeIncrement) {
        const std::optional<double> seconds = SecondsPer(pixels.TimeIncrementUnit);
        if (seconds)
            layout.TimeStep = *pixels.TimeIncrement * *seconds;
    }
    return layout;
}

// Before anything is allocated for them, the samples a page declares must
// fit in the data it has in the file: exactly when uncompressed, within the
// method's largest ratio when compressed.
void CheckPageHeld(const std::string& path, uint32_t index, const PageInfo& p)
{
    const uint64_t declared = DeclaredBytes(p.Width, p.Height, p.Bits, p.SamplesPerPixel);
    const uint64_t ratio = LargestRatio(p.Compression);
    // Example: 1000 x 1000 samples of 16 bits declare 2000000 bytes. Uncompressed, that many must
    // be in the file; with Deflate 1938 are enough, as 1938 x 1032 = 2000016, while 1937 are not.
    if (SaturatingProduct(p.Held, ratio) >= declared)
        return;
    const std::string size = std::to_string(p.Width) + " x " + std::to_string(p.Height) + " samples of " +
                             std::to_string(p.Bits) + " bits (" + std::to_string(declared) + " bytes)";
    if (ratio == 1)
        throw StackError(path, Page(index) + " declares " + size + ", but the file holds only " +
                                   std::to_string(p.Held) + " bytes of its data");
    throw StackError(path, Page(index) + " declares " + size + ", but the file holds only " + std::to_string(p.Held) +
                               " bytes of its compressed data, which cannot decode to more "
                               "than " +
                               std::to_string(SaturatingProduct(p.Held, ratio)) + " bytes");
}

// Methods whose largest ratio is above LZW's bound a page only loosely: a
// few kilobytes could claim gigabytes. Such a page is decoded once, a row or
// a tile at a time, before anything is allocated for it.
constexpr uint64_t kTightRatio = 4096;

// Picks pages that passed CheckPageHeld by the loose ratio but would fail by the tight one. For
// 2000000 declared bytes in a Zstandard page, 31 to 488 held bytes lead to a trial decode; from
// 489 on, 489 x 4096 = 2002944 covers the claim and none is needed.
bool NeedsDecodeCheck(const PageInfo& p)
{
    return LargestRatio(p.Compression) > kTightRatio &&
           SaturatingProduct(p.Held, kTightRatio) < DeclaredBytes(p.Width, p.Height, p.Bits, p.SamplesPerPixel);
}

// Decodes the page into one small buffer that is overwritten again and again, so memory use does
// not grow with the number of rows or tiles. It moves the handle to another directory, which is
// why it runs after the page list is complete.
void CheckPageDecodes(const std::string& path, TiffFile& file, uint32_t index, const PageInfo& p)
{
    TIFF* tif = file.Get();
    const auto fail = [&](const std::string& what) {
        return StackError(path, Page(index) + " declares " + std::to_string(p.Width) + " x " +
                                    std::to_string(p.Height) + " samples, but its compressed data do not hold them (" +
                                    file.Problem(what) + ")");
    };
    if (TIFFSetSubDirectory(tif, p.Offset) != 1)
        throw fail("its directory cannot be read again");
    if (TIFFIsTiled(tif)) {
        const uint64_t tileBytes = TIFFTileSize64(tif);
        if (tileBytes == 0 || tileBytes > kMaxTileBytes)
            throw fail("tiles of " + std::to_string(tileBytes) + " bytes");
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        const uint32_t tiles = TIFFNumberOfTiles(tif);
        // A tile that decodes to fewer bytes than its full size counts as a failure, just as it
        // does in ReadPage.
        for (uint32_t t = 0; t < tiles; ++t)
            if (TIFFReadEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tileBytes)) !=
                static_cast<tmsize_t>(tileBytes))
                throw fail("tile " + std::to_string(t) + " cannot be decoded");
        return;
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
    if (row.empty())
        throw fail("rows of no bytes");
    // Rows are read in ascending order because compressed strips decode only forwards. The last
    // argument, sample 0, is enough since CheckPages has already required one sample per pixel.
    for (uint32_t y = 0; y < p.Height; ++y)
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1)
            throw fail("row " + std::to_string(y) + " cannot be decoded");
}

// Every page the stack uses must be one grey-level section like the first.
void CheckPages(const std::string& path, const std::vector<PageInfo>& pages, const Layout& layout)
{
    const uint32_t firstIndex = layout.Pages.front();
    const PageInfo& first = pages[firstIndex];
    // A page that the layout lists more than once is examined only the first time.
    std::vector<bool> checked(pages.size(), false);
    for (const uint32_t index : layout.Pages) {
        if (checked[index])
            continue;
        checked[index] = true;
        const PageInfo& p = pages[index];
        if (p.SamplesPerPixel != 1)
            throw StackError(path, Page(index) + " has " + std::to_string(p.SamplesPerPixel) +
                                       " samples per pixel (an RGB or other multi-sample image); only "
                                       "grey-level pages of one sample can be read");
        if (p.Width != first.Width || p.Height != first.Height)
            throw StackError(path, Page(index) + " is " + std::to_string(p.Width) + " x " + std::to_string(p.Height) +
                                       " pixels, but " + Page(firstIndex) + " is " + std::to_string(first.Width) +
                                       " x " + std::to_string(first.Height) +
                                       ": pages of different sizes are not one stack");
        if (!p.SameSamples(first))
            throw StackError(path, Page(index) + " holds " + SampleTypeName(p) + " samples, but " + Page(firstIndex) +
                                       " " + SampleTypeName(first) + ": pages of different types are not one stack");
        // Asked per page, since compression may differ between pages and depends on how the
        // installed libtiff was built.
        if (!TIFFIsCODECConfigured(p.Compression))
            throw StackError(path, Page(index) +
                                       " is compressed with a method that cannot be decoded "
                                       "(TIFF compression " +
                                       std::to_string(p.Compression) + ")");
        CheckPageHeld(path, index, p);
    }
    // Done once after the loop: the other pages have been found equal to the first in size and
    // type. The upper limit is int's, because StackInfo holds width and height as int.
    if (first.Width == 0 || first.Height == 0 || first.Width > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        first.Height > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        throw StackError(path, "the pages are " + std::to_string(first.Width) + " x " + std::to_string(first.Height) +
                                   " pixels");
    if (SampleTypeOf(first) == SampleType::Unsupported)
        throw StackError(path, "unsupported sample type (" + SampleTypeName(first) +
                                   "): only 8-bit, 16-bit and 32-bit float samples can be read");
}

// Reads the page tif is set to, width x height samples of bytes each, into
// out (rows one after the other).
void ReadPage(const std::string& path, TiffFile& file, uint32_t index, const PageInfo& page, size_t bytes, uint8_t* out)
{
    TIFF* tif = file.Get();
    const size_t width = page.Width;
    const size_t height = page.Height;
    const size_t rowBytes = width * bytes;
    const auto fail = [&](const std::string& what) {
        return StackError(path, "cannot read " + Page(index) + ": " + file.Problem(what));
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        uint64_t tileBytes = 0;
        // The zero test comes first, as the loops below advance by these sizes and would not end
        // at 0. The last condition makes sure that libtiff lays out a tile as tileWidth x
        // tileHeight samples of bytes each, which the row offsets in the copy rely on.
        if (tileWidth == 0 || tileHeight == 0 ||
            __builtin_mul_overflow(uint64_t{tileWidth} * tileHeight, bytes, &tileBytes) || tileBytes > kMaxTileBytes ||
            TIFFTileSize64(tif) != tileBytes)
            throw fail("tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                       " pixels cannot be read");
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        for (size_t y0 = 0; y0 < height; y0 += tileHeight) {
            for (size_t x0 = 0; x0 < width; x0 += tileWidth) {
                const uint32_t number =
                    TIFFComputeTile(tif, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0, 0);
                const tmsize_t got = TIFFReadEncodedTile(tif, number, tile.data(), static_cast<tmsize_t>(tileBytes));
                if (got != static_cast<tmsize_t>(tileBytes))
                    throw fail("tile " + std::to_string(number) + " cannot be decoded");
                // Tiles at the right and bottom edges are stored full but reach beyond the image,
                // so only the part inside is copied. For 1000 x 600 pixels in tiles of 256, the
                // tile at x0 = 768, y0 = 512 gives 232 columns and 88 rows.
                const size_t rows = std::min<size_t>(tileHeight, height - y0);
                const size_t columnBytes = std::min<size_t>(tileWidth, width - x0) * bytes;
                for (size_t r = 0; r < rows; ++r)
                    std::memcpy(out + (y0 + r) * rowBytes + x0 * bytes, tile.data() + r * tileWidth * bytes,
                                columnBytes);
            }
        }
        return;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag's default is a huge number meaning a single strip for the whole page. Clamping it to
    // the height gives one strip, and also keeps a 0 from reaching the division below.
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = static_cast<uint32_t>(height);
    // Rounded up so that a shorter last strip counts. A height of 1000 with 64 rows per strip
    // needs 16 strips, the last of which has 1000 - 960 = 40 rows.
    const size_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < strips)
        throw fail("it has " + std::to_string(TIFFNumberOfStrips(tif)) + " strips for " + std::to_string(strips) +
                   " needed");
    // Strips span the full width, so they decode straight into out without a copy. Passing wanted
    // as the limit keeps libtiff from writing past the end of out, and a smaller result means that
    // rows are missing.
    for (size_t s = 0; s < strips; ++s) {
        const size_t rows = std::min<size_t>(rowsPerStrip, height - s * rowsPerStrip);
        const tmsize_t wanted = static_cast<tmsize_t>(rows * rowBytes);
        const tmsize_t got =
            TIFFReadEncodedStrip(tif, static_cast<uint32_t>(s), out + s * rowsPerStrip * rowBytes, wanted);
        if (got != wanted)
            throw fail("strip " + std::to_string(s) + " ends early or cannot be decoded");
    }
}

} // namespace

// Works on a copy of info and assigns it at the very end, so a StackError leaves the caller's
// StackInfo as it was.
void ReadTiffHeader(const std::string& path, ProgramVariant variant, StackInfo& info)
{
    TiffFile file(path);
    TIFF* tif = file.Get();

    FirstPage first;
    // libtiff owns this text and releases it when the next directory is read, so it is copied into
    // first before the loop moves on.
    char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr)
        first.Description = description;
    float resolution = 0.0f;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution) == 1)
        first.XResolution = Positive(resolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &first.ResolutionUnit);

    std::vector<PageInfo> pages;
    // Opening the file has already loaded the first directory, so a page is recorded before the
    // next one is asked for.
    do {
        PageInfo page = ReadPageInfo(tif);
        const uint64_t declared = DeclaredBytes(page.Width, page.Height, page.Bits, page.SamplesPerPixel);
        const uint64_t ratio = LargestRatio(page.Compression);
        // Counted far enough to tell whether the page needs decoding to be
        // believed (NeedsDecodeCheck).
        page.Held = HeldBytes(tif, file.Size(), declared / std::min(ratio, kTightRatio) + 1);
        pages.push_back(page);
    } while (TIFFReadDirectory(tif) == 1);
    // TIFFReadDirectory returns 0 both at the end of the chain and on a failure; the recorded
    // error tells the two apart. Without this test a damaged file would pass as a shorter stack.
    if (file.HadError())
        throw StackError(path, "the file is damaged after " + Page(static_cast<uint32_t>(pages.size() - 1)) + " (" +
                                   file.Problem("") + ")");

    Layout layout;
    if (first.Description.compare(0, 7, "ImageJ=") == 0)
        layout = ImageJLayout(path, pages, first);
    else if (ome::LooksLikeOme(first.Description))
        layout = OmeLayout(path, pages, first);
    else
        layout = PlainLayout(pages, first);

    if (layout.Channels > 2)
        throw StackError(path, "the file has " + std::to_string(layout.Channels) +
                                   " channels; only stacks with one or two channels can be read");
    CheckPages(path, pages, layout);
    // Trial decodes are costly, so a page used more than once is decoded once.
    std::vector<bool> decoded(pages.size(), false);
    for (const uint32_t index : layout.Pages)
        if (!decoded[index] && NeedsDecodeCheck(pages[index])) {
            decoded[index] = true;
            CheckPageDecodes(path, file, index, pages[index]);
        }
    const PageInfo& page = pages[layout.Pages.front()];
    const SampleType type = SampleTypeOf(page);
    samples::CheckTimePointFits(path, static_cast<int>(page.Width), static_cast<int>(page.Height), layout.Depth,
                                samples::BytesOf(type));
    // Pages may point at the same data; a time point's still cannot need
    // more than the whole file decodes to.
    uint64_t ratio = 1;
    // The first Depth entries are the first time point of the first channel. Their largest ratio
    // bounds what the file's bytes could decode to.
    for (size_t i = 0; i < static_cast<size_t>(layout.Depth) && i < layout.Pages.size(); ++i)
        ratio = std::max(ratio, LargestRatio(pages[layout.Pages[i]].Compression));
    const uint64_t timePointBytes =
        SaturatingProduct(DeclaredBytes(page.Width, page.Height, page.Bits, 1), static_cast<uint64_t>(layout.Depth));
    // CheckPageHeld looks at one page at a time. A hundred uncompressed pages sharing one strip of
    // 1 MB would each pass it, but together they declare 100 MB in a file of little more than 1
    // MB, and are refused here.
    if (SaturatingProduct(file.Size(), ratio) < timePointBytes)
        throw StackError(path, "a time point declares " + std::to_string(layout.Depth) + " pages of " +
                                   std::to_string(page.Width) + " x " + std::to_string(page.Height) + " samples (" +
                                   std::to_string(timePointBytes) + " bytes), but the file holds only " +
                                   std::to_string(file.Size()) + " bytes");

    StackInfo next = info;
    samples::SetSourceFile(next, path);

    next.Format = StackFormat::Tiff;
    next.FormatText = layout.Kind;
    next.Width = static_cast<int>(page.Width);
    next.Height = static_cast<int>(page.Height);
    next.Depth = layout.Depth;
    next.TimePoints = layout.TimePoints;
    next.ChannelCount = layout.Channels;
    // A spacing that is missing, zero, negative or not finite becomes 1.0 um, and the flag records
    // that the value does not come from the file.
    next.XYSpacingAssumed = !Positive(layout.XYSpacing);
    next.ZSpacingAssumed = !Positive(layout.ZSpacing);
    next.XYSpacing = next.XYSpacingAssumed ? 1.0 : layout.XYSpacing;
    next.ZSpacing = next.ZSpacingAssumed ? 1.0 : layout.ZSpacing;
    // For other variants this function leaves TimeStep alone, even if the file gives an interval.
    if (variant == ProgramVariant::Interactive)
        next.TimeStep = Positive(layout.TimeStep).value_or(0.0);
    next.Samples = type;
    next.BytesPerSample = samples::BytesOf(type);
    next.SampleTypeName = SampleTypeName(page);
    next.DataTypeText = next.SampleTypeName + ", " + layout.Kind;
    next.TiffPageOffsets.clear();
    // Entry by entry parallel to TiffPages, which is why it is built before layout.Pages is moved
    // away.
    for (const uint32_t index : layout.Pages)
        next.TiffPageOffsets.push_back(pages[index].Offset);
    next.TiffPages = std::move(layout.Pages);
    info = std::move(next);
}

// Returns the samples of one time point of one channel as decoded, section after section.
// timePoint and channel count from 1 and must lie within info's ranges; ReadTiffTimePoint has its
// request checked first.
std::vector<uint8_t> ReadTiffSamples(const StackInfo& info, const std::string& path, int timePoint, int channel)
{
    const size_t depth = static_cast<size_t>(info.Depth);
    // Both lists must fit the dimensions, since they are indexed below without further tests.
    if (info.TiffPages.size() !=
            depth * static_cast<size_t>(info.TimePoints) * static_cast<size_t>(info.ChannelCount) ||
        info.TiffPageOffsets.size() != info.TiffPages.size())
        throw StackError(path, "the stack was not opened as a TIFF file");

    const size_t bytes = static_cast<size_t>(samples::BytesOf(info.Samples));
    const size_t planeBytes = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height) * bytes;
    std::vector<uint8_t> raw;
    try {
        raw.resize(planeBytes * depth);
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory for one time point");
    }

    TiffFile file(path);
    // Same order as Layout::Pages: with depth 3 and 2 time points, time point 2 of channel 1
    // starts at entry 3, and time point 1 of channel 2 at entry 3 * (0 + 2 * 1) = 6.
    const size_t first = depth * (static_cast<size_t>(timePoint - 1) +
                                  static_cast<size_t>(info.TimePoints) * static_cast<size_t>(channel - 1));
    for (size_t z = 0; z < depth; ++z) {
        const uint32_t index = info.TiffPages[first + z];
        // Straight to the page's directory: TIFFSetDirectory would walk the
        // chain from the first page every time.
        if (TIFFSetSubDirectory(file.Get(), info.TiffPageOffsets[first + z]) != 1)
            throw StackError(path, "cannot read " + Page(index) + ": " + file.Problem("the page is missing"));
        // The file is opened again for each read and may have been replaced since its header was
        // read. ReadPage writes by the page's own size, so that must equal the size raw was
        // allocated for.
        const PageInfo page = ReadPageInfo(file.Get());
        if (page.SamplesPerPixel != 1 || page.Width != static_cast<uint32_t>(info.Width) ||
            page.Height != static_cast<uint32_t>(info.Height) || SampleTypeOf(page) != info.Samples)
            throw StackError(path, Page(index) + " differs from what the file held when it was opened");
        ReadPage(path, file, index, page, bytes, raw.data() + z * planeBytes);
    }
    // Catches errors that libtiff reported while still returning the full number of bytes, so that
    // doubtful samples are not passed on.
    if (file.HadError())
        throw StackError(path, "cannot read the data: " + file.Problem(""));
    return raw;
}

// The request is checked before the file is touched, and the samples are read in full before
// StretchTimePoint is given dest, so a failed read does not leave dest half filled.
void ReadTiffTimePoint(StackInfo& info, const std::string& path, int timePoint, int channel, SliceStack& dest)
{
    samples::CheckReadRequest(info, path, timePoint, channel, dest);
    const std::vector<uint8_t> raw = ReadTiffSamples(info, path, timePoint, channel);
    info.Channel(channel) = samples::StretchTimePoint(raw, info.Samples, info, dest);
}

} // namespace caryndel
