/*
 * Turns a run's stage and outcome events into text on stderr, in one of three modes. In bar mode
 * each stage overwrites the same terminal line, and barShown_ remembers that such a line is
 * standing, so that Done and the destructor wipe it through Clear before other text follows.
 */
#include "Progress.h"

#include <cstdio>
#include <string>

namespace caryndel {
namespace {

// Share of a time point done when a stage starts (the interactive program's
// progress steps).
int PercentAt(RunStage stage)
{
    switch (stage) {
    case RunStage::Reading:
        return 0;
    case RunStage::PreProcessing:
        return 10;
    case RunStage::BackgroundForeground:
        return 20;
    case RunStage::ObjectDetection:
        return 40;
    case RunStage::SeedDetection:
        return 60;
    case RunStage::RegionGrowing:
        return 75;
    case RunStage::PostProcessing:
        return 95;
    case RunStage::Writing:
        return 100;
    }
    return 0;
}

} // namespace

void Progress::Stage(int ordinal, int timePoint, RunStage stage)
{
    if (mode_ == Mode::Silent)
        return;
    if (mode_ == Mode::Lines) {
        std::fprintf(stderr, "[%d/%d] time point %d: %s\n", ordinal, count_, timePoint, StageName(stage));
        return;
    }
    constexpr int width = 24;
    const int percent = PercentAt(stage);
    // Integer division rounds down: 40 % gives 40 * 24 / 100 = 9 filled cells and 15 dots, and
    // only 100 % fills the bar.
    const int filled = percent * width / 100;
    const std::string bar =
        std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.');
    // Padding the name to 34 columns erases the tail of a longer name drawn before; with no
    // newline, the next \r returns to this same line.
    std::fprintf(stderr, "\r[%d/%d] time point %d [%s] %3d%% %-34s", ordinal, count_, timePoint, bar.c_str(), percent,
                 StageName(stage));
    std::fflush(stderr);
    barShown_ = true;
}

void Progress::Done(const TimePointOutcome& outcome)
{
    if (mode_ == Mode::Silent)
        return;
    Clear();
    std::string diameter;
    // Without a positive estimate the clause stays empty.
    if (outcome.EstimatedNucleusDiameter > 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, ", nucleus diameter %.2f um (estimated)", outcome.EstimatedNucleusDiameter);
        diameter = text;
    }
    std::fprintf(stderr, "time point %d: %d %s%s, %zu file(s) written%s\n", outcome.TimePoint, outcome.Nuclei,
                 outcome.Nuclei == 1 ? "nucleus" : "nuclei", diameter.c_str(), outcome.Written.size(),
                 outcome.Ok() ? "" : ", some failed");
}

void Progress::Clear()
{
    if (mode_ == Mode::Bar && barShown_) {
        // The blanks cover the old bar, and the second \r puts the next message at the left edge.
        std::fprintf(stderr, "\r%-100s\r", "");
        std::fflush(stderr);
        barShown_ = false;
    }
}

} // namespace caryndel
