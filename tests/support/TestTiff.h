/*
 * Builds TIFF files from samples held in memory. A page carries its own geometry, sample type and
 * raw bytes, while one set of options covers the whole file, so compression, layout and resolution
 * are the same on each page. MakePage derives the sample format from a C++ type, and WriteTiff
 * turns the pages into successive TIFF directories in vector order, throwing std::runtime_error
 * when libtiff fails to open or write.
 */
#pragma once

// Small TIFF files for the tests, written with libtiff.

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace caryndel::test {

struct TiffPage {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Bits = 16;
    uint16_t Format = SAMPLEFORMAT_UINT;
    uint16_t SamplesPerPixel = 1;
    uint32_t SubfileType = 0;
    // Must hold Height * Width * SamplesPerPixel samples of Bits each, as WriteTiff computes its
    // offsets from those fields and does not check the size.
    std::vector<uint8_t> Bytes; // samples in the machine's byte order, rows one after the other
};

// A page of width x height samples of type T (the format follows T).
template <typename T> TiffPage MakePage(uint32_t width, uint32_t height, const std::vector<T>& samples)
{
    TiffPage page;
    page.Width = width;
    page.Height = height;
    // uint16_t gives 16 and float gives 32.
    page.Bits = static_cast<uint16_t>(8 * sizeof(T));
    page.Format = std::is_floating_point_v<T> ? SAMPLEFORMAT_IEEEFP
                  : std::is_signed_v<T>       ? SAMPLEFORMAT_INT
                                              : SAMPLEFORMAT_UINT;
    page.Bytes.resize(samples.size() * sizeof(T));
    // SamplesPerPixel stays 1 here; a caller with interleaved RGB samples sets it to 3 afterwards.
    std::memcpy(page.Bytes.data(), samples.data(), page.Bytes.size());
    return page;
}

struct TiffOptions {
    std::string Mode = "w"; // "wl" / "wb": byte order; "w8": BigTIFF
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t Predictor = 0; // 0: none set
    uint32_t RowsPerStrip = 0; // 0: one strip per page
    uint32_t Tile = 0; // tile width and height (a multiple of 16); 0: strips
    std::string Description; // of the first page
    double XResolution = 0.0; // 0: none
    uint16_t ResolutionUnit = RESUNIT_NONE;
};

inline void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages, const TiffOptions& o = {})
{
    TIFF* tif = TIFFOpen(path.c_str(), o.Mode.c_str());
    if (tif == nullptr)
        throw std::runtime_error("cannot create " + path);
    for (size_t i = 0; i < pages.size(); ++i) {
        const TiffPage& p = pages[i];
        // TIFFWriteDirectory below ends a directory and starts a blank one, so the tags are set
        // anew for each page, and before its pixel data.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, p.SubfileType);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.Width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.Height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.Bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.Format);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.SamplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.SamplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, o.Compression);
        // Predictor belongs to the codec, so libtiff accepts it only once the compression is set.
        if (o.Predictor != 0)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, o.Predictor);
        if (i == 0 && !o.Description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, o.Description.c_str());
        if (o.XResolution > 0.0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, o.XResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, o.XResolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, o.ResolutionUnit);
        }
        // Samples must fill whole bytes: 16 bits and 3 samples give 16 / 8 * 3 = 6 bytes a pixel.
        const size_t pixelBytes = size_t{p.Bits} / 8 * p.SamplesPerPixel;
        const size_t rowBytes = p.Width * pixelBytes;
        bool ok = true;
        if (o.Tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, o.Tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, o.Tile);
            std::vector<uint8_t> tile(size_t{o.Tile} * o.Tile * pixelBytes);
            for (uint32_t y0 = 0; y0 < p.Height; y0 += o.Tile)
                for (uint32_t x0 = 0; x0 < p.Width; x0 += o.Tile) {
                    // Edge tiles are stored at full size, so clearing the buffer pads them with
                    // zeros instead of the previous tile's pixels. A 20 x 20 page with 16-pixel
                    // tiles takes four tiles, and the right-hand ones copy just 4 columns.
                    std::fill(tile.begin(), tile.end(), uint8_t{0});
                    for (uint32_t y = y0; y < std::min(p.Height, y0 + o.Tile); ++y)
                        std::memcpy(&tile[(y - y0) * o.Tile * pixelBytes], &p.Bytes[y * rowBytes + x0 * pixelBytes],
                                    (std::min(p.Width, x0 + o.Tile) - x0) * pixelBytes);
                    // After a failed write, ok stays false and short-circuits the remaining
                    // writes.
                    ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(),
                                                    static_cast<tmsize_t>(tile.size())) >= 0;
                }
        } else {
            const uint32_t rows = o.RowsPerStrip == 0 ? p.Height : o.RowsPerStrip;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
            for (uint32_t s = 0; s * rows < p.Height; ++s) {
                // The last strip may be shorter: 10 rows at 4 per strip make strips of 4, 4 and 2.
                const uint32_t n = std::min(rows, p.Height - s * rows);
                ok = ok && TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(&p.Bytes[s * rows * rowBytes]),
                                                 static_cast<tmsize_t>(n * rowBytes)) >= 0;
            }
        }
        if (!ok || !TIFFWriteDirectory(tif)) {
            // Closes the handle before throwing; the file itself stays on disk.
            TIFFClose(tif);
            throw std::runtime_error("cannot write " + path);
        }
    }
    TIFFClose(tif);
}

} // namespace caryndel::test
