#pragma once

#include <locale.h>

#include <ostream>

namespace caryndel::detail {

// Makes the calling thread use the C locale until the scope ends, so that
// printf-style formatting (ours and libics') writes "." as the decimal point
// whatever locale the program has set.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t previous_;
};

// printf-style formatting appended to out as raw bytes (the stream's own
// locale plays no part). Call inside a CLocaleScope.
void Print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace caryndel::detail
