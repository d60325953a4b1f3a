/*
 * Loads one time point of a label volume through libics and returns it as 32-bit integers in one
 * flat vector. ReadLabelVolume takes the sizes from the header's dimension orders, skips to the
 * requested time point, reads one volume of raw bytes and hands it to the Convert instance that
 * fits the file's sample type.
 */
#include "caryndel/Score.h"
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"

#include <libics.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace caryndel::score {
namespace {

// The size of labels sets how many samples are read, so it must be sized beforehand and raw must
// hold that many values of T. Rounding matters for float files: a label stored as 2.9999 becomes
// 3, where a plain cast would give 2.
template <typename T> void Convert(const std::vector<uint8_t>& raw, std::vector<int32_t>& labels)
{
    const T* v = reinterpret_cast<const T*>(raw.data());
    for (size_t i = 0; i < labels.size(); ++i)
        labels[i] = static_cast<int32_t>(std::lround(static_cast<double>(v[i])));
}

} // namespace

std::vector<int32_t> ReadLabelVolume(const std::string& path, int timePoint, int& width, int& height, int& depth)
{
    const ScopedCLocale plainLocale;
    ICS* raw = nullptr;
    Ics_Error error = IcsOpen(&raw, path.c_str(), "r");
    if (error != IcsErr_Ok)
        throw StackError(path, std::string("cannot open ICS file: ") + IcsGetErrorText(error));
    // Owns the handle from here on, so every later throw also closes the file.
    std::unique_ptr<ICS, Ics_Error (*)(ICS*)> ics(raw, IcsClose);
    // A dimension the file lacks keeps size 1: a plain x/y image has depth 1, and a file without t
    // has only time point 1.
    width = height = depth = 1;
    int timePoints = 1;
    for (int i = 0; i < ics->dimensions; ++i) {
        const int size = static_cast<int>(ics->dim[i].size);
        if (std::strcmp(ics->dim[i].order, "x") == 0)
            width = size;
        else if (std::strcmp(ics->dim[i].order, "y") == 0)
            height = size;
        else if (std::strcmp(ics->dim[i].order, "z") == 0)
            depth = size;
        else if (std::strcmp(ics->dim[i].order, "t") == 0)
            timePoints = size;
    }
    if (timePoint < 1 || timePoint > timePoints)
        throw StackError(path, "time point " + std::to_string(timePoint) + " does not exist");
    const size_t bytes = IcsGetImelSize(ics.get());
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
    if (bytes == 0)
        throw StackError(path, "unsupported label data type");
    std::vector<uint8_t> data(count * bytes);
    // The read position starts at the first time point. For time point 3 of a 128 x 128 x 32
    // volume with 2-byte samples, 2 * 1048576 bytes are passed over.
    if (timePoint > 1 &&
        (error = IcsSkipDataBlock(ics.get(), static_cast<size_t>(timePoint - 1) * data.size())) != IcsErr_Ok)
        throw StackError(path, std::string("cannot read the labels: ") + IcsGetErrorText(error));
    if ((error = IcsGetDataBlock(ics.get(), data.data(), data.size())) != IcsErr_Ok)
        throw StackError(path, std::string("cannot read the labels: ") + IcsGetErrorText(error));
    std::vector<int32_t> labels(count);
    switch (ics->imel.dataType) {
    case Ics_uint8:
        Convert<uint8_t>(data, labels);
        break;
    case Ics_sint8:
        Convert<int8_t>(data, labels);
        break;
    case Ics_uint16:
        Convert<uint16_t>(data, labels);
        break;
    case Ics_sint16:
        Convert<int16_t>(data, labels);
        break;
    case Ics_uint32:
        Convert<uint32_t>(data, labels);
        break;
    case Ics_sint32:
        Convert<int32_t>(data, labels);
        break;
    case Ics_real32:
        Convert<float>(data, labels);
        break;
    case Ics_real64:
        Convert<double>(data, labels);
        break;
    default:
        throw StackError(path, "unsupported label data type");
    }
    return labels;
}

} // namespace caryndel::score
