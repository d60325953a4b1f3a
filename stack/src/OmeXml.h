#pragma once

// The part of an OME-TIFF's OME-XML the reader needs: the first image's
// Pixels element and which page holds each of its planes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace caryndel::ome {

struct Pixels {
    int SizeX = 0;
    int SizeY = 0;
    int SizeZ = 1;
    int SizeC = 1;
    int SizeT = 1;
    std::string DimensionOrder = "XYZCT";
    std::optional<double> PhysicalSizeX;
    std::string PhysicalSizeXUnit = "\xC2\xB5m";
    std::optional<double> PhysicalSizeZ;
    std::string PhysicalSizeZUnit = "\xC2\xB5m";
    std::optional<double> TimeIncrement;
    std::string TimeIncrementUnit = "s";
    // The page of every plane, planes in DimensionOrder.
    std::vector<uint32_t> PlanePages;

    // The plane of (z, c, t) in DimensionOrder.
    size_t PlaneIndex(int z, int c, int t) const;
};

// Whether an image description holds OME-XML.
bool LooksLikeOme(const std::string& description);

// Parses the first Image's Pixels of the OME-XML xml found in the file at
// path (named fileName), which has pageCount pages. Throws StackError naming
// path for XML that cannot be parsed, sizes that are missing or invalid, a
// DimensionOrder that is not XY followed by Z, C and T, planes stored in
// another file, and planes without a page of this file.
Pixels ParsePixels(const std::string& path, const std::string& xml, const std::string& fileName, size_t pageCount);

} // namespace caryndel::ome
