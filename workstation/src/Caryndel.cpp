/*
 * Runs the main window that opens an image stack, shows its sections, keeps the segmentation
 * parameters and starts the 3D views and the tracking. Opening reads everything into local buffers
 * and replaces the shown stack once that has succeeded; the window then keeps sizes, samples,
 * sections and labels in info_ and buffers_. Pictures of a section pass through ShowSection, which
 * combines the channel buttons, colours, display ranges and contours. buffersAllocated_ tells the
 * drawing methods whether there is a stack, and state_ holds what decides which controls are
 * usable. Questions about files, folders and colours go through dialogs_, where an empty or
 * invalid answer means cancelled.
 */
#include "Caryndel.h"

#include "HelpAbout.h"
#include "RememberedChoices.h"
#include "caryndel/ScopedCLocale.h"
#include "SliceComposition.h"
#include "TimePointSelection.h"
#include "VoxelReadout.h"
#include "ToolHelp.h"
#include "DisplayContrastDialog.h"
#include "SampleHistogram.h"
#include "caryndel/views/VisualizationTool.h"

#include "caryndel/StackReader.h"
#include "caryndel/StackError.h"
#include "caryndel/RunRecord.h"
#include "caryndel/gui/DiameterBox.h"
#include "caryndel/gui/TrackingCommand.h"
#include "caryndel/gui/ParameterFields.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include <cmath>
#include <new>
#include <stdexcept>

namespace caryndel {

namespace {

constexpr int kStatusMilliseconds = 2000;

// Zero-based: 5 sections give index 2, 1 gives 0, and a depth of zero or less gives 0.
int MiddleSection(int depth)
{
    return depth > 0 ? depth / 2 : 0;
}

// The items of the seed method box: 0 Erosion, 1 Shape.
SeedMethod SeedMethodAt(int index)
{
    // Index -1, which a combo box without a selection reports, also falls to Erosion.
    return index == 1 ? SeedMethod::Shape : SeedMethod::Erosion;
}

// The inverse of SeedMethodAt. Both must agree with the order of the items in the two seed method
// boxes.
int SeedMethodIndex(SeedMethod method)
{
    return method == SeedMethod::Shape ? 1 : 0;
}

// Progress feedback while a stack is read: a bar in the status bar and the
// wait cursor, both removed on every way out of the open.
class OpenProgress {
public:
    // Qt keeps override cursors on a stack, so the one set here must be taken back exactly once,
    // which the destructor does.
    OpenProgress(QMainWindow* window, int steps) : window_(window), bar_(new QProgressBar(window))
    {
        bar_->setMaximumHeight(16);
        bar_->setMaximumWidth(100);
        bar_->setTextVisible(false);
        bar_->setRange(0, steps);
        bar_->setValue(0);
        window_->statusBar()->addPermanentWidget(bar_, 0);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Pump();
    }
    ~OpenProgress()
    {
        QApplication::restoreOverrideCursor();
        // Removing the bar from the status bar only hides it; the delete frees it before the
        // window would.
        window_->statusBar()->removeWidget(bar_);
        delete bar_;
    }
    // A copy would take back the cursor and delete the bar a second time.
    OpenProgress(const OpenProgress&) = delete;
    OpenProgress& operator=(const OpenProgress&) = delete;

    // Announces the next step; the bar advances when the following one begins.
    void Step(const QString& message)
    {
        // The bar shows the steps already finished: with two channels it stands at 0 during the
        // first and at 1 during the second.
        bar_->setValue(step_++);
        window_->statusBar()->showMessage(message);
        Pump();
    }

private:
    // Repaint only: commands must not run while the stack is being replaced.
    static void Pump() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

    QMainWindow* window_;
    QProgressBar* bar_;
    int step_ = 0;
};

// The parameter tabs' titles must stay whole and the tool's width is fixed:
// the tab bar's font shrinks until every title fits beside the others.
class TabTitlesFit : public QObject {
public:
    // The tab widget is both parent and watched object, so the filter lives exactly as long as it
    // is needed.
    explicit TabTitlesFit(QTabWidget* tabs) : QObject(tabs), tabs_(tabs) { tabs->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            Fit();
        // False passes the event on, so the tab widget still does its own layout.
        return false;
    }

private:
    static constexpr double kSmallestPoints = 6.0;

    void Fit()
    {
        QTabBar* bar = tabs_->tabBar();
        QFont font = tabs_->font();
        // Each fit starts from the tab widget's own font, so titles grow back when there is room
        // again. A font set in pixels reports -1 points and skips the loop.
        double points = font.pointSizeF();
        bar->setFont(font);
        // Goes down in half points while the titles are too wide. The limit is tested before the
        // step, so 9 points end at 6.0 at the lowest, while 8.25 can end at 5.75.
        while (points > kSmallestPoints && bar->sizeHint().width() > tabs_->width()) {
            points -= 0.5;
            font.setPointSizeF(points);
            bar->setFont(font);
        }
    }

    QTabWidget* tabs_;
};

// Ctrl+A and Ctrl+C in the log pane select and copy its lines; the window's
// Ctrl+A (the Tools command) does not take them from it.
class LogPaneKeys : public QObject {
public:
    explicit LogPaneKeys(QListWidget* log) : QObject(log), log_(log)
    {
        log->setSelectionMode(QAbstractItemView::ExtendedSelection);
        log->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt asks with ShortcutOverride before it looks for a matching shortcut. Accepting it
        // makes the key arrive here as a plain KeyPress and keeps the window's action from
        // running.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool selectAll = key->matches(QKeySequence::SelectAll);
        const bool copy = key->matches(QKeySequence::Copy);
        if (!selectAll && !copy)
            return false;
        event->accept();
        // The work is done on the KeyPress alone; acting on ShortcutOverride too would do it twice
        // for one key.
        if (event->type() == QEvent::KeyPress) {
            if (selectAll)
                log_->selectAll();
            else
                QGuiApplication::clipboard()->setText(SelectedLines());
        }
        // True ends the handling here, so the list widget does not act on the same key as well.
        return true;
    }

private:
    // Walking the rows puts the lines in the order shown, whatever the order in which they were
    // selected.
    QString SelectedLines() const
    {
        QStringList lines;
        for (int row = 0; row < log_->count(); ++row)
            if (log_->item(row)->isSelected())
                lines << log_->item(row)->text();
        return lines.join('\n');
    }

    QListWidget* log_;
};

// Reports the cursor's moves over the slice picture, and its leaving.
class CursorTracker : public QObject {
public:
    CursorTracker(QWidget* picture, std::function<void(QPoint)> moved, std::function<void()> left)
        : QObject(picture), moved_(std::move(moved)), left_(std::move(left))
    {
        // Without mouse tracking a widget gets move events only while a button is held down.
        picture->setMouseTracking(true);
        picture->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            moved_(static_cast<QMouseEvent*>(event)->pos());
        else if (event->type() == QEvent::Leave)
            left_();
        // The picture still receives these events, since this filter only watches.
        return false;
    }

private:
    std::function<void(QPoint)> moved_;
    std::function<void()> left_;
};

} // namespace

// Binds the window's questions to Qt's own dialogs. A cancelled file or folder dialog gives an
// empty string and a cancelled colour dialog an invalid colour; the callers test for these.
CaryndelDialogs CaryndelDialogs::Native()
{
    CaryndelDialogs d;
    d.OpenFileName = [](QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, directory, filter);
    };
    d.ChooseTimePoint = [](TimePointSelection& dialog) { return dialog.exec() == QDialog::Accepted; };
    d.ChooseColor = [](const QColor& initial, QWidget* parent) { return QColorDialog::getColor(initial, parent); };
    d.SaveFileName = [](QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, directory, filter);
    };
    d.ExistingDirectory = [](QWidget* parent, const QString& caption, const QString& directory) {
        return QFileDialog::getExistingDirectory(parent, caption, directory);
    };
    d.ShowError = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    // No is the default button, so pressing Enter or closing the box counts as a refusal.
    d.Confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    return d;
}

Caryndel::Caryndel(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), dialogs_(CaryndelDialogs::Native()), run_(std::make_unique<SegmentationRun>())
{
    InitWorkstationResources();
    // The run's signals come from the engine's thread; they are queued to
    // the window, so its slots run here in the order the stages ran.
    connect(run_.get(), &SegmentationRun::Initialized, this, &Caryndel::RunInitialized);
    connect(run_.get(), &SegmentationRun::StageStarted, this, &Caryndel::RunStageStarted);
    connect(run_.get(), &SegmentationRun::StageFinished, this, &Caryndel::RunStageFinished);
    connect(run_.get(), &SegmentationRun::NucleusDiameterEstimated, this, &Caryndel::RunNucleusDiameterEstimated);
    connect(run_.get(), &SegmentationRun::ZeroPaddingFound, this, &Caryndel::RunZeroPaddingFound);
    connect(run_.get(), &SegmentationRun::Finished, this, &Caryndel::RunEnded);
    progressCreep_ = new QTimer(this);
    connect(progressCreep_, &QTimer::timeout, this, &Caryndel::CreepProgress);
    // The form's widgets exist only from here on; whatever touches ui must come after this line.
    ui.setupUi(this);
    AddOverlayChoice();
    ui.menuView->addAction(ui.dockWidgetOutLog->toggleViewAction());
    ui.menuView->addAction(ui.dockWidgetInput->toggleViewAction());
    ui.menuView->addAction(ui.dockWidgetSegToolbar->toggleViewAction());
    ui.menuView->addAction(ui.dockWidgetslicechannel->toggleViewAction());
    QAction* track =
        ui.menu3D_Cell_Nuclei_Analysis->addAction(tr("Track Result Folders..."), this, &Caryndel::TrackResultFolders);
    track->setObjectName("actionTrackResultFolders");
    track->setToolTip(tr("Link the nuclei of a segmented time series into tracks with divisions, as caryndel-track "
                         "does, and show the lineage"));
    // The seed settings start from the parameters' defaults, whatever the form says.
    const SegmentationParameters defaults;
    ui.seedMethodComboBox->setCurrentIndex(SeedMethodIndex(defaults.Seeds));
    ui.nucleusDiameterDoubleSpinBox->setValue(defaults.NucleusDiameter);
    // Called directly, because setCurrentIndex emits no signal when the index is already the
    // current one. The parameter and the diameter box would then miss their first setting.
    SeedMethodsetValue(ui.seedMethodComboBox->currentIndex());
    gui::SetUpDiameterBox(*ui.seedMethodComboBox, *ui.nucleusDiameterDoubleSpinBox);
    // The pointer is not kept: the helper belongs to the widget it watches and is deleted with it.
    // The same holds for LogPaneKeys and CursorTracker below.
    new TabTitlesFit(ui.SegmentationparameterstabWidget);
    // "Load Parameters..." shares the OK button's row, so the parameter tabs
    // keep their height in the fixed-size tool box.
    AddStandardSeedChoice();
    loadParametersButton_ = new QPushButton(tr("Load Parameters..."), ui.tabExpertMode);
    loadParametersButton_->setObjectName("loadParametersPushButton");
    loadParametersButton_->setToolTip(tr("Set the parameters from a run record (..._run.json) or a parameter file "
                                         "such as presets/dense-embryo.json"));
    ApplyWindowState();
    connect(loadParametersButton_, &QPushButton::clicked, this, &Caryndel::LoadParameters);
    {
        // The button's place is read before the button is taken out, since indexOf would give -1
        // afterwards. The new row goes in at the same place.
        const int at = ui.verticalLayoutExpert->indexOf(ui.SegmentationpushButton);
        ui.verticalLayoutExpert->removeWidget(ui.SegmentationpushButton);
        auto* row = new QHBoxLayout;
        row->addWidget(loadParametersButton_);
        row->addWidget(ui.SegmentationpushButton);
        ui.verticalLayoutExpert->insertLayout(at, row);
    }
    sliceZoom_ = new PixelZoom(ui.scrollAreaa, ui.ImageFrame);
    new LogPaneKeys(ui.listWidgetLog);
    voxelReadout_ = new QLabel(this);
    voxelReadout_->setObjectName("voxelReadoutLabel");
    // A permanent widget stays visible while temporary status messages come and go.
    statusBar()->addPermanentWidget(voxelReadout_);
    new CursorTracker(
        ui.ImageFrame, [this](QPoint at) { ShowVoxelUnder(at); }, [this] { voxelReadout_->clear(); });
    sliceZoom_->SetMenuExtension(
        [this](QMenu& menu) { menu.addAction(tr("Display Contrast..."), this, &Caryndel::EditDisplayContrast); });
}

// The standard mode's seed method shares the OK button's row, so the sliders
// keep their height in the fixed-size tool box.
void Caryndel::AddStandardSeedChoice()
{
    standardSeedMethod_ = new QComboBox(ui.tabStandardMode);
    standardSeedMethod_->setObjectName("standardSeedMethodComboBox");
    standardSeedMethod_->addItems({tr("Erosion"), tr("Shape")});
    standardSeedMethod_->setToolTip(tr("How touching nuclei are split: Erosion, or Shape with the nucleus size "
                                       "estimated from the stack"));
    // Set before the signal is connected, so restoring the remembered choice does not store it
    // again.
    standardSeedMethod_->setCurrentIndex(SeedMethodIndex(RememberedStandardSeedMethod()));
    standardSeedMethod_->setStyleSheet("background-color: rgb(255, 255, 255);");
    auto* label = new QLabel(tr("Seeds:"), ui.tabStandardMode);
    label->setObjectName("labelStandardSeedMethod");
    // Taken out of the grid first, so the button can join the new row, which then spans the three
    // columns of grid row 2.
    ui.gridLayoutStandard->removeWidget(ui.pushButtonStandardModeSegmentation);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(standardSeedMethod_);
    // The stretch of 1 gives the button the width that the label and the box leave over.
    row->addWidget(ui.pushButtonStandardModeSegmentation, 1);
    ui.gridLayoutStandard->addLayout(row, 2, 0, 1, 3);
    connect(standardSeedMethod_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [](int index) { RememberStandardSeedMethod(SeedMethodAt(index)); });
}

// The third choice beside Channel 1 and Channel 2: both channels overlaid,
// each in its colour (two-channel stacks only).
void Caryndel::AddOverlayChoice()
{
    overlayButton_ = new QRadioButton(ui.tabChannels);
    overlayButton_->setObjectName("radioButtonOverlay");
    overlayButton_->setLayoutDirection(Qt::RightToLeft);
    // Radio buttons exclude others of the same parent widget, so the button must be a child of the
    // tab that holds the channel buttons.
    overlayButton_->setAutoExclusive(true);
    overlayButton_->setEnabled(false);
    overlayButton_->setToolTip(tr("Both channels overlaid, each in its colour"));
    auto* label = new QLabel(tr("Overlay"), ui.tabChannels);
    label->setObjectName("labelOverlay");
    label->setAlignment(Qt::AlignCenter);
    ui.gridLayoutChannels->addWidget(overlayButton_, 2, 0);
    ui.gridLayoutChannels->addWidget(label, 2, 1);
    // Room for the third row.
    ui.tabWidget->setMaximumHeight(ui.tabWidget->maximumHeight() + 30);
    connect(overlayButton_, &QRadioButton::toggled, this, &Caryndel::ChannelOverlay);
}

// Read from the box on each call, so there is no second copy to keep in step.
SeedMethod Caryndel::StandardSeedMethod() const
{
    return SeedMethodAt(standardSeedMethod_->currentIndex());
}

Caryndel::~Caryndel()
{
    // A run still in progress ends first; its reports go nowhere.
    disconnect(run_.get(), nullptr, this, nullptr);
    // Ends the run here, while the window's other members still exist, and before the stack
    // buffers are released.
    run_.reset();
    if (state_.StackOpen)
        ReleaseStackBuffers();
}

// ---------------------------------------------------------------- opening

void Caryndel::on_actionOpenICSFile_triggered()
{
    OpenIcsStack();
}

void Caryndel::OpenIcsStack()
{
    // The first dialog starts in the working directory, later ones where the last stack was
    // opened. The start is stored even if the user cancels, so the next dialog begins at the same
    // place.
    const QString start = openDirectoryKnown_ ? lastOpenDirectory_ : QDir::currentPath();
    openDirectoryKnown_ = true;
    lastOpenDirectory_ = start;
    const QString path =
        dialogs_.OpenFileName(this, tr("Open Ics File"), start, tr("Image stacks (*.ics *.tif *.tiff);;All Files (*)"));
    if (path.isEmpty())
        return; // cancelled: the open stack stays as it was
    LoadIcsStack(path);
}

// Returns true once the new stack has replaced the old one. Each return of false comes before the
// replacement begins, so the open stack and its result stay as they were.
bool Caryndel::LoadIcsStack(const QString& path)
{
    // A result that arrived after a change of stack would pass the check in AdoptLabelVolume
    // whenever both stacks have the same number of voxels, and would draw one stack's nuclei over
    // the other.
    if (run_->Running()) {
        ReportOpenFailure(tr("%1: cannot be opened while a segmentation is running").arg(path));
        return false;
    }
    const QFileInfo file(path);
    const QString fileName = file.fileName();
    const std::string localPath = path.toLocal8Bit().toStdString();
    statusBar()->showMessage(tr("File Opening..."), kStatusMilliseconds);

    // Everything is read into new buffers first; the open stack is replaced
    // only once the new one has been read completely.
    StackInfo next = info_;
    StackBuffers loaded;
    int timePoint = 1;
    try {
        {
            // The inner block ends this object before the messages and dialogs that follow.
            const ScopedCLocale plainLocale;
            ReadStackHeader(localPath, next);
        }
        if (next.ChannelCount != 1 && next.ChannelCount != 2) {
            ReportOpenFailure(tr("%1: the file has %2 channels; only stacks with one or two channels can be opened")
                                  .arg(path)
                                  .arg(next.ChannelCount));
            return false;
        }
        // Comes before the question for a time point, so a file rejected here is reported without
        // asking first.
        CheckTimePointsReadable(localPath, next, 1);

        if (next.TimePoints > 1) {
            TimePointSelection selection(this);
            selection.SetFile(fileName, next.TimePoints);
            const bool accepted = dialogs_.ChooseTimePoint(selection);
            // Cancelling ends the opening without an error message. A dialog that was neither
            // cancelled nor accepted leads to time point 1 below.
            if (selection.Cancelled()) {
                statusBar()->showMessage(tr("Opening %1 cancelled").arg(fileName), kStatusMilliseconds);
                return false;
            }
            timePoint = accepted ? selection.ChosenTimePoint() : 1;
        }

        // Created after the time point dialog, so that one appears without the wait cursor. It
        // lives inside the try block and is gone before a handler shows its message.
        OpenProgress progress(this, next.ChannelCount);
        for (int channel = 1; channel <= next.ChannelCount; ++channel) {
            progress.Step(tr("Reading channel %1 of %2 of %3...").arg(channel).arg(next.ChannelCount).arg(fileName));
            SliceStack& slices = channel == 1 ? loaded.Channel1Slices : loaded.Channel2Slices;
            slices = AllocateSliceStack(next.Width, next.Height, next.Depth);
            const ScopedCLocale plainLocale;
            // Channels count from 1 for the reader and the messages, from 0 in the arrays.
            const size_t c = static_cast<size_t>(channel - 1);
            // Read once: the samples stay for the read-out, the sections are
            // stretched from them as the reader would.
            loaded.Samples[c] = ReadStackSamples(next, localPath, timePoint, channel);
            // Fills the sections and gives the range they were stretched from, which later
            // expresses the automatic display levels in sample units.
            loaded.Ranges[c] =
                StretchSamples(loaded.Samples[c], next.Samples, next.Width, next.Height, next.Depth, slices);
        }
        const size_t voxels =
            static_cast<size_t>(next.Width) * static_cast<size_t>(next.Height) * static_cast<size_t>(next.Depth);
        // One zero per voxel, so a label can be looked up at each position before there is a
        // result.
        loaded.LabelVolume.assign(voxels, 0);
        loaded.Channel1Mip = cv::Mat(next.Height, next.Width, CV_8UC1, cv::Scalar(0));
        loaded.Channel2Mip = cv::Mat(next.Height, next.Width, CV_8UC1, cv::Scalar(0));
    } catch (const StackError& error) {
        // The handlers go from the particular to the general: std::exception would also take
        // bad_alloc and cv::Exception, which derive from it. This text is shown as it is, while
        // the general handler puts the path in front.
        ReportOpenFailure(QString::fromLocal8Bit(error.what()));
        return false;
    } catch (const std::bad_alloc&) {
        ReportOpenFailure(tr("%1: not enough memory to load this stack").arg(path));
        return false;
    } catch (const cv::Exception&) {
        ReportOpenFailure(tr("%1: not enough memory to load this stack").arg(path));
        return false;
    } catch (const std::exception& error) {
        ReportOpenFailure(tr("%1: %2").arg(path, QString::fromLocal8Bit(error.what())));
        return false;
    }

    // The new stack is complete: replace the old one.
    if (buffersAllocated_) {
        ReleaseStackBuffers();
        // While the flag is off, a slot that reaches ShowSection returns without drawing from the
        // emptied buffers.
        buffersAllocated_ = false;
    }
    // A fresh state forgets the result and the chosen tool of the previous stack. The seed method
    // belongs to the parameters, not to the stack, so it is carried over.
    state_ = WindowState{};
    state_.StackOpen = true;
    state_.ShapeSeeds = parameters_.Seeds == SeedMethod::Shape;
    contourOverlayOn_ = false;
    labelCount_ = 0;
    lastOpenDirectory_ = file.absolutePath();
    openDirectoryKnown_ = true;
    lastSaveDirectory_ = file.absolutePath();

    // Must come before the spin boxes are set, because their slots write into info_ and this
    // assignment would undo the rounding.
    info_ = next;
    timePoint_ = timePoint;
    // The spin boxes round to their two decimals; a change of the shown value
    // makes their slots store the rounded voxel size.
    ui.SpinBoxxyspacelabel->setValue(info_.XYSpacing);
    ui.SpinBoxzspacing->setValue(info_.ZSpacing);

    ui.openfilenameLabel->setText(fileName);
    ui.widthLabel->setText(QString::number(info_.Width));
    ui.heightLabel->setText(QString::number(info_.Height));
    ui.zsectionsLabel->setText(QString::number(info_.Depth));
    ui.timepointLabel->setText(QString::number(info_.TimePoints));
    ui.channelLabel->setText(QString::number(info_.ChannelCount));
    ui.tspaceLabel->setText(tr("%1 sec").arg(info_.TimeStep, 0, 'g', 6));
    ui.datatypeLabel->setText(QString::fromStdString(SampleTypeText(info_)));

    AllocateStackBuffers(std::move(loaded));
    buffersAllocated_ = true;
    currentZ_ = 0;

    state_.SecondChannel = info_.ChannelCount == 2;
    // The parameters are usable at once: they start as the widgets show them.
    ReadParametersFromWidgets();
    ApplyWindowState();
    // Unchecking goes through the exclusive group's rules, so lift them for
    // a moment.
    for (QRadioButton* button : {ui.radioButtonCh1, ui.radioButtonCh2, overlayButton_}) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    // Each newly opened stack starts with green and red, whatever colours were chosen for the one
    // before.
    channel1Color_ = QColor(0, 255, 0);
    SetSwatch(ui.labelChannel1, channel1Color_);
    // With the buttons just unchecked this is a real change, so toggled is emitted even if channel
    // 1 was already checked for the previous stack.
    ui.radioButtonCh1->setChecked(true);
    if (info_.ChannelCount == 2) {
        channel2Color_ = QColor(255, 0, 0);
        SetSwatch(ui.labelChannel2, channel2Color_);
    }

    ui.openfilenameLabel->setText(fileName + TimePointSuffix(timePoint));

    // The log and its counter start over with each stack; the first lines record the path and,
    // where it applies, the assumed voxel size.
    ui.listWidgetLog->clear();
    runCounter_ = 0;
    AppendLog(tr("<%1> Image Stack Open").arg(runCounter_));
    AppendLog(path);
    if (info_.XYSpacingAssumed || info_.ZSpacingAssumed)
        AppendLog(tr("%1 gives no %2 voxel size; 1 um is assumed (set the voxel size in the sidebar)")
                      .arg(fileName)
                      .arg(info_.XYSpacingAssumed && info_.ZSpacingAssumed ? tr("x/y or z")
                           : info_.XYSpacingAssumed                        ? tr("x/y")
                                                                           : tr("z")));

    ComputeChannelMips();

    // The levels are found on the stretched sections and then converted to sample units, the scale
    // in which display ranges are kept. A stack with one channel gets a default range for the
    // second.
    automaticLevels_[0] = AutoDisplayRange(buffers_.Channel1Slices);
    automaticLevels_[1] = info_.ChannelCount == 2 ? AutoDisplayRange(buffers_.Channel2Slices) : DisplayRange{};
    for (size_t c = 0; c < 2; ++c)
        automaticRanges_[c] = SampleUnitsOf(automaticLevels_[c], buffers_.Ranges[c]);
    // The display starts at the automatic ranges. Later contrast changes touch displayRanges_
    // alone, so the automatic ones remain available for comparison.
    displayRanges_ = automaticRanges_;

    // The first picture: the middle section (the first ones of a stack are
    // often only noise), fitted to the pane whatever its size.
    const int middle = MiddleSection(info_.Depth);
    currentZ_ = middle;
    {
        // Setting range and value could each emit a signal and draw a section. They stay quiet,
        // and the single call of SliceChanged below also covers a slider that already stood at
        // this value.
        const QSignalBlocker quiet(ui.SliceverticalSlider);
        ui.SliceverticalSlider->setRange(0, info_.Depth - 1);
        ui.SliceverticalSlider->setValue(middle);
    }
    SliceChanged(middle);
    // Comes after SliceChanged, which has put the new picture into the frame by then.
    sliceZoom_->FitNewPicture();

    ApplyWindowState();

    statusBar()->showMessage(tr("File opening completed.."), kStatusMilliseconds);
    return true;
}

// The status message vanishes after two seconds; the log line stays, and the dialog makes sure the
// failure is noticed.
void Caryndel::ReportOpenFailure(const QString& text)
{
    statusBar()->showMessage(text, kStatusMilliseconds);
    AppendLog(text);
    dialogs_.ShowError(this, tr("Open Ics File"), text);
}

// Takes over the buffers by moving, so the volumes are not copied. The previous dialogs must have
// been released before, as their pointers are overwritten here while the window would still own
// them.
void Caryndel::AllocateStackBuffers(StackBuffers loaded)
{
    buffers_ = std::move(loaded);
    isosurfaceDialog_ = new IsosurfacerenderingofLabeledCellNuclei(this);
    volumeRenderingDialog_ = new VolumeRendering(this);
    mipContoursDialog_ = new MIPContoursDialog(this);
}

// An empty StackBuffers drops samples, sections, projections and labels in one go, and the three
// view dialogs follow. buffersAllocated_ is left to the caller, which must clear it.
void Caryndel::ReleaseStackBuffers()
{
    buffers_ = StackBuffers{};
    ForceReleaseMemory();
}

void Caryndel::ForceReleaseMemory()
{
    delete mipContoursDialog_.data();
    delete volumeRenderingDialog_.data();
    delete isosurfaceDialog_.data();
}

void Caryndel::ComputeChannelMips()
{
    buffers_.Channel1Mip = ComputeMip(buffers_.Channel1Slices, info_.Width, info_.Height);
    // A stack with one channel gets a black second projection of the right size, so the contour
    // view always has two pictures to pass on.
    buffers_.Channel2Mip = info_.ChannelCount == 2 ? ComputeMip(buffers_.Channel2Slices, info_.Width, info_.Height)
                                                   : cv::Mat(info_.Height, info_.Width, CV_8UC1, cv::Scalar(0));
}

void Caryndel::AppendLog(const QString& line)
{
    ui.listWidgetLog->addItem(line);
    ui.listWidgetLog->scrollToBottom(); // the newest line stays in view
}

// ---------------------------------------------------------------- result

void Caryndel::AdoptLabelVolume(std::vector<int32_t> labels, int labelCount)
{
    // The product is formed in size_t, because large stacks can exceed the range of int.
    const size_t voxels =
        static_cast<size_t>(info_.Width) * static_cast<size_t>(info_.Height) * static_cast<size_t>(info_.Depth);
    // Tested before anything changes, so a volume of the wrong size leaves the earlier result in
    // place. The voxel count is compared, not the three sizes.
    if (!buffersAllocated_ || labels.size() != voxels)
        throw std::invalid_argument("label volume does not match the open stack");
    buffers_.LabelVolume = std::move(labels);
    labelCount_ = labelCount;
    // From now on contours are drawn and the read-out shows labels. It must be set before the
    // section is drawn again.
    contourOverlayOn_ = true;
    RenderCurrentSlice();
}

// ---------------------------------------------------------------- viewer

void Caryndel::SliceChanged(int z)
{
    currentZ_ = z;
    if (!buffersAllocated_)
        return; // no stack yet: nothing to show
    // The depth is that of section 0 plus z steps: at a spacing of 0.5 the index 3 reads 1.5 um,
    // and the label below counts it as section 4.
    ui.zvaluelabel->setText(tr("%1 um").arg(z * info_.ZSpacing, 0, 'f', 1));
    ui.zslabel->setText(tr("%1/%2").arg(z + 1).arg(info_.Depth));
    ShowSection(z, ShownChannels::Composition);
}

void Caryndel::RenderCurrentSlice()
{
    ShowSection(currentZ_, ShownChannels::Composition);
}

// Composition follows the channel and overlay buttons, while the two other choices show one
// channel whatever the buttons say. A z outside the stack leaves the picture unchanged.
void Caryndel::ShowSection(int z, ShownChannels which)
{
    if (!buffersAllocated_ || z < 0 || z >= info_.Depth)
        return;
    // Each channel's section as its display range shows it.
    cv::Mat shown1 = ShownSection(ChannelSourceOf(1), z, displayRanges_[0]);
    cv::Mat shown2;
    if (info_.ChannelCount == 2)
        shown2 = ShownSection(ChannelSourceOf(2), z, displayRanges_[1]);
    // Holds pointers to shown1 and shown2, so these must live until the picture is composed. An
    // empty section leaves its pointer at the default.
    SliceComposition in;
    in.ChannelCount = info_.ChannelCount;
    if (!shown1.empty())
        in.Channel1 = &shown1;
    if (!shown2.empty())
        in.Channel2 = &shown2;
    in.Channel1Color = channel1Color_;
    in.Channel2Color = channel2Color_;
    in.Channel1On = which == ShownChannels::Composition ? channel1On_ : which == ShownChannels::Channel1Alone;
    in.Channel2On = which == ShownChannels::Composition ? channel2On_ : which == ShownChannels::Channel2Alone;
    if (which == ShownChannels::Channel2Alone)
        in.ChannelCount = 2; // a channel shown alone is shown even if the table would pick channel 1
    // The overlay needs two channels and yields to a channel shown alone, even while the overlay
    // button is on.
    const bool overlay = which == ShownChannels::Composition && overlayOn_ && info_.ChannelCount == 2;
    cv::Mat composite =
        overlay ? ComposeOverlay(in, info_.Width, info_.Height) : ComposeSlice(in, info_.Width, info_.Height);
    if (contourOverlayOn_)
        OverlayContours(composite, FindContoursIn2DZindex(z));
    // The contours are already part of the picture here; drawing them before the composition would
    // let the channels cover them.
    ui.ImageFrame->setPixmap(QPixmap::fromImage(SliceToQImage(composite)));
    ui.ImageFrame->update();
}

// The result points into buffers_ and is valid until these are replaced, so it is built anew for
// each use. Numbers other than 2 mean channel 1.
ChannelSource Caryndel::ChannelSourceOf(int channel) const
{
    const size_t c = channel == 2 ? 1 : 0;
    ChannelSource source;
    source.Sections = channel == 2 ? &buffers_.Channel2Slices : &buffers_.Channel1Slices;
    source.Samples = &buffers_.Samples[c];
    source.Type = info_.Samples;
    source.Width = info_.Width;
    source.Height = info_.Height;
    source.AutomaticLevels = automaticLevels_[c];
    return source;
}

cv::Mat Caryndel::FindContoursIn2DZindex(int z) const
{
    // The qualified name reaches the free function; the bare one would mean this method.
    return caryndel::FindContoursIn2DZindex(buffers_.LabelVolume, info_.Width, info_.Height, z);
}

void Caryndel::ShowVoxelUnder(QPoint onPicture)
{
    // The label paints the picture from its corner at the zoom factor.
    const QPointF p = QPointF(onPicture) / sliceZoom_->Factor();
    // Rounds down rather than towards zero: -0.5 becomes -1 and is rejected below, where a plain
    // cast would make it column 0. At a zoom of 2 the cursor at 7 lies on voxel 3.
    const int x = static_cast<int>(std::floor(p.x()));
    const int y = static_cast<int>(std::floor(p.y()));
    if (!buffersAllocated_ || x < 0 || y < 0 || x >= info_.Width || y >= info_.Height) {
        voxelReadout_->clear();
        return;
    }
    VoxelReadout at;
    at.X = x;
    at.Y = y;
    at.Z = currentZ_;
    for (int c = 0; c < info_.ChannelCount && c < 2; ++c)
        at.Samples.push_back(SampleValueAt(buffers_.Samples[static_cast<size_t>(c)], info_.Samples, info_.Width,
                                           info_.Height, x, y, currentZ_));
    // The label index has x fastest, then y, then z. With a width of 10 and a height of 5, the
    // voxel x = 3, y = 1, z = 2 is entry (2 * 5 + 1) * 10 + 3 = 113.
    if (contourOverlayOn_) // a result is shown
        at.Label = buffers_.LabelVolume[(static_cast<size_t>(currentZ_) * info_.Height + y) * info_.Width + x];
    voxelReadout_->setText(VoxelReadoutText(at, info_.XYSpacing, info_.ZSpacing));
}

QString Caryndel::VoxelReadoutShown() const
{
    return voxelReadout_->text();
}

// Numbers other than 2 give the first channel's range, unlike SetChannelDisplayRange, which
// ignores numbers other than 1 and 2.
DisplayRange Caryndel::ChannelDisplayRange(int channel) const
{
    return channel == 2 ? displayRanges_[1] : displayRanges_[0];
}

DisplayRange Caryndel::AutomaticDisplayRange(int channel) const
{
    return channel == 2 ? automaticRanges_[1] : automaticRanges_[0];
}

// Draws at once, so the section follows the contrast dialog while it is still open.
void Caryndel::SetChannelDisplayRange(int channel, const DisplayRange& range)
{
    if (channel != 1 && channel != 2)
        return;
    displayRanges_[static_cast<size_t>(channel - 1)] = range;
    RenderCurrentSlice();
}

void Caryndel::EditDisplayContrast()
{
    if (!buffersAllocated_)
        return;
    DisplayContrastDialog dialog(this, info_.ChannelCount);
    const size_t voxels =
        static_cast<size_t>(info_.Width) * static_cast<size_t>(info_.Height) * static_cast<size_t>(info_.Depth);
    for (int channel = 1; channel <= info_.ChannelCount && channel <= 2; ++channel) {
        const size_t c = static_cast<size_t>(channel - 1);
        // Made anew for each channel, so a failure for one does not carry over the other's counts.
        SampleHistogram histogram;
        try {
            histogram = HistogramOfSamples(buffers_.Samples[c], info_.Samples, voxels);
        } catch (const std::exception&) {
            // Samples the histogram cannot read leave it empty; the boxes still work.
        }
        dialog.SetChannel(channel, ChannelDisplayRange(channel), AutomaticDisplayRange(channel),
                          SampleScaleOf(info_.Samples, buffers_.Ranges[c]), std::move(histogram));
    }
    // The dialog's changes reach displayRanges_ immediately through RangeChanged. This copy is
    // what a cancelled dialog goes back to.
    const std::array<DisplayRange, 2> before = displayRanges_;
    connect(&dialog, &DisplayContrastDialog::RangeChanged, this, &Caryndel::SetChannelDisplayRange);
    if (dialog.exec() != QDialog::Accepted) {
        displayRanges_ = before;
        RenderCurrentSlice();
    }
}

void Caryndel::SetSwatch(QLabel* swatch, const QColor& color)
{
    QPalette palette = swatch->palette();
    palette.setColor(QPalette::Window, color);
    swatch->setPalette(palette);
    // A label paints the palette's window colour only when it fills its own background.
    swatch->setAutoFillBackground(true);
}

void Caryndel::ChannelColor1()
{
    // The dialog starts at green, not at the colour in use. Cancelling returns an invalid colour
    // and keeps the present one.
    const QColor color = dialogs_.ChooseColor(Qt::green, this);
    if (color.isValid()) {
        channel1Color_ = color;
        SetSwatch(ui.labelChannel1, color);
    }
    // Redraws in the way the channel is being shown: alone while its button is on, or as part of
    // the overlay. If neither holds, the new colour appears once the channel is shown again.
    if (channel1On_)
        ShowSection(currentZ_, ShownChannels::Channel1Alone);
    else if (overlayOn_)
        RenderCurrentSlice();
}

void Caryndel::ChannelColor2()
{
    const QColor color = dialogs_.ChooseColor(Qt::red, this);
    if (color.isValid()) {
        channel2Color_ = color;
        SetSwatch(ui.labelChannel2, color);
    }
    // The same rule as for channel 1, with the second channel's button.
    if (channel2On_)
        ShowSection(currentZ_, ShownChannels::Channel2Alone);
    else if (overlayOn_)
        RenderCurrentSlice();
}

// Draws only when switched on. When another button takes over, this one just clears its flag and
// leaves the drawing to the other.
void Caryndel::ChannelOverlay(bool on)
{
    overlayOn_ = on;
    if (on)
        RenderCurrentSlice();
}

void Caryndel::ChannelOn1(bool on)
{
    // The flag is stored for switching off too, since the compositions and the 3D views read it.
    channel1On_ = on;
    if (on)
        ShowSection(currentZ_, ShownChannels::Channel1Alone);
}

void Caryndel::ChannelOn2(bool on)
{
    channel2On_ = on;
    if (on)
        ShowSection(currentZ_, ShownChannels::Channel2Alone);
}

// ---------------------------------------------------------------- voxel sizes

void Caryndel::SetXYSpacing(double value)
{
    // Nothing is redrawn: the read-out and the 3D views pick up the new size the next time they
    // use info_.
    info_.XYSpacing = value;
}

void Caryndel::SetZSpacing(double value)
{
    // The depth shown beside the slider follows at the next change of section.
    info_.ZSpacing = value;
}

// ---------------------------------------------------------------- parameters

void Caryndel::on_action3DCellNucleiSegmentation_triggered()
{
    state_.ToolChosen = true;
    // Must follow the change of state_, from which the usable controls are worked out.
    ApplyWindowState();
    ReadParametersFromWidgets();
    AppendLog(tr("<1> Single Image stack Segmentation"));
}

// Brings both parameter sets in line with the widgets, including those whose slots have not run
// because their value did not change. The expert values go to parameters_, the standard ones to
// their own members.
void Caryndel::ReadParametersFromWidgets()
{
    parameters_.DeltakCD = ui.deltakCDSpinBox->value();
    parameters_.MaxIterCD = ui.iterCDSpinBox->value();
    parameters_.MarkerK = ui.objectmarkerscaleSpinBox->value();
    parameters_.MaxErosionIter = ui.itermarkerSpinBox->value();
    parameters_.DeltakRG = ui.levelsetsRGSpinBox->value();
    parameters_.MaxIterRG = ui.iterRGSpinBox->value();
    parameters_.CellVolume = ui.volumeFilterSpinBox->value();
    parameters_.MarkerVolume = ui.markervolumeFilterSpinBox->value();
    SeedMethodsetValue(ui.seedMethodComboBox->currentIndex());
    parameters_.NucleusDiameter = ui.nucleusDiameterDoubleSpinBox->value();
    standardCellVolume_ = ui.doubleSpinBoxDetectedObjects->value();
    // The sliders hold whole numbers: 25 stands for 0.5 here. The factors must equal those in the
    // sliders' own slots further down, or the same position would mean two values.
    standardDeltakCD_ = ui.verticalSliderNObjects->value() * 0.02;
    standardDeltakRG_ = ui.verticalSliderObjectSize->value() * 0.01;
    // Runs backwards, so a larger seed size gives a smaller scale: 10 gives 1.0 - 0.2 = 0.8.
    standardMarkerK_ = 1.0 - ui.verticalSliderSeedSize->value() * 0.02;
}

void Caryndel::DeltakCDsetValue(double value)
{
    // This slot and its neighbours store the value alone; the standard mode's sliders do not
    // follow a change made in the expert boxes.
    parameters_.DeltakCD = value;
}
void Caryndel::MaxIterCDsetvalue(int value)
{
    parameters_.MaxIterCD = value;
}
void Caryndel::MarkerKsetValue(double value)
{
    parameters_.MarkerK = value;
}
void Caryndel::MaxErosionItersetValue(int value)
{
    parameters_.MaxErosionIter = value;
}
void Caryndel::DeltakRGsetValue(double value)
{
    parameters_.DeltakRG = value;
}
void Caryndel::MaxIterRGsetValue(int value)
{
    parameters_.MaxIterRG = value;
}
void Caryndel::CellVolumesetValue(double value)
{
    parameters_.CellVolume = value;
}
void Caryndel::MarkerVolumesetValue(double value)
{
    parameters_.MarkerVolume = value;
}
void Caryndel::NucleusDiametersetValue(double value)
{
    parameters_.NucleusDiameter = value;
}

// state_ must be updated before EnabledControlsOf reads it, as the seed method has a part in
// whether the diameter box is usable.
void Caryndel::SeedMethodsetValue(int index)
{
    parameters_.Seeds = SeedMethodAt(index);
    state_.ShapeSeeds = parameters_.Seeds == SeedMethod::Shape;
    ui.nucleusDiameterDoubleSpinBox->setEnabled(EnabledControlsOf(state_).NucleusDiameter);
}

void Caryndel::LoadParameters()
{
    const QString start = openDirectoryKnown_ ? lastOpenDirectory_ : QDir::currentPath();
    const QString path = dialogs_.OpenFileName(this, tr("Load Parameters"), start,
                                               tr("Parameter files and run records (*.json);;All Files (*)"));
    if (path.isEmpty())
        return;
    ParameterFile file;
    try {
        // The file is read completely before a field is set, so a file that cannot be read leaves
        // all the parameters as they were.
        file = ReadParameterFile(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        const QString text = QString::fromStdString(e.what());
        AppendLog(tr("Load Parameters: %1").arg(text));
        statusBar()->showMessage(tr("The parameters could not be loaded"), kStatusMilliseconds);
        dialogs_.ShowError(this, tr("Load Parameters"), text);
        return;
    }
    const gui::FieldsSet set = gui::SetParameterFields(*this, file);
    // Reads back what the boxes hold now. A box may round or limit a number, and it emits nothing
    // when its value stays the same, so the file's own numbers are not taken directly.
    ReadParametersFromWidgets();
    for (const QString& line : gui::ParameterFieldsLog(path, set))
        AppendLog(line);
    statusBar()->showMessage(tr("Parameters loaded from %1").arg(QFileInfo(path).fileName()), kStatusMilliseconds);
}

void Caryndel::NumberOfObjectsChanged(int value)
{
    ui.labelNObjectsValue->setText(QString::number(value));
    standardDeltakCD_ = value * 0.02;
    // Moves the expert box along with the slider: 25 sets 0.5. The box may round, while the
    // standard value keeps the exact product.
    ui.deltakCDSpinBox->setValue(value * 0.02);
}

void Caryndel::ObjectSizeChanged(int value)
{
    ui.labelNObjectSize->setText(QString::number(value));
    standardDeltakRG_ = value * 0.01;
    // One slider step is 0.01 here, half the step of the object count: 25 gives 0.25.
    ui.levelsetsRGSpinBox->setValue(value * 0.01);
}

void Caryndel::SeedSizeChanged(int value)
{
    ui.labelSeedSize->setText(QString::number(value));
    // The same reversed scale as in ReadParametersFromWidgets: 0 gives 1.0 and 50 gives 0.
    standardMarkerK_ = 1.0 - value * 0.02;
    ui.objectmarkerscaleSpinBox->setValue(1.0 - value * 0.02);
}

void Caryndel::SizeOfDetectedObjectChanged(double value)
{
    standardCellVolume_ = value;
    // Passes the standard mode's volume on to the expert box, so both modes show the same limit.
    ui.volumeFilterSpinBox->setValue(value);
}

// ---------------------------------------------------------------- help

void Caryndel::on_actionHelp_triggered()
{
    ToolHelp help(this);
    // exec returns when the dialog is closed, so it can live on the stack.
    help.exec();
}

void Caryndel::on_actionAbout_triggered()
{
    HelpAbout about(this);
    about.exec();
}

} // namespace caryndel

// ---------------------------------------------------------------- 3D views

namespace caryndel {

void Caryndel::on_actionVolumeRendering_triggered()
{
    // Each call starts with a new dialog, so nothing of an earlier view carries over to another
    // stack or choice of channels.
    delete volumeRenderingDialog_.data();
    volumeRenderingDialog_ = new VolumeRendering(this);
    const views::StackView stack{info_, buffers_.Channel1Slices, buffers_.Channel2Slices, channel1On_, channel2On_};
    // An empty text means success. After a failure the dialog stays hidden and is deleted by the
    // next call or with the stack.
    const QString problem = volumeRenderingDialog_->BuildView(stack);
    if (!problem.isEmpty()) {
        dialogs_.ShowError(this, tr("Volume Rendering"), problem);
        return;
    }
    volumeRenderingDialog_->show();
}

void Caryndel::on_actionIsoSurfaceSegmentedCellNuclei_triggered()
{
    delete isosurfaceDialog_.data();
    isosurfaceDialog_ = new IsosurfacerenderingofLabeledCellNuclei(this);
    const views::StackView stack{info_, buffers_.Channel1Slices, buffers_.Channel2Slices, channel1On_, channel2On_};
    QString problem;
    // Covers the label volume as well as the view, so an exception from either becomes a message
    // and does not leave the slot.
    try {
        const LabelVolumeRef result(buffers_.LabelVolume, info_.Width, info_.Height, info_.Depth, labelCount_);
        problem = isosurfaceDialog_->BuildView(stack, result);
    } catch (const std::exception& e) {
        problem = QString::fromStdString(e.what());
    }
    if (!problem.isEmpty()) {
        // A view the user stopped is no error: it gets a status and a log line, while a real
        // failure opens a dialog.
        if (isosurfaceDialog_->Cancelled())
            ReportCancelledView(problem);
        else
            dialogs_.ShowError(this, tr("Iso-Surface (Segmented Cell Nuclei)"), problem);
        return;
    }
    isosurfaceDialog_->show();
}

void Caryndel::ReportCancelledView(const QString& text)
{
    statusBar()->showMessage(text, kStatusMilliseconds);
    AppendLog(text);
}

void Caryndel::on_actionMIPContours_triggered()
{
    delete mipContoursDialog_.data();
    mipContoursDialog_ = new MIPContoursDialog(this);
    QString problem;
    try {
        // The projections are shown at the channels' display contrast.
        const cv::Mat mip1 = ShownProjection(ChannelSourceOf(1), buffers_.Channel1Mip, displayRanges_[0]);
        // With one channel this is the black projection from ComputeChannelMips, passed on without
        // a display range.
        const cv::Mat mip2 = info_.ChannelCount == 2
                                 ? ShownProjection(ChannelSourceOf(2), buffers_.Channel2Mip, displayRanges_[1])
                                 : buffers_.Channel2Mip;
        // Contours need a result. The label volume handed over by address lives until BuildPicture
        // has returned; without a result the null pointer leaves the contours out.
        if (contourOverlayOn_) {
            const LabelVolumeRef result(buffers_.LabelVolume, info_.Width, info_.Height, info_.Depth, labelCount_);
            problem =
                mipContoursDialog_->BuildPicture(info_.ChannelCount, channel1On_, channel2On_, mip1, mip2, &result);
        } else {
            problem =
                mipContoursDialog_->BuildPicture(info_.ChannelCount, channel1On_, channel2On_, mip1, mip2, nullptr);
        }
    } catch (const std::exception& e) {
        problem = QString::fromStdString(e.what());
    }
    if (!problem.isEmpty()) {
        dialogs_.ShowError(this, tr("Shiloutte Contours"), problem);
        return;
    }
    mipContoursDialog_->show();
}

void Caryndel::on_actionVisualization_Tool_triggered()
{
    // Lives on the stack, unlike the other views: exec at the end holds this method until the tool
    // is closed.
    VisualizationTool tool(this);
    const views::StackView stack{info_, buffers_.Channel1Slices, buffers_.Channel2Slices, channel1On_, channel2On_};
    QString problem;
    try {
        // The scene gets the labels only once a run has left a result; before that the volume
        // holds nothing but zeros.
        if (state_.HasResult) {
            const LabelVolumeRef result(buffers_.LabelVolume, info_.Width, info_.Height, info_.Depth, labelCount_);
            problem = tool.BuildScene(stack, &result);
        } else {
            problem = tool.BuildScene(stack, nullptr);
        }
    } catch (const std::exception& e) {
        problem = QString::fromStdString(e.what());
    }
    if (!problem.isEmpty()) {
        if (tool.Cancelled())
            ReportCancelledView(problem);
        else
            dialogs_.ShowError(this, tr("Volume/Iso-surface Rendering"), problem);
        return;
    }
    tool.exec();
}

void Caryndel::TrackResultFolders()
{
    const QString caption = tr("Track Result Folders");
    // Results are looked for where something was last saved. If no such folder is known, the
    // search starts where the last stack was opened.
    const QString start = lastSaveDirectory_.isEmpty() ? lastOpenDirectory_ : lastSaveDirectory_;
    QStringList folders;
    // The loop has no step of its own: folder is renewed at its end. Cancelling the first choice
    // leaves the list empty, while cancelling a later one keeps the folders gathered so far.
    for (QString folder = dialogs_.ExistingDirectory(this, caption, start); !folder.isEmpty();) {
        folders << folder;
        if (!dialogs_.Confirm(this, caption, tr("Add another result folder of the same stack?")))
            break;
        // Starts in the folder just chosen, since further results of the same stack are likely to
        // lie nearby.
        folder = dialogs_.ExistingDirectory(this, caption, folder);
    }
    if (folders.isEmpty())
        return;
    const QString output =
        dialogs_.ExistingDirectory(this, tr("Track Result Folders: folder for the tracks"), folders.first());
    if (output.isEmpty())
        return;
    // TrackSeries keeps this thread busy, so each line of progress repaints the window by hand.
    // User input is held back meanwhile, so no other command can start in the middle of the
    // tracking.
    const gui::TrackingOutcome outcome = gui::TrackSeries(folders, output, [this](const QString& line) {
        statusBar()->showMessage(line);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    for (const QString& line : outcome.LogLines)
        AppendLog(line);
    // value(0) gives an empty text for an empty list, where at(0) would be out of range.
    statusBar()->showMessage(outcome.LogLines.value(0), kStatusMilliseconds);
    // The log already has the lines at this point, so a failure leaves a record besides the
    // dialog. The picture is shown for a successful tracking alone.
    if (!outcome.Ok) {
        dialogs_.ShowError(this, caption, outcome.LogLines.join('\n'));
        return;
    }
    gui::ShowLineagePicture(this, outcome.LineagePicture);
}

} // namespace caryndel
