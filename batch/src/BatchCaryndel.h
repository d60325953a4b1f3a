#pragma once

#include "ui_BatchCaryndel.h"

#include "BatchRun.h"

#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <atomic>
#include <functional>
#include <iosfwd>

namespace caryndel::batch {

// The batch program's window: open an ICS time series, set the parameters
// and the output, and segment every time point with "Batch Process". The
// run itself is RunBatch (BatchRun.h); this class only collects its settings
// from the widgets and shows progress.
class BatchCaryndel : public QMainWindow {
    Q_OBJECT

public:
    explicit BatchCaryndel(QWidget* parent = nullptr);
    ~BatchCaryndel() override;

    // Reads the header of the series at path and shows it; proposes "L" +
    // its base name as output name and its directory as output directory.
    // On failure the message is shown and the previous series stays open.
    bool OpenSeries(const QString& path);

    // Where the run's log goes (standard output unless changed).
    void SetLogStream(std::ostream& log) { log_ = &log; }
    // The folder the tracking writes into, starting at start; empty when
    // cancelled (a folder dialog unless changed).
    std::function<QString(const QString& start)> ChooseTrackingFolder;
    // Shows the lineage picture at path (a window unless changed).
    std::function<void(const QString& path)> ShowLineage;
    // How messages reach the user (a message box unless changed).
    std::function<void(const QString& title, const QString& text)> ShowMessage;

    // Sets the parameter fields from a parameter file or run record, as
    // caryndel-segment --params reads it: the fields it names change, the
    // others keep their values; voxel sizes stay the series'. The log says
    // what was set and what a field could not take exactly. False, with
    // the message shown, when the file cannot be used.
    bool LoadParameters(const QString& path);

    bool HasSeries() const { return !InputPath.isEmpty(); }
    bool IsRunning() const { return running_; }
    // The run's progress over the time points and its Stop button, in the
    // status bar while a run goes on.
    QProgressBar* RunProgress() const { return runProgress_; }
    QPushButton* StopButton() const { return stopButton_; }
    // Links the nuclei of the series the last run segmented into tracks
    // (its run record), into a folder the user chooses, and shows the
    // lineage. Enabled once a run has written results.
    QPushButton* TrackButton() const { return trackButton_; }
    void TrackLastRun();
    const StackInfo& Header() const { return Info; }
    // What "Batch Process" hands the run: the series, the parameters read
    // anew from the widgets, and the output.
    BatchRunSettings RunSettings();

    Ui::BatchCaryndelClass ui;

    // Parameters as last set by the spin boxes (read again when a run starts).
    double DeltakCD = 0.5;
    int MaxIterCD = 500;
    double MarkerK = 0.5;
    int MaxErosionIter = 3;
    double DeltakRG = 0.2;
    int MaxIterRG = 25;
    double CellVolume = 0.0;
    double MarkerVolume = 1.0;
    SeedMethod Seeds = SeedMethod::Erosion; // the batch program's default
    double NucleusDiameter = SegmentationParameters{}.NucleusDiameter;
    int TimePointOffset = 0;
    // The sections and range of the time point read last (during a run).
    SliceStack InputSlices;
    double IntensityMin = 0.0;
    double IntensityMax = 0.0;

public slots:
    void on_actionOpen_triggered();
    void on_actionAbout_triggered();
    void DeltakCDsetValue(double value) { DeltakCD = value; }
    void MaxIterCDsetvalue(int value) { MaxIterCD = value; }
    void MarkerKsetValue(double value) { MarkerK = value; }
    void MaxErosionItersetValue(int value) { MaxErosionIter = value; }
    void DeltakRGsetValue(double value) { DeltakRG = value; }
    void MaxIterRGsetValue(int value) { MaxIterRG = value; }
    void CellVolumesetValue(double value) { CellVolume = value; }
    void MarkerVolumesetValue(double value) { MarkerVolume = value; }
    void SeedMethodsetValue(int index);
    void NucleusDiametersetValue(double value) { NucleusDiameter = value; }
    void on_browsepushbutton_clicked();
    void Timepointoffsetvaluechanged(int value) { TimePointOffset = value; }
    void on_pushButtonBatchprocess_clicked();
    // Reads time point timePoint (from 1) of channel 1 of the series at path
    // into InputSlices and its range into IntensityMin and IntensityMax.
    // Throws StackError naming the file when it cannot be read.
    void ReadATimePointFromMultiChannelIcsDataFile(const QString& path, int timePoint);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ReadParameterWidgets();
    void SetRunning(bool running);
    void AddRunControls();
    void ShowRunEnd(const BatchRunSummary& summary);

    StackInfo Info;
    QString InputPath; // full path of the opened series
    QString BaseName; // its name without extension
    QString Directory; // its absolute directory
    QString FileName; // its name with extension
    bool DirectoryInitialised = false;
    QString OpenDirectory; // where the next open dialog starts

    std::ostream* log_;
    bool running_ = false;
    QProgressBar* runProgress_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* trackButton_ = nullptr;
    QString lastRunRecord_; // of the last run that wrote results
    // Set by Stop, read by the run between its stages.
    std::atomic<bool> stopRequested_{false};
};

} // namespace caryndel::batch
