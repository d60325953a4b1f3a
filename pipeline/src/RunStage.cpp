/*
 * Gives each stage of a run its text and drives the engine through its six processing stages in a
 * fixed order; Reading and Writing are missing from that order because they are not engine calls
 * and are left to the caller.
 */
#include "caryndel/RunStage.h"

#include "caryndel/MLSSegmenter.h"

namespace caryndel {

const char* StageName(RunStage stage)
{
    switch (stage) {
    case RunStage::Reading:
        return "Reading";
    case RunStage::PreProcessing:
        return "Pre-Processing";
    case RunStage::BackgroundForeground:
        return "Background/Foreground Detection";
    case RunStage::ObjectDetection:
        return "3D Object Detection";
    case RunStage::SeedDetection:
        return "Seed Detection";
    case RunStage::RegionGrowing:
        return "3D MLS Region Growing";
    case RunStage::PostProcessing:
        return "Post Processing";
    case RunStage::Writing:
        return "Writing";
    }
    // Reached only by a value that is no listed enumerator.
    return "";
}

void RunEngineStages(MLSSegmenter& engine, const StageHook& before, const StageHook& after)
{
    const struct {
        RunStage Stage;
        void (MLSSegmenter::*Call)();
    } stages[] = {
        {RunStage::PreProcessing, &MLSSegmenter::PreProcessing},
        {RunStage::BackgroundForeground, &MLSSegmenter::DetectBackgroundForeground},
        {RunStage::ObjectDetection, &MLSSegmenter::Detect3DCellObjects},
        {RunStage::SeedDetection, &MLSSegmenter::Detect3DObjectSeeds},
        {RunStage::RegionGrowing, &MLSSegmenter::MLSRegionGrowing3D},
        {RunStage::PostProcessing, &MLSSegmenter::PostProcessing},
    };
    // An exception from before, which is how a stop gets in, leaves the loop at once: neither that
    // stage nor a later one runs.
    for (const auto& s : stages) {
        if (before)
            before(s.Stage);
        (engine.*s.Call)();
        if (after)
            after(s.Stage);
    }
}

} // namespace caryndel
