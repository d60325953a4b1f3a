/*
 * Turns text such as "1-5,8" into time point numbers by cutting it at commas and each item at its
 * first dash. A set sorts the numbers and drops repeats. The result is assigned only after the
 * whole list has passed, so a failed call leaves timePoints unchanged.
 */
#include "TimePointList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace caryndel {
namespace {

std::string Trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

bool ParseNumber(const std::string& text, long& value)
{
    // strtol alone would accept leading blanks and a sign, so "+3" is refused here.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // errno catches overflow, the end test trailing text as in "3x".
    return errno == 0 && *end == '\0';
}

} // namespace

bool ParseTimePointList(const std::string& text, int count, std::vector<int>& timePoints, std::string& error)
{
    std::set<int> chosen;
    size_t start = 0;
    while (true) {
        // Without a further comma, npos is cut to the text's end. "1," leaves an empty last item,
        // which is refused.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = Trimmed(text.substr(start, comma - start));
        const size_t dash = item.find('-');
        long first = 0, last = 0;
        const bool ok = dash == std::string::npos ? ParseNumber(item, first) && (last = first, true)
                                                  : ParseNumber(Trimmed(item.substr(0, dash)), first) &&
                                                        ParseNumber(Trimmed(item.substr(dash + 1)), last);
        if (!ok || first > last) {
            error = "\"" + item + "\" is not a time point or a range like 2-5";
            return false;
        }
        // Checked before the loop, which bounds it and keeps the cast to int in range.
        if (first < 1 || last > count) {
            error = "\"" + item + "\" is outside the file's time points 1-" + std::to_string(count);
            return false;
        }
        for (long t = first; t <= last; ++t)
            chosen.insert(static_cast<int>(t));
        if (comma == text.size())
            break;
        start = comma + 1;
    }
    timePoints.assign(chosen.begin(), chosen.end());
    return true;
}

} // namespace caryndel
