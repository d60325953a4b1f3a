#pragma once

#include "caryndel/MLSSegmenter.h"
#include "caryndel/RunStage.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace caryndel {

// Everything one segmentation run hands the engine: the stack sizes, the
// parameters (voxel sizes included) and the sections of the chosen channel.
struct RunRequest {
    int Height = 0;
    int Width = 0;
    int ChannelCount = 1;
    int Depth = 0;
    SegmentationParameters Parameters;
    // The chosen channel's sections (shared with the window, only read);
    // empty when no channel is copied and the engine keeps the sections
    // Initialize made.
    SliceStack Input;
};

// What a finished run leaves behind once its engine is gone.
struct RunOutcome {
    bool Ok = false;
    bool Stopped = false; // ended early on RequestStop
    QString Error; // why the run stopped, when not Ok
    std::vector<int32_t> LabelVolume; // [z][y][x]
    int LabelCount = 0; // objects + 1
};

// Builds the engine of a run (the interactive variant, given every
// parameter). Tests replace it.
using EngineFactory = std::function<std::unique_ptr<MLSSegmenter>(const RunRequest&)>;
std::unique_ptr<MLSSegmenter> MakeInteractiveEngine(const RunRequest& request);

// Runs the engine of one segmentation on a thread of its own, so the window
// keeps painting and answering while a stage computes. The engine exists
// only while the run lasts. The signals arrive in stage order on the thread
// of the receiver; Finished is the last one of every run, after the engine
// has been destroyed.
class SegmentationRun : public QObject {
    Q_OBJECT

public:
    explicit SegmentationRun(QObject* parent = nullptr);
    // Waits for a run in progress to end (a stage cannot be interrupted).
    ~SegmentationRun() override;

    // Used by the runs started afterwards.
    void SetEngineFactory(EngineFactory factory) { factory_ = std::move(factory); }

    // Starts a run; false (and nothing happens) while one is in progress.
    bool Start(RunRequest request);
    bool Running() const { return thread_ != nullptr; }
    // Asks the run in progress to end before its next stage; it then
    // finishes with an outcome that is Stopped and not Ok.
    void RequestStop() { stop_ = true; }

    // The outcome of the run that signalled Finished; joins its thread.
    RunOutcome TakeOutcome();

signals:
    // The engine is built, initialised and holds the channel's sections.
    void Initialized();
    // stage: a RunStage from PreProcessing to PostProcessing, as an int.
    void StageStarted(int stage);
    // labelCount and iterations as the engine holds them after the stage.
    void StageFinished(int stage, int labelCount, int objectDetectionIterations, int regionGrowingIterations);
    // The shape seeds read the nucleus diameter (um) off the stack; just
    // before seed detection's StageFinished.
    void NucleusDiameterEstimated(double diameter);
    // Pre-processing found a border of 0 below the sample (share of the
    // voxels), filled with shape seeds; just before its StageFinished.
    void ZeroPaddingFound(double share, bool filled);
    void Finished();

private:
    void Execute(const EngineFactory& factory, const RunRequest& request);

    EngineFactory factory_;
    QThread* thread_ = nullptr;
    RunOutcome outcome_;
    std::atomic<bool> stop_{false};
};

} // namespace caryndel
