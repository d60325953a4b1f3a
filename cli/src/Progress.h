#pragma once

#include "caryndel/SeriesSegmenter.h"

namespace caryndel {

// Progress of a run on stderr: a bar redrawn in place on a terminal, one line
// per stage otherwise, or nothing.
class Progress {
public:
    enum class Mode { Silent, Lines, Bar };
    Progress(Mode mode, int timePointCount) : mode_(mode), count_(timePointCount) { }
    ~Progress() { Clear(); }

    // ordinal: 1 ... timePointCount, the place of timePoint in this run.
    void Stage(int ordinal, int timePoint, RunStage stage);
    void Done(const TimePointOutcome& outcome);
    // Removes a bar so that a message can follow on a clean line.
    void Clear();

private:
    Mode mode_;
    int count_;
    bool barShown_ = false;
};

} // namespace caryndel
