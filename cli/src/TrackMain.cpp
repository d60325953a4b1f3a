// caryndel-track: links the nuclei of a segmented series into tracks with
// divisions, from the result folders its run records describe.
#include "caryndel/Linker.h"
#include "caryndel/TrackMeasureColumns.h"
#include "caryndel/ResultSeries.h"
#include "caryndel/SeriesTracking.h"
#include "caryndel/TrackFiles.h"

#include "MessageText.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>

using namespace caryndel;
using namespace caryndel::track;

namespace {

// What the command line decides. Link starts with LinkOptions' own defaults, which the help shows,
// and both measuring switches are on unless a flag turns them off.
struct TrackOptions {
    std::vector<std::string> Paths;
    std::string Output;
    LinkOptions Link;
    bool Measure = true;
    bool Surfaces = true;
};

// The options; a status to exit with when they end the program (help, a
// usage error).
std::optional<int> ParseTrackOptions(int argc, char** argv, TrackOptions& o)
{
    // The flags are worded as refusals, so they land in locals and are inverted into the options
    // after parsing.
    bool noGaps = false;
    CLI::App app{"Links the nuclei of consecutive time points of one segmented stack into tracks, with divisions "
                 "(one nucleus into two), nuclei entering and leaving at the stack's faces and single missed time "
                 "points bridged. Reads the labels each run record (PREFIX_run.json) lists and writes into the "
                 "output directory: tracks.csv (one row per nucleus per time point), res_track.txt and "
                 "maskNNN.tif (the Cell Tracking Challenge's format, mask values are track ids) and lineage.png "
                 "(the division tree over time).",
                 "caryndel-track"};
    app.add_option("paths", o.Paths, "Result directories (every *_run.json in each) or run records of one stack")
        ->required()
        ->type_name("DIR|RECORD.json");
    app.add_option("-o,--output", o.Output, "Directory for the tracking's files (made when missing)")->required();
    // Parsing writes straight into o.Link. capture_default_str takes the value the member holds at
    // this moment as the default shown, so defaults must be set before this call.
    app.add_option("--max-jump", o.Link.MaxJump, "Farthest link, in diameters of the earlier nucleus")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 10.0));
    app.add_option("--division-cost", o.Link.Division,
                   "Cost of a division on top of its two links (a diameter of motion costs 10)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--appear-cost", o.Link.Appear,
                   "Cost of a nucleus appearing or vanishing inside the stack (at a face: half of it)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1000.0));
    app.add_flag("--no-gaps", noGaps, "Do not bridge a nucleus missing from one time point");
    bool noMeasure = false, noSurface = false;
    app.add_flag("--no-measure", noMeasure,
                 "Leave out the measurement columns of caryndel-table (true centroid, shape, intensities)");
    app.add_flag("--no-surface", noSurface,
                 "Leave out the mesh columns (surface area, sphericity, solidity), which take most of the "
                 "measuring time");
    app.footer("Exit status: 0 when every file was written; 1 when a record or label file cannot be read or a "
               "file cannot be written; 2 for a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help ends with 0; every parse error becomes 2, which keeps 1 for failed tracking.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Derived after parsing, because they follow the final --appear-cost: a value of 8 makes
    // leaving cost 8 too, and appearing or leaving at a border 4 each.
    o.Link.Leave = o.Link.Appear;
    o.Link.AppearAtBorder = o.Link.LeaveAtBorder = 0.5 * o.Link.Appear;
    o.Link.BridgeGaps = !noGaps;
    o.Measure = !noMeasure;
    o.Surfaces = !noSurface;
    return std::nullopt;
}

// On a terminal each progress line replaces the one before.
struct ProgressLine {
    // Tests stderr, where the progress goes, so redirecting standard output does not change the
    // style.
    bool Terminal = ::isatty(2) == 1;
    const char* Start() const { return Terminal ? "\r" : ""; }
    const char* End() const { return Terminal ? "" : "\n"; }
    // On a terminal the last progress line is still open and needs a newline before other text;
    // elsewhere each line has already ended itself.
    void Finish() const { std::fprintf(stderr, "%s", Terminal ? "\n" : ""); }
};

// The summary goes to standard output while progress and warnings use stderr, so a script can
// capture it alone.
void PrintSummary(const TrackingSummary& summary, const std::string& output)
{
    std::printf("%d time point%s, %zu %s, %zu track%s, %d division%s; written to %s\n", summary.TimePoints,
                summary.TimePoints == 1 ? "" : "s", summary.Nuclei, summary.Nuclei == 1 ? "nucleus" : "nuclei",
                summary.Tracks, summary.Tracks == 1 ? "" : "s", summary.Divisions, summary.Divisions == 1 ? "" : "s",
                Printable(output).c_str());
}

// The progress lines on standard error.
TrackingHooks ProgressHooks(const ProgressLine& line, const int& unreadInputs)
{
    // The hooks keep references to line and unreadInputs, so both must outlive them. unreadInputs
    // is a reference also because its value changes after the hooks are made.
    TrackingHooks hooks;
    hooks.Missing = [](int timePoint) {
        std::fprintf(stderr, "caryndel-track: time point %d has no results; tracks may bridge it\n", timePoint);
    };
    // k counts from 0: the first of 12 steps is shown as "1 of 12".
    hooks.Linking = [&line](int k, int count, int timePoint) {
        std::fprintf(stderr, "%scaryndel-track: linking time point %d (%d of %d)%s", line.Start(), timePoint, k + 1,
                     count, line.End());
    };
    hooks.Linked = [&line, &unreadInputs] {
        line.Finish();
        // The first unread input was reported in full when it occurred, so only the others are
        // counted here: 4 unread inputs print "3 more", while 0 or 1 print nothing.
        if (unreadInputs > 1)
            std::fprintf(stderr, "caryndel-track: the same for %d more time points\n", unreadInputs - 1);
    };
    hooks.Writing = [&line](int k, int count) {
        std::fprintf(stderr, "%scaryndel-track: writing mask %d of %d%s", line.Start(), k + 1, count, line.End());
    };
    return hooks;
}

int RunTracking(int argc, char** argv)
{
    TrackOptions o;
    if (const std::optional<int> status = ParseTrackOptions(argc, argv, o))
        return *status;
    try {
        TrackingSettings settings{o.Paths, o.Output, o.Link, {}};
        // Declared before hooks, which refer to it and to the counter below.
        const ProgressLine line;
        int unreadInputs = 0;
        TrackingHooks hooks = ProgressHooks(line, unreadInputs);
        // Has to come before TrackResultSeries, which receives the settings and hooks handed over
        // here. With --no-measure both go on as they are and the counter stays 0.
        if (o.Measure)
            AddMeasureColumns(settings, hooks, o.Surfaces, [&](const std::string& problem, int count) {
                // The newest count is kept for the Linked hook, but only the first problem is
                // printed, so a series whose inputs are all missing does not flood the terminal.
                unreadInputs = count;
                if (count == 1)
                    std::fprintf(stderr, "caryndel-track: %s; the intensity columns are left empty\n",
                                 Printable(problem).c_str());
            });
        const TrackingSummary summary = TrackResultSeries(settings, hooks);
        // Closes the last mask line, so that the summary starts on a line of its own.
        line.Finish();
        PrintSummary(summary, o.Output);
    } catch (const std::exception& e) {
        // Below a progress line a terminal still shows.
        std::fprintf(stderr, "%scaryndel-track: %s\n", ::isatty(2) == 1 ? "\n" : "", Printable(e.what()).c_str());
        // A failure while reading, linking or writing ends here with status 1 and no summary.
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return RunTracking(argc, argv);
}
