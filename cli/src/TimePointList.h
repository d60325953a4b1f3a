#pragma once

#include <string>
#include <vector>

namespace caryndel {

// Parses a list of time points such as "1-5,8" (1-based, each within
// 1 ... count) into ascending numbers without repeats. On a malformed list
// returns false and describes the problem in error.
bool ParseTimePointList(const std::string& text, int count, std::vector<int>& timePoints, std::string& error);

} // namespace caryndel
