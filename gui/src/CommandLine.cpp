/*
 * Answers help and version requests by comparing the raw arguments one by one and writing plain
 * text to the caller's stream, using no Qt class.
 */
#include "caryndel/gui/CommandLine.h"

#include "caryndel/RunRecord.h"

#include <string_view>

namespace caryndel::gui {

bool PrintHelpOrVersion(int argc, char* argv[], const ProgramHelp& help, std::ostream& out)
{
    // Starts at 1 to skip the program's own name; the first match wins, so "--version --help"
    // prints only the version.
    for (int i = 1; i < argc; ++i) {
        // The view makes == compare characters; two char pointers would compare addresses.
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            out << help.Name << ' ' << ProgramBuildInfo().Version << '\n';
            return true;
        }
        if (argument == "--help" || argument == "-h") {
            out << "Usage: " << help.Name << " [Qt options]\n\n"
                << help.Summary << "\n\n"
                << help.Details << "\n\n"
                << "Options:\n"
                << "  -h, --help     print this help and exit\n"
                << "  --version      print the version and exit\n"
                << "  -platform NAME, -style NAME, -geometry WxH+X+Y ...\n"
                << "                 Qt's own options (see QApplication)\n\n"
                << "Needs a display (on a machine without one: xvfb-run -a " << help.Name << ").\n";
            return true;
        }
    }
    // Nothing has been printed and argv is unchanged here.
    return false;
}

} // namespace caryndel::gui
