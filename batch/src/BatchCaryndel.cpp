/*
 * Drives the batch program's main window: it shows the header of an opened series, gathers
 * settings from the widgets and hands them to RunBatch together with hooks that call back into the
 * window. OpenSeries has to succeed before a run can start, and a run has to leave a record before
 * TrackLastRun does anything. Both the run and the tracking are called directly from slots and
 * process events while they work, so running_ keeps a second start or a close from cutting in.
 * Warnings, the choice of the tracking folder and the lineage view go through function members
 * that the constructor fills with dialogs.
 */
#include "BatchCaryndel.h"

#include "BatchIcons.h"
#include "BatchRun.h"
#include "HelpAbout.h"
#include "HighGuiDisplay.h"

#include "caryndel/RunRecord.h"
#include "caryndel/gui/DiameterBox.h"
#include "caryndel/gui/ParameterFields.h"
#include "caryndel/gui/TrackingCommand.h"
#include "caryndel/StackReader.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <iostream>
#include <memory>

namespace caryndel::batch {
namespace {

// Converts to the platform's file name encoding, because the reading and run functions take paths
// as byte strings.
std::string LocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The items of the seed method box: 0 Erosion, 1 Shape.
SeedMethod SeedMethodAt(int index)
{
    // An index other than 1, including the -1 of a box with no selection, gives Erosion.
    return index == 1 ? SeedMethod::Shape : SeedMethod::Erosion;
}

// Inverse of SeedMethodAt; the two must change together with the order of the box's items.
int SeedMethodIndex(SeedMethod method)
{
    return method == SeedMethod::Shape ? 1 : 0;
}

} // namespace

// setupUi has to come first, since the rest of the constructor works on the widgets it creates.
// The function members get their dialogs here and can be replaced afterwards.
BatchCaryndel::BatchCaryndel(QWidget* parent) : QMainWindow(parent), log_(&std::cout)
{
    ui.setupUi(this);
    setWindowIcon(BatchLogoIcon());
    ui.actionOpen->setIcon(BatchOpenIcon());
    ShowMessage = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };
    // The seed widgets show the fields' starting values (the diameter is the
    // parameters' default, whatever the form says).
    ui.seedMethodComboBox->setCurrentIndex(SeedMethodIndex(Seeds));
    ui.nucleusDiameterDoubleSpinBox->setValue(NucleusDiameter);
    // Called directly because a combo box that already stands at the index sends no change signal;
    // this way the diameter box is enabled or disabled to match from the start.
    SeedMethodsetValue(ui.seedMethodComboBox->currentIndex());
    gui::SetUpDiameterBox(*ui.seedMethodComboBox, *ui.nucleusDiameterDoubleSpinBox);
    // "Load Parameters..." shares the row of "Batch Process": the window
    // keeps its fixed size.
    auto* load = new QPushButton(tr("Load Parameters..."), ui.centralWidget);
    load->setObjectName("loadParametersPushButton");
    load->setToolTip(tr("Set the parameters from a run record (..._run.json) or a parameter file such as "
                        "presets/dense-embryo.json"));
    {
        // The position is taken before the button is removed, so the new row lands where the
        // button was. Removing a widget from a layout does not delete it, so it can be added
        // again.
        const int at = ui.centralLayout->indexOf(ui.pushButtonBatchprocess);
        ui.centralLayout->removeWidget(ui.pushButtonBatchprocess);
        auto* row = new QHBoxLayout;
        row->addWidget(load);
        // The stretch of 1 gives this button the row's spare width; the two others have none.
        row->addWidget(ui.pushButtonBatchprocess, 1);
        trackButton_ = new QPushButton(tr("Track Series..."), ui.centralWidget);
        trackButton_->setObjectName("trackPushButton");
        trackButton_->setToolTip(tr("Link the nuclei of the series just segmented into tracks with divisions: "
                                    "tracks.csv, res_track.txt, masks and lineage.png, as caryndel-track writes them"));
        // Stays off until a run has left a record, which on_pushButtonBatchprocess_clicked checks.
        trackButton_->setEnabled(false);
        row->addWidget(trackButton_);
        ui.centralLayout->insertLayout(at, row);
    }
    connect(load, &QPushButton::clicked, this, [this] {
        // The start folder is set at the first use of either open dialog. Loading parameters does
        // not move it; choosing a series does.
        if (!DirectoryInitialised) {
            OpenDirectory = QDir::currentPath();
            DirectoryInitialised = true;
        }
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Load Parameters"), OpenDirectory, tr("Parameter files and run records (*.json);;All Files (*)"));
        if (!path.isEmpty())
            LoadParameters(path);
    });
    AddRunControls();
    connect(trackButton_, &QPushButton::clicked, this, &BatchCaryndel::TrackLastRun);
    ChooseTrackingFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, tr("Track Series: folder for the tracks"), start);
    };
    ShowLineage = [this](const QString& path) { gui::ShowLineagePicture(this, path); };
}

// Works from the record of the last run, not from the series now open. SetRunning brackets the
// tracking, so the events processed in between cannot start a run or close the window.
void BatchCaryndel::TrackLastRun()
{
    if (running_ || lastRunRecord_.isEmpty())
        return;
    // Proposes a folder beside the record: /out/a_run.json gives /out/tracks.
    const QString start = QFileInfo(lastRunRecord_).absoluteDir().filePath(QStringLiteral("tracks"));
    const QString output = ChooseTrackingFolder(start);
    if (output.isEmpty())
        return;
    SetRunning(true);
    // SetRunning has just shown the progress bar and Stop. Both are hidden again because the
    // tracking is given neither a time point count nor the stop flag.
    runProgress_->hide();
    stopButton_->hide();
    const gui::TrackingOutcome outcome = gui::TrackSeries({lastRunRecord_}, output, [this](const QString& line) {
        statusBar()->showMessage(line);
        // Lets the new status line and the window repaint while TrackSeries holds this thread.
        QCoreApplication::processEvents();
    });
    SetRunning(false);
    for (const QString& line : outcome.LogLines)
        *log_ << line.toLocal8Bit().toStdString() << std::endl;
    // value(0) gives an empty string when there are no lines, where indexing would be out of
    // range.
    statusBar()->showMessage(outcome.LogLines.value(0));
    if (!outcome.Ok) {
        ShowMessage(tr("Track Series"), outcome.LogLines.join('\n'));
        return;
    }
    ShowLineage(outcome.LineagePicture);
}

// Puts the controls into the status bar, outside the central widget, so that Stop still takes
// clicks when SetRunning disables that widget.
void BatchCaryndel::AddRunControls()
{
    runProgress_ = new QProgressBar(this);
    runProgress_->setObjectName("batchProgressBar");
    runProgress_->setFormat(tr("%v of %m time point(s)"));
    runProgress_->hide();
    stopButton_ = new QPushButton(tr("Stop"), this);
    stopButton_->setObjectName("stopPushButton");
    stopButton_->setToolTip(tr("Stop the batch process at its next stage; the time points done keep their files"));
    stopButton_->hide();
    statusBar()->addPermanentWidget(runProgress_, 1);
    statusBar()->addPermanentWidget(stopButton_);
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        // Only raises a flag, which the run polls through its StopRequested hook, so the stop is
        // not immediate. The button goes grey until SetRunning enables it for the next run.
        stopRequested_ = true;
        stopButton_->setEnabled(false);
        statusBar()->showMessage(tr("Stopping at the next stage..."));
    });
}

BatchCaryndel::~BatchCaryndel() = default;

// The file is read completely into a local value before a field is touched, so a file that throws
// leaves the fields as they were.
bool BatchCaryndel::LoadParameters(const QString& path)
{
    ParameterFile file;
    try {
        file = ReadParameterFile(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        *log_ << "Load Parameters: " << e.what() << std::endl;
        ShowMessage(tr("Load Parameters"), QString::fromStdString(e.what()));
        return false;
    }
    for (const QString& line : gui::ParameterFieldsLog(path, gui::SetParameterFields(*this, file)))
        *log_ << line.toLocal8Bit().toStdString() << std::endl;
    return true;
}

void BatchCaryndel::on_actionOpen_triggered()
{
    if (!DirectoryInitialised) {
        OpenDirectory = QDir::currentPath();
        DirectoryInitialised = true;
    }
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Ics File"), OpenDirectory,
                                                      tr("Image stacks (*.ics *.tif *.tiff);;All Files (*)"));
    if (path.isEmpty())
        return;
    // Remembered before the series is read, so the next dialog starts here even if opening fails.
    OpenDirectory = QFileInfo(path).absolutePath();
    OpenSeries(path);
}

// Fills a local header and copies it into the members only after the reading and the sample type
// check have passed; that is what keeps the previous series intact on failure.
bool BatchCaryndel::OpenSeries(const QString& path)
{
    statusBar()->showMessage(tr("File Opening..."), 2000);
    StackInfo info;
    try {
        ReadStackHeader(LocalPath(path), info);
        // Comes before the Unsupported check, so that check sees the sample type this call leaves.
        ReadUnknownSamplesAs16Bit(info);
    } catch (const std::exception& e) {
        const QString message = QString::fromLocal8Bit(e.what());
        statusBar()->showMessage(message);
        ShowMessage(tr("Open Time Series"), message);
        return false;
    }
    if (info.Samples == SampleType::Unsupported) {
        const QString message = tr("%1: the samples are neither 8-bit, 16-bit nor 32-bit float; the series "
                                   "cannot be segmented")
                                    .arg(path);
        statusBar()->showMessage(message);
        ShowMessage(tr("Open Time Series"), message);
        return false;
    }

    const QFileInfo file(path);
    Info = info;
    InputPath = file.absoluteFilePath();
    FileName = file.fileName();
    Directory = file.absolutePath();
    // The base name is worked out on encoded bytes, then decoded again for display.
    BaseName = QFile::decodeName(StackBaseName(LocalPath(file.fileName())).c_str());

    ui.openfilenameLabel->setText(FileName);
    ui.widthLabel->setText(QString::number(Info.Width));
    ui.heightLabel->setText(QString::number(Info.Height));
    ui.zsectionsLabel->setText(QString::number(Info.Depth));
    ui.timepointLabel->setText(QString::number(Info.TimePoints));
    ui.channelLabel->setText(QString::number(Info.ChannelCount));
    ui.xyspacelabel->setText(tr("%1 um").arg(Info.XYSpacing));
    ui.zspaceLabel->setText(tr("%1 um").arg(Info.ZSpacing));
    if (!Info.DataTypeText.empty())
        ui.datatypeLabel->setText(QString::fromStdString(SampleTypeText(Info)));

    ui.filenamelineEdit->setText(QStringLiteral("L") + BaseName);
    ui.directorylineEdit->setText(Directory);
    // One step moves the file numbers by a whole series. With 40 time points, an offset of 40
    // numbers them 41 to 80, following on from a series numbered 1 to 40.
    ui.timepointoffsetspinBox->setSingleStep(Info.TimePoints);
    statusBar()->showMessage(tr("Opened %1: %2 time point(s)").arg(FileName).arg(Info.TimePoints), 2000);
    if (Info.XYSpacingAssumed || Info.ZSpacingAssumed) {
        const char* which = Info.XYSpacingAssumed && Info.ZSpacingAssumed ? "x/y or z"
                            : Info.XYSpacingAssumed                       ? "x/y"
                                                                          : "z";
        const QString note = tr("%1 gives no %2 voxel size; 1 um is assumed").arg(FileName).arg(which);
        *log_ << note.toLocal8Bit().toStdString() << std::endl;
        // Replaces the "Opened" message and has no timeout, so the assumption stays visible until
        // another message comes.
        statusBar()->showMessage(note);
    }
    return true;
}

void BatchCaryndel::on_actionAbout_triggered()
{
    HelpAbout about(this);
    about.exec();
}

// Keeps the field and the diameter box in step: the diameter can be edited only with the Shape
// method.
void BatchCaryndel::SeedMethodsetValue(int index)
{
    Seeds = SeedMethodAt(index);
    ui.nucleusDiameterDoubleSpinBox->setEnabled(Seeds == SeedMethod::Shape);
}

void BatchCaryndel::on_browsepushbutton_clicked()
{
    const QString directory =
        QFileDialog::getExistingDirectory(this, tr("Browse the file directory"), ui.directorylineEdit->text(),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!directory.isEmpty())
        ui.directorylineEdit->setText(directory);
}

// Copies what the widgets show into the fields, so a run does not depend on the change slots
// having been called.
void BatchCaryndel::ReadParameterWidgets()
{
    DeltakCD = ui.deltakCDSpinBox->value();
    MaxIterCD = ui.iterCDSpinBox->value();
    MarkerK = ui.objectmarkerscaleSpinBox->value();
    MaxErosionIter = ui.itermarkerSpinBox->value();
    DeltakRG = ui.levelsetsRGSpinBox->value();
    MaxIterRG = ui.iterRGSpinBox->value();
    CellVolume = ui.volumeFilterSpinBox->value();
    MarkerVolume = ui.markervolumeFilterSpinBox->value();
    SeedMethodsetValue(ui.seedMethodComboBox->currentIndex());
    NucleusDiameter = ui.nucleusDiameterDoubleSpinBox->value();
    TimePointOffset = ui.timepointoffsetspinBox->value();
}

// Switches the window between idle and running. A child disabled on its own, such as the diameter
// box under Erosion, stays disabled when the central widget is enabled again.
void BatchCaryndel::SetRunning(bool running)
{
    running_ = running;
    // The window stays visible and repaints, but takes no input while a run
    // goes on.
    // Only Stop takes input while a run goes on; the menus' shortcuts too
    // are off.
    ui.centralWidget->setEnabled(!running);
    ui.menuBar->setEnabled(!running);
    ui.mainToolBar->setEnabled(!running);
    for (QAction* action : {ui.actionOpen, ui.actionExit, ui.actionAbout})
        action->setEnabled(!running);
    runProgress_->setVisible(running);
    stopButton_->setVisible(running);
    // Also undoes the disabling by a Stop click in an earlier run.
    stopButton_->setEnabled(running);
}

// Refreshes the fields from the widgets first, so the caller gets the values on show.
BatchRunSettings BatchCaryndel::RunSettings()
{
    ReadParameterWidgets();
    BatchRunSettings settings;
    settings.InputPath = LocalPath(InputPath);
    // Carries the voxel sizes too; RunBatch copies them from the header into the parameters it
    // runs with.
    settings.Header = Info;
    settings.Parameters.DeltakCD = DeltakCD;
    settings.Parameters.MaxIterCD = MaxIterCD;
    settings.Parameters.MarkerK = MarkerK;
    settings.Parameters.MaxErosionIter = MaxErosionIter;
    settings.Parameters.DeltakRG = DeltakRG;
    settings.Parameters.MaxIterRG = MaxIterRG;
    settings.Parameters.CellVolume = CellVolume;
    settings.Parameters.MarkerVolume = MarkerVolume;
    settings.Parameters.Seeds = Seeds;
    settings.Parameters.NucleusDiameter = NucleusDiameter;
    settings.FrameOffset = TimePointOffset;
    // May be empty, in which case RunBatch locks the current directory.
    settings.OutputDirectory = LocalPath(ui.directorylineEdit->text());
    settings.BaseName = LocalPath(ui.filenamelineEdit->text());
    return settings;
}

// Takes the settings once, before the run, then blocks in RunBatch until it ends. The hooks
// capture this window, which therefore has to outlive the call.
void BatchCaryndel::on_pushButtonBatchprocess_clicked()
{
    if (running_)
        return;
    if (!HasSeries()) {
        ShowMessage(tr("Batch Process"),
                    tr("No time series is open. Open one with File > Open Time Series (*.ics) first."));
        return;
    }
    const BatchRunSettings settings = RunSettings();

    BatchRunHooks hooks;
    // Reads the boxes at the time of the call and ignores the time point number. The project file
    // has no box; RunBatch switches it on itself.
    hooks.FilesFor = [this](int) {
        OutputFiles files;
        files.ObjectStatistics = ui.SaveCsvcheckBox->isChecked();
        files.MipContours = ui.SaveMIPContourscheckBox->isChecked();
        files.LabeledIcs = ui.SaveIcscheckBox->isChecked();
        files.RoiContours = ui.saveROIContourscheckBox->isChecked();
        files.Preview = ui.SavePreviewcheckBox->isChecked();
        files.LabeledTiff = ui.SaveTiffcheckBox->isChecked();
        return files;
    };
    hooks.ReadTimePoint = [this](int timePoint, SliceStack& dest) {
        ReadATimePointFromMultiChannelIcsDataFile(InputPath, timePoint);
        // Copies the pixels, so work on dest leaves InputSlices unchanged. dest must not have more
        // sections than the header's depth, because its size bounds the loop.
        for (size_t z = 0; z < dest.size(); ++z)
            InputSlices[z].copyTo(dest[z]);
        return ChannelRange{IntensityMin, IntensityMax};
    };
    hooks.TimePointStarted = [this](int timePoint, int count, int number) {
        runProgress_->setRange(0, count);
        // Counts finished time points: when the third of 10 starts the bar shows 2, and
        // TimePointEnded moves it to 3.
        runProgress_->setValue(timePoint - 1);
        statusBar()->showMessage(tr("Batch processing: time point %1 of %2 (file number %3)")
                                     .arg(timePoint)
                                     .arg(count)
                                     .arg(QString::fromStdString(TimePointNumberText(number))));
    };
    hooks.TimePointEnded = [this](int timePoint, int) { runProgress_->setValue(timePoint); };
    // Cleared before the run, or a Stop from an earlier one would end this one at once.
    stopRequested_ = false;
    hooks.StopRequested = [this] { return stopRequested_.load(); };
    // User input reaches Stop only: everything else is disabled meanwhile.
    hooks.KeepAlive = [] { QCoreApplication::processEvents(); };
    // Declared outside the condition because hooks.Display is a plain pointer, and the object must
    // live until RunBatch returns.
    std::unique_ptr<HighGuiDisplay> display;
    if (DisplayAvailable()) {
        display = std::make_unique<HighGuiDisplay>();
        hooks.Display = display.get();
    }

    SetRunning(true);
    const BatchRunSummary summary = RunBatch(settings, hooks, *log_);
    SetRunning(false);
    // Frees the sections between runs; the next read finds the stack empty and allocates it again.
    InputSlices.clear();
    // The path is empty when the run wrote no files or its record failed, so tracking is then
    // switched off even if an earlier run had left a record.
    lastRunRecord_ = QString::fromLocal8Bit(summary.RunRecord.c_str());
    trackButton_->setEnabled(!lastRunRecord_.isEmpty());
    ShowRunEnd(summary);
}

// A stop is reported ahead of errors. Errors count files as well as failed time points: two files
// missing from one completed time point give 1 time point and 2 errors, while a failed time point
// adds an error but is not counted as done.
void BatchCaryndel::ShowRunEnd(const BatchRunSummary& summary)
{
    if (summary.Stopped)
        statusBar()->showMessage(tr("Batch process stopped: %1 time point(s) done, %2 error(s)")
                                     .arg(summary.TimePoints)
                                     .arg(summary.Failures));
    else if (summary.Failures == 0)
        statusBar()->showMessage(tr("Batch process done: %1 time point(s)").arg(summary.TimePoints));
    else
        statusBar()->showMessage(tr("Batch process done: %1 time point(s), %2 error(s); see the console log")
                                     .arg(summary.TimePoints)
                                     .arg(summary.Failures));
}

void BatchCaryndel::ReadATimePointFromMultiChannelIcsDataFile(const QString& path, int timePoint)
{
    // The stack is reused from one time point to the next and allocated anew when depth or section
    // size differs from the header, as after opening another series. Comparing the first section
    // is enough, since all are allocated with one size.
    if (InputSlices.size() != static_cast<size_t>(Info.Depth) ||
        (!InputSlices.empty() && InputSlices[0].size() != cv::Size(Info.Width, Info.Height)))
        InputSlices = AllocateSliceStack(Info.Width, Info.Height, Info.Depth);
    const ChannelRange range = ReadStackTimePoint(Info, LocalPath(path), timePoint, 1, InputSlices);
    IntensityMin = range.IntensityMin;
    IntensityMax = range.IntensityMax;
}

// Events are processed during a run, so a close can arrive while RunBatch is still using this
// window; it is refused until running_ is false.
void BatchCaryndel::closeEvent(QCloseEvent* event)
{
    if (running_) {
        statusBar()->showMessage(tr("The batch process is running; close the window when it has finished."), 4000);
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace caryndel::batch
