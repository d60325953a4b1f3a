#pragma once

// Numbers and words in the metadata text of TIFF files (ImageJ
// descriptions, OME-XML attributes).

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace caryndel::metadata {

inline std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A number in the C locale's form whatever the process locale (the window
// programs run under the user's).
inline std::optional<double> ParseNumber(const std::string& text)
{
    const std::string trimmed = Trim(text);
    double value = 0.0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
    if (trimmed.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace caryndel::metadata
