/*
 * Writes a label volume as an uncompressed TIFF stack with one page per section, in 16 or 32 bits
 * per sample. libtiff works on a growing memory buffer through the callbacks below, because it has
 * to go back and patch offsets, and the finished bytes reach the stream in one write. The pages
 * are made in two passes, first all directories and then all pixel data, so that the sections lie
 * one after the other. libtiff's messages are collected in the same buffer object and become the
 * text of the exception if a step fails.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"

#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace caryndel {
namespace {

// libtiff writes into memory through these procedures; the finished bytes
// then go to the stream (AtomicFile's cannot seek back to patch offsets).
struct MemoryFile {
    std::string Bytes;
    uint64_t Position = 0;
    std::string FirstError;
};

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const size_t count = static_cast<size_t>(size);
    // Grows the buffer when a write passes its end; if an earlier seek went further, the gap is
    // filled with zeros.
    if (file->Position + count > file->Bytes.size())
        file->Bytes.resize(static_cast<size_t>(file->Position) + count);
    std::memcpy(&file->Bytes[static_cast<size_t>(file->Position)], data, count);
    file->Position += count;
    return size;
}

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // A position at or past the end yields 0 bytes instead of an underflow in the subtraction.
    const uint64_t available = file->Position < file->Bytes.size() ? file->Bytes.size() - file->Position : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(available, static_cast<uint64_t>(size)));
    std::memcpy(data, file->Bytes.data() + file->Position, count);
    file->Position += count;
    return static_cast<tmsize_t>(count);
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR)
        offset += file->Position;
    else if (whence == SEEK_END)
        offset += file->Bytes.size();
    // The position may lie beyond the end; the buffer grows only when something is written there.
    file->Position = offset;
    return offset;
}

int CloseProc(thandle_t)
{
    return 0;
}
toff_t SizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->Bytes.size();
}
int MapProc(thandle_t, void**, toff_t*)
{
    // Returning 0 declines memory mapping, so libtiff goes through ReadProc.
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) { }

// Keeps the first message, cut to 511 characters, as later ones are often consequences of it.
// Returning 1 tells libtiff the message is handled, so its global handlers stay quiet. It also
// serves for warnings, so the text kept may be one.
int KeepError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto* file = static_cast<MemoryFile*>(user);
    if (file->FirstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        file->FirstError = text;
    }
    return 1;
}

std::string Shortest(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

bool LabeledTiffNeeds32Bits(const LabelVolumeRef& volume)
{
    // A LabelCount of 65535 passes with its highest label 65534, while 65536 already selects 32
    // bits. The voxels are scanned as well, because the data may hold labels beyond LabelCount.
    if (volume.LabelCount - 1 >= 65535)
        return true;
    const size_t count = volume.VoxelCount();
    return std::any_of(volume.Labels, volume.Labels + count, [](int32_t label) { return label > 65535; });
}

void WriteLabeledObjectsTiff(std::ostream& out, const LabelVolumeRef& volume, double xySpacing, double zSpacing)
{
    volume.Require("labelled TIFF");
    const bool wide = LabeledTiffNeeds32Bits(volume);
    const uint16_t bits = wide ? 32 : 16;
    const size_t sampleBytes = bits / 8;
    // At 16 bits a 1000 x 1000 section takes 2,000,000 bytes. The limit below is 4 GiB less 16
    // MiB, which leaves room for directories, so 2139 such sections still fit a classic TIFF and
    // 2140 do not.
    const size_t sliceBytes = volume.SliceSize() * sampleBytes;
    // Classic TIFF offsets are 32-bit; a larger volume becomes a BigTIFF.
    const bool big = sliceBytes * static_cast<size_t>(volume.Depth) > (uint64_t{1} << 32) - (uint64_t{1} << 24);

    // ImageJ takes the stack's sizes and calibration from its description;
    // tifffile and napari read the same.
    std::string description = "ImageJ=1.11a\nimages=" + std::to_string(volume.Depth) + "\n";
    if (volume.Depth > 1)
        description += "slices=" + std::to_string(volume.Depth) + "\n";
    // NaN, infinity, zero and negative sizes all count as uncalibrated, which also protects the
    // division for the resolution tags.
    const bool calibrated = xySpacing > 0.0 && std::isfinite(xySpacing);
    if (calibrated)
        description += "unit=micron\n";
    if (calibrated && zSpacing > 0.0 && std::isfinite(zSpacing))
        description += "spacing=" + Shortest(zSpacing) + "\n";
    description += "loop=false\nmin=0.0\nmax=" + std::to_string(std::max(volume.LabelCount - 1, 0)) + ".0\n";

    MemoryFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, KeepError, &file);
    // The plus sign allows reading as well as writing, needed because the second pass loads each
    // directory again; the 8 selects BigTIFF. The file object is handed over by address and must
    // stay alive until TIFFClose.
    TIFF* tif = TIFFClientOpenExt("labels", big ? "w8+" : "w+", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr)
        throw std::runtime_error("libtiff cannot start the file: " + file.FirstError);

    // ImageJ, and tifffile for ImageJ files, read the sections as one block
    // from the first page's data on: every directory is written first, with
    // its strip arrays deferred, then the sections one after the other.
    bool ok = true;
    for (int z = 0; z < volume.Depth && ok; ++z) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(volume.Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(volume.Height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t{SAMPLEFORMAT_UINT});
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISBLACK});
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG});
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_NONE});
        // A section is a single strip, which is why the second pass writes strip 0 only, with the
        // full slice size.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(volume.Height));
        if (z == 0)
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (calibrated) {
            // Pixels per micron; ImageJ names the unit in the description.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0 / xySpacing);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0 / xySpacing);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t{RESUNIT_NONE});
        }
        // The order matters: deferral has to be requested before the directory is written, so that
        // its strip offsets and sizes can be filled in later.
        ok = TIFFDeferStrileArrayWriting(tif) == 1 && TIFFWriteCheck(tif, 0, "labels") == 1 &&
             TIFFWriteDirectory(tif) == 1;
    }
    std::vector<uint8_t> slice(sliceBytes);
    for (int z = 0; z < volume.Depth && ok; ++z) {
        const int32_t* labels = volume.Labels + volume.Index(z, 0, 0);
        if (wide) {
            auto* samples = reinterpret_cast<uint32_t*>(slice.data());
            for (size_t i = 0; i < volume.SliceSize(); ++i)
                samples[i] = labels[i] > 0 ? static_cast<uint32_t>(labels[i]) : 0u;
        } else {
            // The cast loses nothing, since this branch is reached only if no label exceeds 65535.
            // Negative labels become 0, as in the wide branch.
            auto* samples = reinterpret_cast<uint16_t*>(slice.data());
            for (size_t i = 0; i < volume.SliceSize(); ++i)
                samples[i] = labels[i] > 0 ? static_cast<uint16_t>(labels[i]) : uint16_t{0};
        }
        // Goes back to the section's directory, writes its pixels, then stores the strip's offset
        // and size that the first pass left open.
        ok = TIFFSetDirectory(tif, static_cast<tdir_t>(z)) == 1 &&
             TIFFWriteEncodedStrip(tif, 0, slice.data(), static_cast<tmsize_t>(sliceBytes)) ==
                 static_cast<tmsize_t>(sliceBytes) &&
             TIFFForceStrileArrayWriting(tif) == 1;
    }
    // Closing comes before the result is tested, so the handle is released on failure too, and
    // before the bytes are copied out, since libtiff may still write while closing.
    TIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff cannot write the labels: " + file.FirstError);
    out.write(file.Bytes.data(), static_cast<std::streamsize>(file.Bytes.size()));
}

void SaveLabeledObjectsTiff(const std::string& path, const LabelVolumeRef& volume, double xySpacing, double zSpacing)
{
    volume.Require("labelled TIFF");
    try {
        WriteFileAtomically(path,
                            [&](std::ostream& out) { WriteLabeledObjectsTiff(out, volume, xySpacing, zSpacing); });
    } catch (const StackError&) {
        // Caught first so that an error of this type passes unchanged instead of being wrapped
        // with the path below.
        throw;
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory to write the labelled TIFF");
    } catch (const std::runtime_error& e) {
        throw StackError(path, e.what());
    }
}

} // namespace caryndel
