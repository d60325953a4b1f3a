#pragma once

#include <functional>

namespace caryndel {

class MLSSegmenter;

// The steps of one time point, in order.
enum class RunStage {
    Reading,
    PreProcessing,
    BackgroundForeground,
    ObjectDetection,
    SeedDetection,
    RegionGrowing,
    PostProcessing,
    Writing,
};
const char* StageName(RunStage stage);

using StageHook = std::function<void(RunStage stage)>;

// Runs the engine's six stages, PreProcessing to PostProcessing, on the
// sections it holds; before and after (either may be empty) are called
// around each stage.
void RunEngineStages(MLSSegmenter& engine, const StageHook& before, const StageHook& after = {});

} // namespace caryndel
