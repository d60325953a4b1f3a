#pragma once

// One fuzz input read the way the programs read a stack file. Shared by the
// libFuzzer target and the test that replays the kept inputs.

#include <cstddef>
#include <cstdint>
#include <string>

namespace caryndel::fuzz {

// Between the header file's bytes and its data file's bytes in an input.
inline constexpr char DataSeparator[] = "\n@@ids@@\n";

// Writes data into directory as a stack file and reads it: a TIFF signature
// gives "in.tif" (the whole input), anything else "in.ics" (the bytes before
// DataSeparator) with "in.ids" (the bytes after it; absent without one).
// Then the header and up to two time points of up to two channels are read
// with both program variants. Errors of the readers are expected and
// swallowed; returns how many reads succeeded.
int ReadStackInput(const uint8_t* data, size_t size, const std::string& directory);

} // namespace caryndel::fuzz
