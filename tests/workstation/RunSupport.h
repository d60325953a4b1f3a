#pragma once

// Helpers of the run and export tests: starting a run and waiting for its
// end, the window's log and status messages, and a reference segmentation
// made with the engine directly.
#include "Caryndel.h"
#include "TestSupport.h"

#include "caryndel/MLSSegmenter.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <vector>

namespace caryndel::test {

inline QStringList Log(const Caryndel& window)
{
    QStringList lines;
    const auto* log = Child<QListWidget>(window, "listWidgetLog");
    for (int i = 0; i < log->count(); ++i)
        lines << log->item(i)->text();
    return lines;
}

// Every non-empty status message shown while it lives (timeouts that clear
// the bar are left out).
class StatusRecorder {
public:
    explicit StatusRecorder(Caryndel& window) : spy_(window.statusBar(), &QStatusBar::messageChanged) { }
    QStringList Messages() const
    {
        QStringList shown;
        for (const QList<QVariant>& call : spy_)
            if (!call.at(0).toString().isEmpty())
                shown << call.at(0).toString();
        return shown;
    }

private:
    QSignalSpy spy_;
};

inline QAction* Action(const Caryndel& window, const char* name)
{
    return Child<QAction>(window, name);
}

// The Tools command, as the user chooses it.
inline void ChooseTools(Caryndel& window)
{
    Action(window, "action3DCellNucleiSegmentation")->trigger();
}

// Clicks a run button and waits until the run has ended.
inline bool RunAndWait(Caryndel& window, const char* button)
{
    QSignalSpy finished(&window, &Caryndel::RunFinished);
    Child<QPushButton>(window, button)->click();
    return finished.count() == 1 || finished.wait(120000);
}

// The engine's view of one run, made with the engine alone.
struct ReferenceRun {
    std::vector<int> LabelCounts; // after each of the six stages
    int ObjectDetectionIterations = 0;
    int RegionGrowingIterations = 0;
    std::vector<int32_t> Labels;
    int LabelCount = 0;
    double EstimatedNucleusDiameter = 0.0;
};

inline ReferenceRun SegmentDirectly(const SliceStack& input, const StackInfo& info, SegmentationParameters p)
{
    p.XYSpacing = info.XYSpacing;
    p.ZSpacing = info.ZSpacing;
    MLSSegmenter engine(info.Height, info.Width, info.ChannelCount, info.Depth, p, ProgramVariant::Interactive);
    engine.Initialize();
    for (size_t z = 0; z < input.size(); ++z)
        input[z].copyTo(engine.Slices[z]);
    ReferenceRun r;
    engine.PreProcessing();
    r.LabelCounts.push_back(engine.LabelCount);
    engine.DetectBackgroundForeground();
    r.LabelCounts.push_back(engine.LabelCount);
    engine.Detect3DCellObjects();
    r.LabelCounts.push_back(engine.LabelCount);
    r.ObjectDetectionIterations = engine.ObjectDetectionIterations;
    engine.Detect3DObjectSeeds();
    r.LabelCounts.push_back(engine.LabelCount);
    engine.MLSRegionGrowing3D();
    r.LabelCounts.push_back(engine.LabelCount);
    r.RegionGrowingIterations = engine.RegionGrowingIterations;
    engine.PostProcessing();
    r.LabelCounts.push_back(engine.LabelCount);
    r.Labels = engine.LabelVolume;
    r.LabelCount = engine.LabelCount;
    r.EstimatedNucleusDiameter = engine.EstimatedNucleusDiameter;
    return r;
}

} // namespace caryndel::test
