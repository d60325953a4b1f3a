#pragma once

#include "ui_Caryndel.h"

#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"
#include "caryndel/views/MIPContoursDialog.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/PixelZoom.h"
#include "caryndel/views/VolumeRendering.h"

#include "SegmentationRun.h"
#include "SliceComposition.h"
#include "WindowState.h"

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/ResultSet.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SliceStack.h"
#include "caryndel/StackInfo.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QCloseEvent;
class QComboBox;
class QProgressBar;
class QRadioButton;
class QTimer;

namespace caryndel {

class TimePointSelection;

// The modal questions the window asks. The defaults use the native dialogs;
// tests replace them to drive the window without a user.
struct CaryndelDialogs {
    // Path of the file to open; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)>
        OpenFileName;
    // Runs the time-point dialog; true when it was accepted.
    std::function<bool(TimePointSelection& dialog)> ChooseTimePoint;
    // A colour starting from initial; invalid when cancelled.
    std::function<QColor(const QColor& initial, QWidget* parent)> ChooseColor;
    // Path of the file to save to; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)>
        SaveFileName;
    // Path of an existing folder; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& directory)> ExistingDirectory;
    // Reports a failed command.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> ShowError;
    // A yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> Confirm;

    static CaryndelDialogs Native();
};

// The per-stack buffers: they live from one successful open to the next.
struct StackBuffers {
    SliceStack Channel1Slices;
    SliceStack Channel2Slices; // two-channel stacks only
    std::vector<int32_t> LabelVolume; // [z][y][x], Depth x Height x Width
    cv::Mat Channel1Mip;
    cv::Mat Channel2Mip;
    // The raw sample range each channel's sections were stretched from.
    std::array<ChannelRange, 2> Ranges{};
    // Each channel's samples as the file holds them (ReadStackSamples), for
    // the read-out under the cursor.
    std::array<std::vector<uint8_t>, 2> Samples{};

    const ChannelRange& Range(int channel) const { return Ranges.at(channel == 2 ? 1 : 0); }
};

// The interactive program's main window: it owns the opened stack, the
// segmentation parameters, the last result and the 3D view dialogs.
class Caryndel : public QMainWindow {
    Q_OBJECT

public:
    explicit Caryndel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Caryndel() override;

    void SetDialogs(CaryndelDialogs dialogs) { dialogs_ = std::move(dialogs); }
    // How runs build their engine (tests make it fail).
    void SetEngineFactory(EngineFactory factory) { run_->SetEngineFactory(std::move(factory)); }

    // Loads the file at path as the open command does once a file has been
    // chosen: header, time point, channels, buffers, sidebar and first
    // picture. On failure the previous stack stays as it was. Returns
    // whether the new stack was loaded.
    bool LoadIcsStack(const QString& path);

    // Takes over the label volume of a finished run ([z][y][x], one value
    // per voxel of the open stack) and its label count (objects + 1), and
    // shows the outlines of the objects on the current section.
    void AdoptLabelVolume(std::vector<int32_t> labels, int labelCount);

    // Redraws section CurrentZ from the channel stacks.
    void RenderCurrentSlice();

    // The window's state, read by the commands and the tests.
    const StackInfo& Info() const { return info_; }
    const StackBuffers& Buffers() const { return buffers_; }
    int LabelCount() const { return labelCount_; }
    const SegmentationParameters& Parameters() const { return parameters_; }
    double StandardDeltakCD() const { return standardDeltakCD_; }
    double StandardDeltakRG() const { return standardDeltakRG_; }
    double StandardMarkerK() const { return standardMarkerK_; }
    double StandardCellVolume() const { return standardCellVolume_; }
    bool BuffersAllocated() const { return buffersAllocated_; }
    bool StackLoaded() const { return state_.StackOpen; }
    bool ResultAvailable() const { return state_.HasResult; }
    const WindowState& State() const { return state_; }
    bool ContourOverlayOn() const { return contourOverlayOn_; }
    int CurrentZ() const { return currentZ_; }
    QColor Channel1Color() const { return channel1Color_; }
    QColor Channel2Color() const { return channel2Color_; }
    bool Channel1On() const { return channel1On_; }
    bool Channel2On() const { return channel2On_; }
    // Both channels are shown overlaid (two-channel stacks); runs and views
    // then take channel 1 as with neither switch on.
    bool OverlayOn() const { return overlayOn_; }
    int RunCounter() const { return runCounter_; }
    QString LastOpenDirectory() const { return lastOpenDirectory_; }
    QString LastSaveDirectory() const { return lastSaveDirectory_; }
    IsosurfacerenderingofLabeledCellNuclei* IsosurfaceDialog() const { return isosurfaceDialog_; }
    VolumeRendering* VolumeRenderingDialog() const { return volumeRenderingDialog_; }
    MIPContoursDialog* MipContoursDialog() const { return mipContoursDialog_; }
    // A segmentation run is in progress.
    bool RunInProgress() const { return run_->Running(); }
    // The channel the last successful run segmented (0 before any).
    int ResultChannel() const { return resultChannel_; }
    // Zoom of the slice view (fit to the pane when the section is smaller).
    PixelZoom* SliceZoom() const { return sliceZoom_; }
    // How channel 1 or 2 is shown, in the channel's own sample units;
    // automatic after every open. Display only: what is segmented and
    // exported never changes with it.
    DisplayRange ChannelDisplayRange(int channel) const;
    // Sets a channel's display range and redraws the section.
    void SetChannelDisplayRange(int channel, const DisplayRange& range);
    // The channel's automatic range for the open stack.
    DisplayRange AutomaticDisplayRange(int channel) const;
    // The status bar's read-out of the voxel under the cursor (empty while
    // the cursor is off the section).
    QString VoxelReadoutShown() const;

public slots:
    // The dialog that sets the display ranges of the channels.
    void EditDisplayContrast();
    // Sets the expert mode's parameters from a parameter file or a run
    // record (the ones it names; the others keep their values), as
    // caryndel-segment --params reads it. Voxel sizes stay the stack's.
    void LoadParameters();
    // Links the nuclei of a segmented series into tracks: asks for its result
    // folder(s) and a folder for the tracks, then shows the lineage.
    void TrackResultFolders();

protected:
    // During a run: asks, and on yes stops the run after its current stage
    // and closes once it has ended.
    void closeEvent(QCloseEvent* event) override;

signals:
    // A segmentation run has ended, with a result or with a message.
    void RunFinished();

private slots:
    void on_actionOpenICSFile_triggered();
    void on_action3DCellNucleiSegmentation_triggered();
    void on_actionAbout_triggered();
    void on_actionVolumeRendering_triggered();
    void on_actionIsoSurfaceSegmentedCellNuclei_triggered();
    void on_actionMIPContours_triggered();
    void on_actionVisualization_Tool_triggered();
    void DeltakCDsetValue(double value);
    void MaxIterCDsetvalue(int value);
    void MarkerKsetValue(double value);
    void MaxErosionItersetValue(int value);
    void DeltakRGsetValue(double value);
    void MaxIterRGsetValue(int value);
    void CellVolumesetValue(double value);
    void MarkerVolumesetValue(double value);
    void SeedMethodsetValue(int index);
    void NucleusDiametersetValue(double value);
    void on_actionHelp_triggered();
    void SliceChanged(int z);
    void ChannelColor1();
    void ChannelColor2();
    void ChannelOn1(bool on);
    void ChannelOn2(bool on);
    void ChannelOverlay(bool on);
    void ForceReleaseMemory();
    void SetXYSpacing(double value);
    void SetZSpacing(double value);
    void NumberOfObjectsChanged(int value);
    void ObjectSizeChanged(int value);
    void SeedSizeChanged(int value);
    void SizeOfDetectedObjectChanged(double value);
    void on_pushButtonStandardModeSegmentation_clicked();
    void on_SegmentationpushButton_clicked();
    void on_actionSaveAll3DObjectscsv_triggered();
    void on_actionSaveNucleusMeasurementscsv_triggered();
    void on_actionSaveAllLabeled3DCellNucleiIcs_triggered();
    void on_actionSaveLabeledNucleiTiff_triggered();
    void on_actionSavePreviewPicture_triggered();
    void on_actionSaveMIPContourscont_triggered();
    void on_actionSaveROIContourscont_triggered();
    void on_actionExportAllResults_triggered();
    // Progress of the run in the engine's thread.
    void RunInitialized();
    void RunNucleusDiameterEstimated(double diameter);
    void RunZeroPaddingFound(double share, bool filled);
    void RunStageStarted(int stage);
    void RunStageFinished(int stage, int labelCount, int objectDetectionIterations, int regionGrowingIterations);
    void RunEnded();
    void CreepProgress();

private:
    enum class RunMode { Expert, Standard };
    // The texts of one export command.
    struct ExportCommand {
        QString Caption;
        QString Filter;
        QString StatusBefore;
        QString StatusAfter;
        QString LogLine;
        QString Detail = {}; // a further log line after the file name, if any
    };

    enum class ShownChannels { Composition, Channel1Alone, Channel2Alone };

    void OpenIcsStack();
    void AllocateStackBuffers(StackBuffers loaded);
    void ReleaseStackBuffers();
    void ComputeChannelMips();
    void ReadParametersFromWidgets();
    cv::Mat FindContoursIn2DZindex(int z) const;
    void ShowSection(int z, ShownChannels which);
    // Channel 1 or 2 of the open stack as the display reads it.
    ChannelSource ChannelSourceOf(int channel) const;
    void SetSwatch(QLabel* swatch, const QColor& color);
    void ReportOpenFailure(const QString& text);
    // A 3D view whose build the user cancelled: status bar and log only.
    void ReportCancelledView(const QString& text);
    void AppendLog(const QString& line);
    void StartRun(RunMode mode);
    void AddStandardSeedChoice();
    void AddOverlayChoice();
    // Shows the voxel under a point of the slice view's picture label; a
    // point off the section clears the read-out.
    void ShowVoxelUnder(QPoint onPicture);
    // The seed method chosen on the standard mode's tab.
    SeedMethod StandardSeedMethod() const;
    // Enables the controls as the window's state allows (EnabledControlsOf).
    void ApplyWindowState();
    QString RunLine(const QString& text) const;
    void SetProgress(int value, int nextMilestone);
    // The channel a run segments and the CSV export measures (1 or 2; 0 for
    // an unsupported channel count).
    int ChosenChannel() const;
    // Asks for a file name, suggesting the name the command-line segmenter
    // gives the file (PREFIX_tNNN ending in suffix) in the last folder, adds
    // the filter's extension when the name has none, then writes.
    void Export(const ExportCommand& command, const QString& suffix,
                const std::function<void(const std::string& path)>& write);
    LabelVolumeRef ResultVolume() const;
    // The last result as caryndel-segment would write it for the time point
    // shown: the sections of the channel the run segmented and the
    // parameters its engine was given.
    ResultSet ShownResultSet() const;

    Ui::CaryndelClass ui;
    CaryndelDialogs dialogs_;
    QPushButton* loadParametersButton_ = nullptr; // beside the expert mode's OK
    QComboBox* standardSeedMethod_ = nullptr; // beside the standard mode's OK

    StackInfo info_;
    int timePoint_ = 1; // of the open stack, 1-based
    StackBuffers buffers_;
    int labelCount_ = 0;
    QPointer<IsosurfacerenderingofLabeledCellNuclei> isosurfaceDialog_;
    QPointer<VolumeRendering> volumeRenderingDialog_;
    QPointer<MIPContoursDialog> mipContoursDialog_;

    SegmentationParameters parameters_;
    double standardDeltakCD_ = 0.0;
    double standardDeltakRG_ = 0.0;
    double standardMarkerK_ = 1.0;
    double standardCellVolume_ = 0.0;

    bool buffersAllocated_ = false;
    WindowState state_;
    bool contourOverlayOn_ = false;
    int currentZ_ = 0;
    QColor channel1Color_;
    QColor channel2Color_;
    bool channel1On_ = false;
    bool channel2On_ = false;
    bool overlayOn_ = false;
    QRadioButton* overlayButton_ = nullptr; // beside the two channel switches
    int runCounter_ = 0;
    QString lastOpenDirectory_;
    bool openDirectoryKnown_ = false;
    QString lastSaveDirectory_;

    // The run in progress (its engine lives on the run's thread).
    std::unique_ptr<SegmentationRun> run_;
    RunMode runMode_ = RunMode::Expert;
    SegmentationParameters runParameters_; // what the run's engine was given
    // Fixed when a run starts: the viewer's switches may change meanwhile.
    int runChannel_ = 0;
    int resultChannel_ = 0;
    double estimatedDiameter_ = 0.0; // um, by the last run's shape seeds (0: none)
    bool closeAfterRun_ = false;
    QPushButton* runButton_ = nullptr;
    QProgressBar* runProgress_ = nullptr;
    QTimer* progressCreep_ = nullptr;
    int progressCap_ = 0;

    PixelZoom* sliceZoom_ = nullptr;
    QLabel* voxelReadout_ = nullptr; // in the status bar
    // In each channel's sample units.
    std::array<DisplayRange, 2> displayRanges_{};
    std::array<DisplayRange, 2> automaticRanges_{};
    // The automatic ranges on the sections' 0-255 scale, through which the
    // automatic picture is drawn.
    std::array<DisplayRange, 2> automaticLevels_{};
};

} // namespace caryndel
