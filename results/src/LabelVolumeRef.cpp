/*
 * Validates a view of a label volume that holds a plain pointer and sizes. The constructors refuse
 * bad arguments at once, and Require repeats the test before use, naming the output that needed
 * the volume.
 */
#include "caryndel/LabelVolumeRef.h"

#include <stdexcept>
#include <string>

namespace caryndel {
namespace {

// The length is compared only for positive sizes, since a negative one would become huge as
// size_t; the delegated constructor then reports the bad size. A 4 x 3 x 2 volume needs exactly 24
// labels.
const int32_t* CheckedData(const std::vector<int32_t>& labels, int width, int height, int depth)
{
    if (width >= 1 && height >= 1 && depth >= 1) {
        const size_t voxels = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
        if (labels.size() != voxels)
            throw std::invalid_argument("label volume: " + std::to_string(labels.size()) + " labels for " +
                                        std::to_string(voxels) + " voxels");
    }
    return labels.data();
}

} // namespace

LabelVolumeRef::LabelVolumeRef(const int32_t* labels, int width, int height, int depth, int labelCount)
    : Labels(labels), Width(width), Height(height), Depth(depth), LabelCount(labelCount)
{
    if (labels == nullptr)
        throw std::invalid_argument("label volume: no labels");
    if (width < 1 || height < 1 || depth < 1)
        throw std::invalid_argument("label volume: sizes " + std::to_string(width) + " x " + std::to_string(height) +
                                    " x " + std::to_string(depth) + " are not all positive");
    if (labelCount < 1)
        throw std::invalid_argument("label volume: label count " + std::to_string(labelCount) + " is below 1");
}

// Only the vector's data pointer is kept, so the vector must outlive the view and must not
// reallocate meanwhile.
LabelVolumeRef::LabelVolumeRef(const std::vector<int32_t>& labels, int width, int height, int depth, int labelCount)
    : LabelVolumeRef(CheckedData(labels, width, height, depth), width, height, depth, labelCount)
{
}

void LabelVolumeRef::Require(const char* what) const
{
    if (Labels == nullptr || Width < 1 || Height < 1 || Depth < 1 || LabelCount < 1)
        throw std::invalid_argument(std::string(what) + ": no label volume");
}

} // namespace caryndel
