#include "SegmentationRun.h"

#include "caryndel/RunStage.h"

#include <QThread>

#include <opencv2/core.hpp>

#include <exception>
#include <new>
#include <stdexcept>

namespace caryndel {
namespace {

// Thrown at a stage boundary once a stop has been requested.
struct StopRequested { };

} // namespace

std::unique_ptr<MLSSegmenter> MakeInteractiveEngine(const RunRequest& r)
{
    return std::make_unique<MLSSegmenter>(r.Height, r.Width, r.ChannelCount, r.Depth, r.Parameters,
                                          ProgramVariant::Interactive);
}

SegmentationRun::SegmentationRun(QObject* parent) : QObject(parent), factory_(MakeInteractiveEngine) { }

SegmentationRun::~SegmentationRun()
{
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
    }
}

bool SegmentationRun::Start(RunRequest request)
{
    if (thread_ != nullptr)
        return false;
    outcome_ = RunOutcome{};
    stop_ = false;
    // The thread gets its own copy of the factory, so setting another one
    // later does not touch the running thread.
    thread_ = QThread::create([this, factory = factory_, request = std::move(request)] { Execute(factory, request); });
    thread_->start();
    return true;
}

RunOutcome SegmentationRun::TakeOutcome()
{
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    RunOutcome taken = std::move(outcome_);
    outcome_ = RunOutcome{};
    return taken;
}

// Runs on the run's own thread. Only outcome_ is written here; the window
// reads it after Finished, once the thread has been joined.
void SegmentationRun::Execute(const EngineFactory& factory, const RunRequest& request)
{
    RunOutcome outcome;
    try {
        std::unique_ptr<MLSSegmenter> engine = factory(request);
        if (!engine || !engine->Initialize())
            throw std::runtime_error("the segmentation engine could not be initialised");
        // The chosen channel goes into the engine's own sections, so
        // pre-processing leaves the window's sections untouched.
        for (size_t z = 0; z < request.Input.size() && z < engine->Slices.size(); ++z)
            request.Input[z].copyTo(engine->Slices[z]);
        emit Initialized();

        RunEngineStages(
            *engine,
            [&](RunStage stage) {
                if (stop_)
                    throw StopRequested{};
                emit StageStarted(static_cast<int>(stage));
            },
            [&](RunStage stage) {
                if (stage == RunStage::PreProcessing && engine->ZeroPaddingShare > 0.0)
                    emit ZeroPaddingFound(engine->ZeroPaddingShare, engine->ZeroPaddingFilled);
                if (stage == RunStage::SeedDetection && engine->EstimatedNucleusDiameter > 0.0)
                    emit NucleusDiameterEstimated(engine->EstimatedNucleusDiameter);
                emit StageFinished(static_cast<int>(stage), engine->LabelCount, engine->ObjectDetectionIterations,
                                   engine->RegionGrowingIterations);
            });

        outcome.LabelCount = engine->LabelCount;
        outcome.LabelVolume = std::move(engine->LabelVolume);
        engine->ReleaseSlices();
        engine.reset();
        outcome.Ok = true;
    } catch (const StopRequested&) {
        outcome.Stopped = true;
        outcome.Error = tr("stopped before it ended");
    } catch (const std::bad_alloc&) {
        outcome.Error = tr("not enough memory to segment this stack");
    } catch (const cv::Exception& e) {
        outcome.Error = e.code == cv::Error::StsNoMem ? tr("not enough memory to segment this stack")
                                                      : QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        outcome.Error = QString::fromLocal8Bit(e.what());
    }
    outcome_ = std::move(outcome);
    emit Finished();
}

} // namespace caryndel
