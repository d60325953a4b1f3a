#pragma once

#include <clocale>
#include <string>

namespace caryndel {

// Switches the process to the plain "C" locale for a scope and restores the
// previous one afterwards. Every call into libics runs under it.
//
// libics saves the pointer returned by setlocale(LC_ALL, NULL) while it
// parses or writes a header and restores it afterwards; once the application
// has set a mixed locale (Qt sets LC_CTYPE to C.UTF-8), that pointer has been
// freed by libics' own setlocale call by then. Under the plain "C" locale the
// saved name is static, so every libics call goes through this guard.
class ScopedCLocale {
public:
    ScopedCLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current != nullptr ? current : "C";
        std::setlocale(LC_ALL, "C");
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    std::string saved_;
};

} // namespace caryndel
