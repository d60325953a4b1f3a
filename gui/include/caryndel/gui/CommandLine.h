#pragma once

#include <ostream>

namespace caryndel::gui {

// What a window program prints for --help (and -h) and --version, before it
// creates its QApplication: so both work without a display, and the manual
// pages are made from them at build time. `summary` is one line, `details`
// the paragraphs after the usage line.
struct ProgramHelp {
    const char* Name;
    const char* Summary;
    const char* Details;
};

// Prints help or version to `out` and returns true when the arguments ask
// for one of them (the program then exits with status 0); returns false
// otherwise, leaving Qt's own options (-platform, -style ...) to Qt.
bool PrintHelpOrVersion(int argc, char* argv[], const ProgramHelp& help, std::ostream& out);

} // namespace caryndel::gui
