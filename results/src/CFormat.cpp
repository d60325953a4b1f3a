/*
 * Swaps the thread's locale for a scope's lifetime and, within it, formats text in memory before
 * passing it to the stream unformatted.
 */
#include "CFormat.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace caryndel::detail {

CLocaleScope::CLocaleScope()
{
    c_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_ == static_cast<locale_t>(nullptr))
        throw std::bad_alloc();
    previous_ = uselocale(c_);
}

CLocaleScope::~CLocaleScope()
{
    // The old locale goes back first, because a locale still in use must not be freed.
    uselocale(previous_);
    freelocale(c_);
}

void Print(std::ostream& out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        throw std::runtime_error(std::string("cannot format \"") + format + "\"");
    }
    // Length excludes the terminator: 511 fits, 512 takes the heap path.
    if (static_cast<size_t>(length) < sizeof buffer) {
        va_end(again);
        out.write(buffer, length);
        return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    out.write(text.data(), length);
}

} // namespace caryndel::detail
