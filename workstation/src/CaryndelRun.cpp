// The segmentation run of the main window: the Tools command, the expert and
// standard runs, and the progress they report while the engine works on its
// own thread.
#include "Caryndel.h"

#include "caryndel/SeriesSegmenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

namespace caryndel {

namespace {

// The closing message in closeEvent is the exception: it is shown without this limit and stays
// until another replaces it.
constexpr int kStatusMilliseconds = 2000;
// While a stage computes, the progress bar creeps towards the value the
// stage's end sets, one step at this interval.
constexpr int kCreepMilliseconds = 200;

} // namespace

void Caryndel::on_SegmentationpushButton_clicked()
{
    StartRun(RunMode::Expert);
}

void Caryndel::on_pushButtonStandardModeSegmentation_clicked()
{
    StartRun(RunMode::Standard);
}

// Fills the lowest-numbered placeholder with the run number and leaves higher ones for the caller:
// in run 3, "<%1> Segmentation failed: %2" becomes "<3> Segmentation failed: %2", ready for
// another arg.
QString Caryndel::RunLine(const QString& text) const
{
    return text.arg(runCounter_);
}

// With two channels the answer is 2 only when channel 2 is shown alone; both on or both off give
// 1. Any other channel count gives 0, which callers must handle: StartRun then sets no input
// sections, and the statistics export falls back to 1.
int Caryndel::ChosenChannel() const
{
    if (info_.ChannelCount == 1)
        return 1;
    if (info_.ChannelCount == 2)
        return channel2On_ && !channel1On_ ? 2 : 1;
    return 0;
}

// Brings the controls in line with state_ and changes no state itself. Code that alters state_ has
// to call this afterwards, or the menus and buttons keep showing the old situation.
void Caryndel::ApplyWindowState()
{
    const EnabledControls c = EnabledControlsOf(state_);
    ui.actionOpenICSFile->setEnabled(c.Open);
    ui.action3DCellNucleiSegmentation->setEnabled(c.SegmentationTool);
    for (QWidget* w :
         {static_cast<QWidget*>(ui.tabWidgetSegmentationTool),
          static_cast<QWidget*>(ui.SegmentationparameterstabWidget), static_cast<QWidget*>(ui.SegmentationpushButton),
          static_cast<QWidget*>(ui.pushButtonStandardModeSegmentation), static_cast<QWidget*>(loadParametersButton_),
          static_cast<QWidget*>(standardSeedMethod_)})
        if (w != nullptr) // the constructor applies the state before it adds these
            w->setEnabled(c.Parameters);
    ui.SpinBoxxyspacelabel->setEnabled(c.VoxelSize);
    ui.SpinBoxzspacing->setEnabled(c.VoxelSize);
    for (QWidget* w : {static_cast<QWidget*>(ui.radioButtonCh1), static_cast<QWidget*>(ui.ChannelpushButton1),
                       static_cast<QWidget*>(ui.labelChannel1)})
        w->setEnabled(c.Channel1);
    for (QWidget* w : {static_cast<QWidget*>(ui.radioButtonCh2), static_cast<QWidget*>(ui.ChannelpushButton2),
                       static_cast<QWidget*>(ui.labelChannel2), static_cast<QWidget*>(overlayButton_)})
        if (w != nullptr)
            w->setEnabled(c.Channel2);
    ui.actionVolumeRendering->setEnabled(c.VolumeRendering);
    ui.actionVisualization_Tool->setEnabled(c.VisualizationTool);
    ui.actionMIPContours->setEnabled(c.MipContourView);
    ui.actionIsoSurfaceSegmentedCellNuclei->setEnabled(c.IsoSurfaces);
    for (QAction* a :
         {ui.actionSaveAll3DObjectscsv, ui.actionSaveNucleusMeasurementscsv, ui.actionSaveAllLabeled3DCellNucleiIcs,
          ui.actionSaveLabeledNucleiTiff, ui.actionSavePreviewPicture, ui.actionSaveROIContourscont,
          ui.actionSaveMIPContourscont, ui.actionExportAllResults})
        a->setEnabled(c.Exports);
    ui.nucleusDiameterDoubleSpinBox->setEnabled(c.NucleusDiameter);
}

// Sets the bar and how far it may creep: SetProgress(20, 40) shows 20 and lets it rise to 39, so
// the 40 set at the stage's end is still a visible step.
void Caryndel::SetProgress(int value, int nextMilestone)
{
    // The bar exists only between StartRun and RunEnded; outside a run this does nothing.
    if (runProgress_ == nullptr)
        return;
    runProgress_->setValue(value);
    progressCap_ = nextMilestone - 1;
}

// One step per timer tick. From 20 to a cap of 39 takes 19 steps, 3.8 seconds at 200 ms each;
// after that the bar waits for the stage to end.
void Caryndel::CreepProgress()
{
    if (runProgress_ != nullptr && runProgress_->value() < progressCap_)
        runProgress_->setValue(runProgress_->value() + 1);
}

// Checks, resets the window for a new run, builds the request and hands it to the engine. The
// checks come before any state is changed, so a refused start leaves the previous result usable.
void Caryndel::StartRun(RunMode mode)
{
    if (!buffersAllocated_ || run_->Running())
        return;
    // The engine measures in micrometres: a voxel without extent makes
    // every object smaller than any minimum size.
    if (!(info_.XYSpacing > 0.0) || !(info_.ZSpacing > 0.0)) {
        // When both spacings are unusable, X/Y is named first and Z shows up at the next attempt.
        const bool xy = !(info_.XYSpacing > 0.0);
        const QString text =
            tr("%1: the voxel size (%2) is %3 um; enter a voxel size above 0 in the Metadata Sidebar before "
               "segmenting")
                .arg(QString::fromLocal8Bit(info_.Path.c_str()), xy ? tr("X/Y") : tr("Z"))
                .arg(xy ? info_.XYSpacing : info_.ZSpacing, 0, 'f', 2);
        statusBar()->showMessage(text, kStatusMilliseconds);
        AppendLog(text);
        dialogs_.ShowError(this, tr("3D Cell Nuclei Segmentation"), text);
        return;
    }
    // Mode and button are kept in members because the run reports back later: the log lines depend
    // on the mode, and RunEnded releases the button that is pressed down here.
    runMode_ = mode;
    const bool expert = mode == RunMode::Expert;
    runButton_ = expert ? ui.SegmentationpushButton : ui.pushButtonStandardModeSegmentation;

    runCounter_ += 1;
    // The old result is given up before the engine starts. Clearing HasResult disables the
    // exports, and zeroing the diameter keeps an earlier estimate out of a run that makes none. A
    // run that fails or is stopped does not bring the old result back.
    contourOverlayOn_ = false;
    state_.HasResult = false;
    estimatedDiameter_ = 0.0;
    state_.Running = true;
    state_.RunSinceOpen = true;
    ApplyWindowState();
    runButton_->setDown(true);

    // Drawn after contourOverlayOn_ was cleared, so the contours of the previous run vanish from
    // the slice.
    RenderCurrentSlice();
    ForceReleaseMemory();

    // A new bar is made for each run and deleted in RunEnded; its pointer also tells SetProgress
    // and CreepProgress whether there is a bar to move.
    runProgress_ = new QProgressBar(this);
    runProgress_->setMaximumHeight(16);
    runProgress_->setMaximumWidth(100);
    runProgress_->setTextVisible(false);
    runProgress_->setRange(0, 100);
    runProgress_->setValue(0);
    statusBar()->addPermanentWidget(runProgress_, 0);
    // One below the 10 that RunInitialized sets, following the rule in SetProgress.
    progressCap_ = 9;
    progressCreep_->start(kCreepMilliseconds);

    statusBar()->showMessage(expert ? tr("Expert Mode Selected... ") : tr("Standard Mode Selected... "),
                             kStatusMilliseconds);

    // These three go into the window's own parameters_, so they remain after the run, and
    // RunInitialized can log them from there in both modes.
    if (!expert) {
        parameters_.DeltakCD = standardDeltakCD_;
        parameters_.DeltakRG = standardDeltakRG_;
        parameters_.MarkerK = standardMarkerK_;
    }

    RunRequest request;
    request.Height = info_.Height;
    request.Width = info_.Width;
    request.ChannelCount = info_.ChannelCount;
    request.Depth = info_.Depth;
    request.Parameters = parameters_;
    request.Parameters.XYSpacing = info_.XYSpacing;
    request.Parameters.ZSpacing = info_.ZSpacing;
    // The standard mode's fixed seed settings.
    if (!expert) {
        request.Parameters.MaxErosionIter = 3;
        request.Parameters.CellVolume = standardCellVolume_;
        request.Parameters.MarkerVolume = 0.0;
        request.Parameters.Seeds = StandardSeedMethod();
        request.Parameters.NucleusDiameter = AutoNucleusDiameter;
    }
    // Kept because the request is moved away below and parameters_ may change before an export.
    // ShownResultSet describes the result from this copy.
    runParameters_ = request.Parameters;
    // The engine reads a shared copy of the chosen channel's sections; the
    // window does not write into them while the run lasts.
    runChannel_ = ChosenChannel();
    // runChannel_ belongs to the run in progress; it becomes resultChannel_ only when the run
    // succeeds. For channel 0 neither branch applies and Input stays as constructed.
    if (runChannel_ == 1)
        request.Input = buffers_.Channel1Slices;
    else if (runChannel_ == 2)
        request.Input = buffers_.Channel2Slices;

    statusBar()->showMessage(tr("Initializating... "), kStatusMilliseconds);
    // The request is moved, so nothing may read it after this call.
    run_->Start(std::move(request));
}

void Caryndel::RunInitialized()
{
    const bool expert = runMode_ == RunMode::Expert;
    if (expert)
        AppendLog(RunLine(tr("<%1> Expert Mode Selected:")));
    AppendLog(RunLine(tr("<%1> Initialized")));
    // The standard minimum volume was put into the request and not into parameters_, so it is the
    // one value here that has to be picked by mode.
    AppendLog(tr("dk_O = %1, dk_M = %2, dk_RG=%3, Min. Volume=%4")
                  .arg(parameters_.DeltakCD, 0, 'g', 6)
                  .arg(parameters_.MarkerK, 0, 'g', 6)
                  .arg(parameters_.DeltakRG, 0, 'g', 6)
                  .arg(expert ? parameters_.CellVolume : standardCellVolume_, 0, 'g', 6));
    // Reads the run's copy, since the standard mode sets its seed method and automatic diameter
    // only there.
    if (runParameters_.Seeds == SeedMethod::Shape) {
        if (runParameters_.NucleusDiameter == AutoNucleusDiameter)
            AppendLog(tr("Seed method: Shape, nucleus diameter estimated from the stack"));
        else
            AppendLog(tr("Seed method: Shape, nucleus diameter %1 um").arg(runParameters_.NucleusDiameter, 0, 'f', 1));
    }
    if (runChannel_ != 0)
        AppendLog(tr("Channel %1 selected").arg(runChannel_));
    SetProgress(10, 20);
}

// Besides logging, this stores the value that ShownResultSet later writes in place of the
// automatic setting.
void Caryndel::RunNucleusDiameterEstimated(double diameter)
{
    estimatedDiameter_ = diameter;
    AppendLog(tr("Nucleus diameter estimated from the stack: %1 um").arg(diameter, 0, 'f', 2));
}

void Caryndel::RunZeroPaddingFound(double share, bool filled)
{
    QString text = QString::fromStdString(ZeroPaddingText(share, filled));
    // Capitalised because the text starts a log line of its own. Indexing the first character
    // requires ZeroPaddingText to return a text that is not empty.
    text[0] = text[0].toUpper();
    AppendLog(text);
}

void Caryndel::RunStageStarted(int stage)
{
    QString message;
    // Without a matching stage the message stays empty, which blanks the status bar. There is no
    // default branch, so compilers can warn when a RunStage value is added and not handled.
    switch (static_cast<RunStage>(stage)) {
    case RunStage::Reading:
    case RunStage::Writing:
        break; // not stages of the engine
    case RunStage::PreProcessing:
        message = tr("Pre-Processing ...");
        break;
    case RunStage::BackgroundForeground:
        message = tr("Background/Foreground Detection .....");
        break;
    case RunStage::ObjectDetection:
        message = tr("3D Cell Object Detection....");
        break;
    case RunStage::SeedDetection:
        message = tr("3D Object Seed Detection ...");
        break;
    case RunStage::RegionGrowing:
        message = tr("3D MLS Region Growing ...");
        break;
    case RunStage::PostProcessing:
        message = tr("Post Processing ...");
        break;
    }
    statusBar()->showMessage(message, kStatusMilliseconds);
}

void Caryndel::RunStageFinished(int stage, int labelCount, int objectDetectionIterations, int regionGrowingIterations)
{
    // Object counts: the standard mode indents them by two blanks.
    const QString countLine = runMode_ == RunMode::Expert ? tr("No. of objects=%1") : tr("  No. of objects=%1");
    // One of the labels is not an object: a labelCount of 13 is reported as 12 objects. The first
    // two stages do not use the number.
    const int objects = labelCount - 1;
    auto status = [this](const QString& text) { statusBar()->showMessage(text, kStatusMilliseconds); };
    switch (static_cast<RunStage>(stage)) {
    case RunStage::Reading:
    case RunStage::Writing:
        break; // not stages of the engine
    case RunStage::PreProcessing:
        status(tr("Pre-Processing ...done"));
        AppendLog(RunLine(tr("<%1> Pre-Processed")));
        // The milestones form a chain, 10, 20, 40, 60, 75, 95, 100: the second argument of each
        // call is the first argument of the next stage's call. A new stage has to be fitted into
        // both neighbours, or the bar creeps past a milestone or stops short.
        SetProgress(20, 40);
        break;
    case RunStage::BackgroundForeground:
        SetProgress(40, 60);
        status(tr("Background/Foreground Detection ....done"));
        AppendLog(RunLine(tr("<%1> Background/Foreground Detected")));
        break;
    case RunStage::ObjectDetection:
        status(tr("3D Cell Object Detection ...done"));
        SetProgress(60, 75);
        AppendLog(RunLine(tr("<%1> 3D Objects Detected")));
        AppendLog(countLine.arg(objects));
        AppendLog(tr("  Max. Number of Iterations (Object Detection)= %1").arg(objectDetectionIterations));
        break;
    case RunStage::SeedDetection:
        status(tr("3D Cell Object Seed Detection ...done"));
        AppendLog(RunLine(tr("<%1> 3D Object Seeds Detected")));
        AppendLog(tr("No. of object seeds=%1").arg(objects));
        SetProgress(75, 95);
        break;
    case RunStage::RegionGrowing:
        status(tr("3D MLS Region Growing ...done"));
        AppendLog(RunLine(tr("<%1> 3D MLS Region Growing")));
        AppendLog(countLine.arg(objects));
        AppendLog(tr("  Max. Number of Iterations (Region growing)= %1").arg(regionGrowingIterations));
        SetProgress(95, 100);
        break;
    case RunStage::PostProcessing:
        status(tr("Post Processing ...done"));
        AppendLog(RunLine(tr("<%1> Post Processing completed")));
        AppendLog(tr("No. of objects=%1").arg(objects));
        // The cap becomes 100, equal to the value, so the bar stands still until RunEnded removes
        // it.
        SetProgress(100, 101);
        break;
    }
}

// Takes over the outcome of a run that succeeded, was stopped or failed, then returns the window
// to its idle state on the same path for all three.
void Caryndel::RunEnded()
{
    RunOutcome outcome = run_->TakeOutcome();
    progressCreep_->stop();

    QString failure;
    if (outcome.Ok) {
        // Count, volume and channel are replaced together, as ResultVolume and ShownResultSet
        // combine them. They have to be in place before the slice is drawn with the contours
        // switched on.
        labelCount_ = outcome.LabelCount;
        buffers_.LabelVolume = std::move(outcome.LabelVolume);
        resultChannel_ = runChannel_;
        AppendLog(RunLine(tr("<%1> Done")));
        contourOverlayOn_ = true;
        RenderCurrentSlice();
        state_.HasResult = true;
    } else if (outcome.Stopped) {
        // A stop was asked for by the user, so failure stays empty and no error dialog follows.
        statusBar()->showMessage(tr("Segmentation stopped"), kStatusMilliseconds);
        AppendLog(RunLine(tr("<%1> Segmentation stopped")));
        RenderCurrentSlice();
    } else {
        failure = tr("%1: %2").arg(QString::fromLocal8Bit(info_.Path.c_str()), outcome.Error);
        statusBar()->showMessage(failure, kStatusMilliseconds);
        AppendLog(RunLine(tr("<%1> Segmentation failed: %2")).arg(failure));
        RenderCurrentSlice();
    }

    // Must follow the branches above: ApplyWindowState reads both HasResult and Running, and so
    // enables the exports only after a success.
    state_.Running = false;
    ApplyWindowState();
    // removeWidget only hides the bar, so it is deleted separately. Setting the pointer to null
    // turns later SetProgress and CreepProgress calls into no-ops.
    statusBar()->removeWidget(runProgress_);
    delete runProgress_;
    runProgress_ = nullptr;
    runButton_->setDown(false);

    // Shown only now so that the controls, button and progress bar are already back to normal
    // while the dialog is open.
    if (!failure.isEmpty())
        dialogs_.ShowError(this, tr("3D Cell Nuclei Segmentation"), failure);
    emit RunFinished();
    // Completes a close that closeEvent put off. The flag is cleared first because close() enters
    // closeEvent again, which accepts now that the run is over. The cursor restored here is the
    // one set there.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QApplication::restoreOverrideCursor();
        close();
    }
}

void Caryndel::closeEvent(QCloseEvent* event)
{
    if (!run_->Running()) {
        event->accept();
        return;
    }
    // The window has to outlive the run, so the event is refused in any case; agreeing to the
    // question only schedules the close for RunEnded.
    event->ignore();
    if (closeAfterRun_)
        return; // already asked; the window closes when the run has stopped
    if (!dialogs_.Confirm(this, tr("Caryndel"), tr("A segmentation is running. Stop it and close the window?")))
        return;
    closeAfterRun_ = true;
    // Only a request: the engine finishes its current stage first, and RunEnded then closes the
    // window.
    run_->RequestStop();
    const QString text = tr("Stopping the segmentation after the current stage...");
    statusBar()->showMessage(text);
    AppendLog(RunLine(tr("<%1> ")) + text);
    // Override cursors stack up, so each one set needs one restore. The early return on
    // closeAfterRun_ keeps a second close attempt from adding another.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

} // namespace caryndel
