// The segmentation run of the main window: both modes with their log lines,
// status messages and progress, the channel choice, the controls during and
// after a run, a run without objects, an engine that cannot be built, and
// the window staying usable while the engine works on its own thread, voxel
// sizes that cannot be segmented, and closing the window during a run.
#include "Caryndel.h"
#include "RunSupport.h"
#include "SliceComposition.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QSemaphore>
#include <QSlider>
#include <QTabWidget>

#include <new>

using namespace caryndel;
using namespace caryndel::test;

namespace {

synth::SynthOptions Stack(int width, int height, int depth, int channels)
{
    synth::SynthOptions o;
    o.Width = width;
    o.Height = height;
    o.Depth = depth;
    o.Channels = channels;
    o.Nuclei = 4;
    o.Seed = 11;
    o.XYSpacing = 0.5;
    o.ZSpacing = 1.0;
    return o;
}

// Holds a run's engine back until the test lets it go, so the run is
// certainly in progress while the test acts; a failed check does not leave
// the engine waiting.
class EngineGate {
public:
    ~EngineGate() { go_.release(100); }
    EngineFactory Factory()
    {
        return [this](const RunRequest& r) {
            go_.acquire();
            return MakeInteractiveEngine(r);
        };
    }
    void Open() { go_.release(100); }

private:
    QSemaphore go_;
};

// The lines one run appends to the log, from the engine's own counts.
QStringList ExpectedRunLog(int run, bool expert, const QString& parameterLine, int channel, const ReferenceRun& r)
{
    const QString n = QString::number(run);
    const QString count = expert ? "No. of objects=%1" : "  No. of objects=%1";
    QStringList lines;
    if (expert)
        lines << "<" + n + "> Expert Mode Selected:";
    lines << "<" + n + "> Initialized" << parameterLine << QString("Channel %1 selected").arg(channel)
          << "<" + n + "> Pre-Processed"
          << "<" + n + "> Background/Foreground Detected"
          << "<" + n + "> 3D Objects Detected" << count.arg(r.LabelCounts[2] - 1)
          << QString("  Max. Number of Iterations (Object Detection)= %1").arg(r.ObjectDetectionIterations)
          << "<" + n + "> 3D Object Seeds Detected" << QString("No. of object seeds=%1").arg(r.LabelCounts[3] - 1)
          << "<" + n + "> 3D MLS Region Growing" << count.arg(r.LabelCounts[4] - 1)
          << QString("  Max. Number of Iterations (Region growing)= %1").arg(r.RegionGrowingIterations)
          << "<" + n + "> Post Processing completed" << QString("No. of objects=%1").arg(r.LabelCounts[5] - 1)
          << "<" + n + "> Done";
    return lines;
}

QStringList ExpectedStatus(bool expert)
{
    return {expert ? "Expert Mode Selected... " : "Standard Mode Selected... ",
            "Initializating... ",
            "Pre-Processing ...",
            "Pre-Processing ...done",
            "Background/Foreground Detection .....",
            "Background/Foreground Detection ....done",
            "3D Cell Object Detection....",
            "3D Cell Object Detection ...done",
            "3D Object Seed Detection ...",
            "3D Cell Object Seed Detection ...done",
            "3D MLS Region Growing ...",
            "3D MLS Region Growing ...done",
            "Post Processing ...",
            "Post Processing ...done"};
}

// Everything a run must switch off while it lasts.
const char* const kRunLocked[] = {"actionOpenICSFile",
                                  "action3DCellNucleiSegmentation",
                                  "actionSaveAll3DObjectscsv",
                                  "actionSaveNucleusMeasurementscsv",
                                  "actionSaveAllLabeled3DCellNucleiIcs",
                                  "actionSaveROIContourscont",
                                  "actionSaveMIPContourscont",
                                  "actionSavePreviewPicture",
                                  "actionIsoSurfaceSegmentedCellNuclei",
                                  "actionVolumeRendering"};
const char* const kParameterWidgets[] = {"SegmentationpushButton",
                                         "pushButtonStandardModeSegmentation",
                                         "deltakCDSpinBox",
                                         "iterCDSpinBox",
                                         "objectmarkerscaleSpinBox",
                                         "itermarkerSpinBox",
                                         "markervolumeFilterSpinBox",
                                         "levelsetsRGSpinBox",
                                         "iterRGSpinBox",
                                         "volumeFilterSpinBox",
                                         "verticalSliderNObjects",
                                         "verticalSliderObjectSize",
                                         "verticalSliderSeedSize",
                                         "doubleSpinBoxDetectedObjects",
                                         "SpinBoxxyspacelabel",
                                         "SpinBoxzspacing"};

void ExpectLockedForRun(const Caryndel& window)
{
    for (const char* name : kRunLocked)
        QVERIFY2(!Action(window, name)->isEnabled(), name);
    for (const char* name : kParameterWidgets)
        QVERIFY2(!Child<QWidget>(window, name)->isEnabled(), name);
}

// After a successful run: result commands on, volume rendering off until the
// next open, the tool usable again.
void ExpectResultControls(const Caryndel& window)
{
    for (const char* name :
         {"actionSaveAll3DObjectscsv", "actionSaveNucleusMeasurementscsv", "actionSaveAllLabeled3DCellNucleiIcs",
          "actionSaveROIContourscont", "actionSaveMIPContourscont", "actionSavePreviewPicture",
          "actionIsoSurfaceSegmentedCellNuclei", "actionMIPContours", "actionOpenICSFile",
          "action3DCellNucleiSegmentation", "actionVisualization_Tool"})
        QVERIFY2(Action(window, name)->isEnabled(), name);
    QVERIFY(!Action(window, "actionVolumeRendering")->isEnabled());
    for (const char* name : kParameterWidgets)
        QVERIFY2(Child<QWidget>(window, name)->isEnabled(), name);
    QVERIFY(!Child<QPushButton>(window, "SegmentationpushButton")->isDown());
    QVERIFY(!Child<QPushButton>(window, "pushButtonStandardModeSegmentation")->isDown());
    QVERIFY(window.statusBar()->findChild<QProgressBar*>() == nullptr);
    QVERIFY(window.ResultAvailable());
    QVERIFY(window.ContourOverlayOn());
    QVERIFY(!window.RunInProgress());
}

// The section on show carries the white outlines of the result.
void ExpectOutlines(const Caryndel& window, const std::vector<int32_t>& labels)
{
    const StackInfo& info = window.Info();
    const cv::Mat outlines = FindContoursIn2DZindex(labels, info.Width, info.Height, window.CurrentZ());
    QVERIFY(cv::countNonZero(outlines) > 0);
    const QImage shown = Shown(window);
    for (int y = 0; y < outlines.rows; ++y)
        for (int x = 0; x < outlines.cols; ++x)
            if (outlines.at<uchar>(y, x) != 0 && shown.pixel(x, y) != qRgb(255, 255, 255))
                QFAIL(qPrintable(QString("outline pixel (%1, %2) is not white").arg(x).arg(y)));
}

// Records the values of the run's progress bar, which the click creates.
struct ProgressRecorder {
    std::unique_ptr<QSignalSpy> spy;
    void Attach(const Caryndel& window)
    {
        auto* bar = window.statusBar()->findChild<QProgressBar*>();
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(bar->maximumHeight(), 16);
        QCOMPARE(bar->maximumWidth(), 100);
        spy = std::make_unique<QSignalSpy>(bar, &QProgressBar::valueChanged);
    }
    QList<int> Values() const
    {
        QList<int> values;
        for (const QList<QVariant>& call : *spy)
            values << call.at(0).toInt();
        return values;
    }
};

void ExpectProgress(const QList<int>& values)
{
    QVERIFY(!values.isEmpty());
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values[i] >= values[i - 1], "the progress never goes back");
    int next = 0;
    const int milestones[] = {10, 20, 40, 60, 75, 95, 100};
    for (int value : values)
        if (next < 7 && value == milestones[next])
            ++next;
    QCOMPARE(next, 7);
    QCOMPARE(values.last(), 100);
}

} // namespace

class SegmentationRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString one_; // 64 x 64 x 8, one channel, 4 nuclei
    QString two_; // 64 x 64 x 8, two channels
    QString large_; // 160 x 160 x 24, for runs that last a moment

    void Open(Caryndel& window, ScriptedDialogs& dialogs, const QString& path)
    {
        dialogs.Install(window);
        window.show();
        QVERIFY(window.LoadIcsStack(path));
    }

private slots:
    // A run's choices stay with its test.
    void cleanup() { ForgetRememberedChoices(); }

    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        one_ = WriteSynth(dir_, "one", Stack(64, 64, 8, 1));
        two_ = WriteSynth(dir_, "two", Stack(64, 64, 8, 2));
        large_ = WriteSynth(dir_, "large", Stack(160, 160, 24, 1));
    }

    // An expert run and then a standard run with every slider at 0: log
    // lines with the run counters 1 and 2, status messages in stage order,
    // progress up to 100, the engine's result in the window, the controls.
    void expertThenStandardRun()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        QVERIFY(Child<QPushButton>(window, "SegmentationpushButton")->isEnabled()); // usable once open
        // A section through the nuclei.
        Child<QSlider>(window, "SliceverticalSlider")->setValue(4);
        ChooseTools(window);
        const QStringList opened = Log(window);
        QCOMPARE(opened.last(), QString("<1> Single Image stack Segmentation"));

        const SegmentationParameters expertParameters; // the widgets' defaults
        const ReferenceRun expert = SegmentDirectly(window.Buffers().Channel1Slices, window.Info(), expertParameters);
        QVERIFY(expert.LabelCount > 2); // the nuclei are found

        QSignalSpy finished(&window, &Caryndel::RunFinished);
        StatusRecorder status(window);
        Child<QPushButton>(window, "SegmentationpushButton")->click();
        // The click returns at once: the engine works on its own thread.
        QVERIFY(window.RunInProgress());
        QCOMPARE(window.RunCounter(), 1);
        QVERIFY(!window.ResultAvailable());
        QVERIFY(!window.ContourOverlayOn());
        QVERIFY(Child<QPushButton>(window, "SegmentationpushButton")->isDown());
        CHECK(ExpectLockedForRun(window));
        QVERIFY(window.IsosurfaceDialog() == nullptr); // the view dialogs are released
        QVERIFY(window.MipContoursDialog() == nullptr);
        QVERIFY(window.VolumeRenderingDialog() == nullptr);
        ProgressRecorder progress;
        CHECK(progress.Attach(window));
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.count(), 1);

        QCOMPARE(Log(window),
                 opened + ExpectedRunLog(1, true, "dk_O = 0.5, dk_M = 0.5, dk_RG=0.2, Min. Volume=0", 1, expert));
        QCOMPARE(status.Messages(), ExpectedStatus(true));
        CHECK(ExpectProgress(progress.Values()));
        QCOMPARE(window.LabelCount(), expert.LabelCount);
        QVERIFY(window.Buffers().LabelVolume == expert.Labels);
        CHECK(ExpectResultControls(window));
        CHECK(ExpectOutlines(window, expert.Labels));

        // Standard mode with every slider and the numeric input at 0.
        SegmentationParameters standardParameters;
        standardParameters.DeltakCD = 0.0;
        standardParameters.MarkerK = 1.0;
        standardParameters.DeltakRG = 0.0;
        standardParameters.MaxErosionIter = 3;
        standardParameters.CellVolume = 0.0;
        standardParameters.MarkerVolume = 0.0;
        const ReferenceRun standard =
            SegmentDirectly(window.Buffers().Channel1Slices, window.Info(), standardParameters);
        QVERIFY(standard.Labels != expert.Labels); // the modes differ on this stack

        const QStringList beforeSecond = Log(window);
        StatusRecorder status2(window);
        QSignalSpy finished2(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, "pushButtonStandardModeSegmentation")->click();
        QVERIFY(window.RunInProgress());
        QVERIFY(Child<QPushButton>(window, "pushButtonStandardModeSegmentation")->isDown());
        // The section is shown without the outlines of the replaced result.
        QVERIFY(!window.ContourOverlayOn());
        const QImage during = Shown(window);
        for (int y = 0; y < during.height(); ++y)
            for (int x = 0; x < during.width(); ++x)
                if (during.pixel(x, y) == qRgb(255, 255, 255))
                    QFAIL("an outline is still shown during the run");
        CHECK(ExpectLockedForRun(window));
        ProgressRecorder progress2;
        CHECK(progress2.Attach(window));
        QVERIFY(finished2.wait(120000));

        QCOMPARE(window.RunCounter(), 2);
        QCOMPARE(Log(window),
                 beforeSecond + ExpectedRunLog(2, false, "dk_O = 0, dk_M = 1, dk_RG=0, Min. Volume=0", 1, standard));
        QCOMPARE(status2.Messages(), ExpectedStatus(false));
        CHECK(ExpectProgress(progress2.Values()));
        QCOMPARE(window.Parameters().DeltakCD, 0.0);
        QCOMPARE(window.Parameters().DeltakRG, 0.0);
        QCOMPARE(window.Parameters().MarkerK, 1.0);
        QCOMPARE(window.LabelCount(), standard.LabelCount);
        QVERIFY(window.Buffers().LabelVolume == standard.Labels);
        CHECK(ExpectResultControls(window));
        CHECK(ExpectOutlines(window, standard.Labels));

        // A new open resets the counter and the result commands.
        QVERIFY(window.LoadIcsStack(one_));
        QCOMPARE(window.RunCounter(), 0);
        QVERIFY(!Action(window, "actionSaveAll3DObjectscsv")->isEnabled());
        QVERIFY(Child<QPushButton>(window, "SegmentationpushButton")->isEnabled()); // ready for the new stack
    }

    // A drift-corrected stack (the sample above an offset, a border of 0 six
    // columns wide): the log says that the erosion seeds took the border as
    // data.
    void zeroBorderIsLogged()
    {
        synth::SynthSeries series = synth::Generate(Stack(64, 64, 8, 1));
        for (std::vector<float>& channel : series.TimePoints[0].Channels)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = i % 64 < 6 ? 0.0f : channel[i] + 500.0f;
        const QString padded = dir_.filePath("padded");
        {
            const ScopedCLocale plainLocale;
            synth::WriteIcs(series, Local(padded));
        }
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, padded + ".ics"));
        ChooseTools(window);
        QSignalSpy finished(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, "SegmentationpushButton")->click();
        QVERIFY(finished.wait(120000));
        QVERIFY(Log(window).contains("A border of 0 (9.4 % of the voxels) taken as data (shape seeds fill it)"));
    }

    // The seed settings of the expert tab reach the engine in expert runs,
    // the standard tab's choice in standard runs (Shape with the size
    // estimated from the stack). A Shape run names its method after the
    // parameter line, and every run's result is the engine's own with the
    // same settings. The parameters are usable right after the open.
    void seedMethodReachesTheEngine_data()
    {
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<double>("diameter");
        QTest::addColumn<QString>("standardChoice");
        QTest::addColumn<int>("engineSeeds");
        QTest::addColumn<double>("engineDiameter");
        QTest::addColumn<QString>("seedLine"); // empty: none
        const QString estimated = "Seed method: Shape, nucleus diameter estimated from the stack";
        QTest::newRow("expert erosion") << true << "Erosion" << 10.0 << "Shape" << int(SeedMethod::Erosion) << 10.0
                                        << "";
        QTest::newRow("expert shape") << true << "Shape" << 10.0 << "Erosion" << int(SeedMethod::Shape) << 10.0
                                      << "Seed method: Shape, nucleus diameter 10.0 um";
        QTest::newRow("expert shape, small nuclei") << true << "Shape" << 3.5 << "Erosion" << int(SeedMethod::Shape)
                                                    << 3.5 << "Seed method: Shape, nucleus diameter 3.5 um";
        QTest::newRow("expert shape, auto") << true << "Shape" << AutoNucleusDiameter << "Erosion"
                                            << int(SeedMethod::Shape) << AutoNucleusDiameter << estimated;
        QTest::newRow("standard erosion")
            << false << "Shape" << 10.0 << "Erosion" << int(SeedMethod::Erosion) << 10.0 << "";
        QTest::newRow("standard shape") << false << "Erosion" << 10.0 << "Shape" << int(SeedMethod::Shape)
                                        << AutoNucleusDiameter << estimated;
    }
    void seedMethodReachesTheEngine()
    {
        QFETCH(bool, expert);
        QFETCH(QString, choice);
        QFETCH(double, diameter);
        QFETCH(QString, standardChoice);
        QFETCH(int, engineSeeds);
        QFETCH(double, engineDiameter);
        QFETCH(QString, seedLine);
        // What the run's engine was built with (written on the run's thread,
        // read once the run has ended).
        struct Built {
            bool Made = false;
            SeedMethod Seeds = SeedMethod::Erosion;
            double NucleusDiameter = 0.0;
        } built;
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        auto* method = Child<QComboBox>(window, "seedMethodComboBox");
        auto* diameterBox = Child<QDoubleSpinBox>(window, "nucleusDiameterDoubleSpinBox");
        auto* standardMethod = Child<QComboBox>(window, "standardSeedMethodComboBox");
        QVERIFY(method != nullptr && diameterBox != nullptr && standardMethod != nullptr);
        method->setCurrentText(choice);
        diameterBox->setValue(diameter);
        standardMethod->setCurrentText(standardChoice);
        window.SetEngineFactory([&built](const RunRequest& r) {
            auto engine = MakeInteractiveEngine(r);
            built = {true, engine->Seeds, engine->NucleusDiameter};
            return engine;
        });

        SegmentationParameters p; // the expert widgets' defaults
        if (!expert) { // every slider at 0
            p.DeltakCD = 0.0;
            p.MarkerK = 1.0;
            p.DeltakRG = 0.0;
            p.CellVolume = 0.0;
            p.MarkerVolume = 0.0;
        }
        p.Seeds = SeedMethod(engineSeeds);
        p.NucleusDiameter = engineDiameter;
        const ReferenceRun reference = SegmentDirectly(window.Buffers().Channel1Slices, window.Info(), p);

        const QStringList before = Log(window);
        QSignalSpy finished(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, expert ? "SegmentationpushButton" : "pushButtonStandardModeSegmentation")->click();
        QVERIFY(!method->isEnabled() && !diameterBox->isEnabled() && !standardMethod->isEnabled()); // locked
        QVERIFY(finished.wait(120000));

        QVERIFY(built.Made);
        QCOMPARE(int(built.Seeds), engineSeeds);
        if (built.Seeds == SeedMethod::Shape)
            QCOMPARE(built.NucleusDiameter, engineDiameter);
        const QString parameterLine =
            expert ? "dk_O = 0.5, dk_M = 0.5, dk_RG=0.2, Min. Volume=0" : "dk_O = 0, dk_M = 1, dk_RG=0, Min. Volume=0";
        QStringList expected = ExpectedRunLog(1, expert, parameterLine, 1, reference);
        if (!seedLine.isEmpty())
            expected.insert(expected.indexOf(parameterLine) + 1, seedLine);
        if (built.Seeds == SeedMethod::Shape && engineDiameter == AutoNucleusDiameter) {
            // The estimate comes with seed detection.
            QVERIFY(reference.EstimatedNucleusDiameter > 0.0);
            expected.insert(expected.indexOf("<1> 3D Object Seeds Detected"),
                            QString("Nucleus diameter estimated from the stack: %1 um")
                                .arg(reference.EstimatedNucleusDiameter, 0, 'f', 2));
        }
        QCOMPARE(Log(window).mid(before.size()), expected);
        QCOMPARE(window.LabelCount(), reference.LabelCount);
        QVERIFY(window.Buffers().LabelVolume == reference.Labels);
        // The tab comes back as the user left it.
        QCOMPARE(method->currentText(), choice);
        QCOMPARE(standardMethod->currentText(), standardChoice);
        QCOMPARE(diameterBox->isEnabled(), choice == "Shape");
    }

    // Which channel a run segments, by channel count and switches.
    void channelChoice_data()
    {
        QTest::addColumn<bool>("twoChannels");
        QTest::addColumn<bool>("channel1On");
        QTest::addColumn<bool>("channel2On");
        QTest::addColumn<int>("segmented");
        QTest::newRow("one channel") << false << true << false << 1;
        QTest::newRow("channel 1 on") << true << true << false << 1;
        QTest::newRow("channel 2 only") << true << false << true << 2;
        QTest::newRow("both off") << true << false << false << 1;
        QTest::newRow("both on") << true << true << true << 1;
    }
    void channelChoice()
    {
        QFETCH(bool, twoChannels);
        QFETCH(bool, channel1On);
        QFETCH(bool, channel2On);
        QFETCH(int, segmented);
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, twoChannels ? two_ : one_));
        auto* ch1 = Child<QRadioButton>(window, "radioButtonCh1");
        auto* ch2 = Child<QRadioButton>(window, "radioButtonCh2");
        if (twoChannels) {
            // Both on or both off only happen with the exclusive group lifted.
            ch1->setAutoExclusive(false);
            ch2->setAutoExclusive(false);
            ch1->setChecked(channel1On);
            ch2->setChecked(channel2On);
        }
        QCOMPARE(window.Channel1On(), channel1On);
        QCOMPARE(window.Channel2On(), channel2On);
        ChooseTools(window);
        const SliceStack& input = segmented == 2 ? window.Buffers().Channel2Slices : window.Buffers().Channel1Slices;
        const ReferenceRun reference = SegmentDirectly(input, window.Info(), SegmentationParameters{});
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(Log(window).contains(QString("Channel %1 selected").arg(segmented)));
        QVERIFY(!Log(window).contains(QString("Channel %1 selected").arg(3 - segmented)));
        QCOMPARE(window.LabelCount(), reference.LabelCount);
        QVERIFY(window.Buffers().LabelVolume == reference.Labels);
        if (twoChannels) {
            const ReferenceRun other =
                SegmentDirectly(segmented == 2 ? window.Buffers().Channel1Slices : window.Buffers().Channel2Slices,
                                window.Info(), SegmentationParameters{});
            QVERIFY(other.Labels != reference.Labels); // the channel made a difference
        }
    }

    // The channel of a run is the one chosen when it starts: switching the
    // viewer to the other channel while the engine is being built changes
    // neither what is segmented nor the log line that names the channel.
    void channelFixedWhenTheRunStarts_data()
    {
        QTest::addColumn<int>("atStart");
        QTest::newRow("channel 1, then 2") << 1;
        QTest::newRow("channel 2, then 1") << 2;
    }
    void channelFixedWhenTheRunStarts()
    {
        QFETCH(int, atStart);
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, two_));
        auto* ch1 = Child<QRadioButton>(window, "radioButtonCh1");
        auto* ch2 = Child<QRadioButton>(window, "radioButtonCh2");
        (atStart == 1 ? ch1 : ch2)->setChecked(true);
        ChooseTools(window);
        const ReferenceRun reference =
            SegmentDirectly(atStart == 2 ? window.Buffers().Channel2Slices : window.Buffers().Channel1Slices,
                            window.Info(), SegmentationParameters{});
        EngineGate gate;
        window.SetEngineFactory(gate.Factory());
        QSignalSpy finished(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, "SegmentationpushButton")->click();
        QVERIFY(window.RunInProgress());
        (atStart == 1 ? ch2 : ch1)->setChecked(true);
        QCOMPARE(window.Channel2On(), atStart == 1);
        gate.Open();
        QVERIFY(finished.wait(120000));
        QVERIFY(Log(window).contains(QString("Channel %1 selected").arg(atStart)));
        QVERIFY(!Log(window).contains(QString("Channel %1 selected").arg(3 - atStart)));
        QCOMPARE(window.ResultChannel(), atStart);
        QVERIFY(window.Buffers().LabelVolume == reference.Labels);
    }

    // A voxel size of 0 is refused before the run with a message naming the
    // file and the size; nothing starts, and a positive size runs.
    void voxelSizeWithoutExtentIsRefused_data()
    {
        QTest::addColumn<double>("xy");
        QTest::addColumn<double>("z");
        QTest::addColumn<QString>("named"); // the size the message names
        QTest::newRow("x/y 0") << 0.0 << 1.0 << "voxel size (X/Y) is 0.00 um";
        QTest::newRow("z 0") << 0.5 << 0.0 << "voxel size (Z) is 0.00 um";
        QTest::newRow("both 0") << 0.0 << 0.0 << "voxel size (X/Y) is 0.00 um";
    }
    void voxelSizeWithoutExtentIsRefused()
    {
        QFETCH(double, xy);
        QFETCH(double, z);
        QFETCH(QString, named);
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->setValue(xy);
        Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->setValue(z);
        ChooseTools(window);
        for (const char* button : {"SegmentationpushButton", "pushButtonStandardModeSegmentation"}) {
            dialogs.Errors.clear();
            const QStringList before = Log(window);
            Child<QPushButton>(window, button)->click();
            QVERIFY2(!window.RunInProgress(), button);
            QCOMPARE(window.RunCounter(), 0);
            QCOMPARE(dialogs.Errors.size(), 1);
            const QString error = dialogs.Errors.first();
            QVERIFY2(error.startsWith(one_ + ": ") && error.contains(named), qPrintable(error));
            QCOMPARE(Log(window).mid(before.size()), QStringList{error});
            QVERIFY(Child<QPushButton>(window, button)->isEnabled());
            QVERIFY(!Child<QPushButton>(window, button)->isDown());
        }
        Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->setValue(0.5);
        Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->setValue(1.0);
        dialogs.Errors.clear();
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(dialogs.Errors.isEmpty());
        QVERIFY(window.LabelCount() > 1);
    }

    // Closing the window during a run asks first. No: the run goes on and
    // the window stays. Yes: the run ends at the next stage boundary, without
    // an error message, and the window closes then.
    void closingDuringRunAsks()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, large_));
        ChooseTools(window);
        EngineGate gate;
        window.SetEngineFactory(gate.Factory());
        QSignalSpy finished(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, "SegmentationpushButton")->click();
        QVERIFY(window.RunInProgress());

        dialogs.ConfirmAnswer = false;
        QVERIFY(!window.close());
        QCOMPARE(dialogs.Questions.size(), 1);
        QVERIFY(window.isVisible());
        QVERIFY(window.RunInProgress());

        dialogs.ConfirmAnswer = true;
        QVERIFY(!window.close()); // stays until the run has stopped
        QCOMPARE(dialogs.Questions.size(), 2);
        QVERIFY(window.isVisible());
        QVERIFY(!window.close()); // asked once is enough
        QCOMPARE(dialogs.Questions.size(), 2);
        gate.Open();
        QVERIFY(finished.wait(120000));
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(!window.RunInProgress());
        QVERIFY(!window.ResultAvailable());
        QVERIFY(dialogs.Errors.isEmpty());
        const QStringList log = Log(window);
        QCOMPARE(log.last(), QString("<1> Segmentation stopped"));
        QVERIFY(!log.contains("<1> Pre-Processed")); // not one stage ran after the answer
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Without a run the window closes without a question.
    void closingWithoutRunDoesNotAsk()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        QVERIFY(window.close());
        QVERIFY(dialogs.Questions.isEmpty());
    }

    // A stop requested during a stage lets that stage end and starts no
    // other one.
    void stopEndsTheRunAtTheNextStage()
    {
        const synth::SynthSeries series = synth::Generate(Stack(64, 64, 8, 1));
        RunRequest request;
        request.Width = 64;
        request.Height = 64;
        request.Depth = 8;
        request.Parameters.XYSpacing = 0.5;
        request.Parameters.ZSpacing = 1.0;
        request.Input = synth::ToSliceStack(series, 1, 1);
        SegmentationRun run;
        QList<int> started;
        QList<int> ended;
        connect(
            &run, &SegmentationRun::StageStarted, &run, [&](int stage) { started << stage; }, Qt::DirectConnection);
        connect(
            &run, &SegmentationRun::StageFinished, &run,
            [&](int stage) {
                ended << stage;
                if (stage == int(RunStage::BackgroundForeground))
                    run.RequestStop();
            },
            Qt::DirectConnection);
        // Finished comes from the run's thread, on a stack this small often
        // before a spy's wait would begin; queued here it is never missed.
        int finished = 0;
        connect(
            &run, &SegmentationRun::Finished, this, [&] { ++finished; }, Qt::QueuedConnection);
        QVERIFY(run.Start(request));
        QVERIFY(QTest::qWaitFor([&] { return finished == 1; }, 120000));
        const RunOutcome outcome = run.TakeOutcome();
        QVERIFY(!outcome.Ok);
        QVERIFY(outcome.Stopped);
        QVERIFY(outcome.LabelVolume.empty());
        const QList<int> firstTwo{int(RunStage::PreProcessing), int(RunStage::BackgroundForeground)};
        QCOMPARE(started, firstTwo);
        QCOMPARE(ended, firstTwo);

        // The next run is not stopped by the old request.
        started.clear();
        ended.clear();
        run.disconnect();
        finished = 0;
        connect(
            &run, &SegmentationRun::Finished, this, [&] { ++finished; }, Qt::QueuedConnection);
        QVERIFY(run.Start(request));
        QVERIFY(QTest::qWaitFor([&] { return finished == 1; }, 120000));
        const RunOutcome second = run.TakeOutcome();
        QVERIFY(second.Ok);
        QVERIFY(!second.Stopped);
        QVERIFY(second.LabelCount > 1);
    }

    // Objects smaller than the minimum volume are all removed: the counts
    // read 0 and the result commands are still enabled.
    void runWithoutObjects()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        // Tiny voxels make every nucleus smaller than 200 um^3.
        Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->setValue(0.1);
        Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->setValue(0.2);
        ChooseTools(window);
        Child<QDoubleSpinBox>(window, "volumeFilterSpinBox")->setValue(200.0);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        const QStringList log = Log(window);
        QCOMPARE(log.last(), QString("<1> Done"));
        QCOMPARE(log[log.size() - 2], QString("No. of objects=0"));
        QVERIFY(log.contains("dk_O = 0.5, dk_M = 0.5, dk_RG=0.2, Min. Volume=200"));
        QCOMPARE(window.LabelCount(), 1);
        for (int32_t label : window.Buffers().LabelVolume)
            QVERIFY(label <= 0);
        CHECK(ExpectResultControls(window));
    }

    // An engine that cannot be made (the stack does not fit in memory): a
    // message, the controls come back, no result, and the next run works.
    void engineThatCannotBeMade_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("out of memory") << 0;
        QTest::newRow("too many voxels for the engine") << 1;
    }
    void engineThatCannotBeMade()
    {
        QFETCH(int, failure);
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, one_));
        ChooseTools(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton")); // a result that the failed run replaces
        if (failure == 0) {
            window.SetEngineFactory([](const RunRequest&) -> std::unique_ptr<MLSSegmenter> { throw std::bad_alloc(); });
        } else {
            // The same engine for a stack deeper than it can address.
            window.SetEngineFactory([](const RunRequest& r) {
                RunRequest deep = r;
                deep.Depth = 1 << 21;
                return MakeInteractiveEngine(deep);
            });
        }
        const QStringList before = Log(window);
        StatusRecorder status(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QCOMPARE(dialogs.Errors.size(), 1);
        const QString error = dialogs.Errors.first();
        QVERIFY2(error.startsWith(one_ + ": "), qPrintable(error));
        if (failure == 0)
            QVERIFY2(error.contains("not enough memory"), qPrintable(error));
        else
            QVERIFY2(error.contains("too large"), qPrintable(error));
        QCOMPARE(status.Messages().last(), error);
        QCOMPARE(Log(window).mid(before.size()), QStringList{"<2> Segmentation failed: " + error});
        QVERIFY(!window.ResultAvailable());
        QVERIFY(!window.ContourOverlayOn());
        QVERIFY(!window.RunInProgress());
        for (const char* name :
             {"actionSaveAll3DObjectscsv", "actionSaveAllLabeled3DCellNucleiIcs", "actionSaveROIContourscont",
              "actionSaveMIPContourscont", "actionIsoSurfaceSegmentedCellNuclei"})
            QVERIFY2(!Action(window, name)->isEnabled(), name);
        for (const char* name : kParameterWidgets)
            QVERIFY2(Child<QWidget>(window, name)->isEnabled(), name);
        QVERIFY(Action(window, "actionOpenICSFile")->isEnabled());
        QVERIFY(window.statusBar()->findChild<QProgressBar*>() == nullptr);
        QVERIFY(!Child<QPushButton>(window, "SegmentationpushButton")->isDown());

        window.SetEngineFactory(MakeInteractiveEngine);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(window.ResultAvailable());
        QCOMPARE(Log(window).last(), QString("<3> Done"));
    }

    // While the engine computes, the window answers: it paints, the slice
    // slider works, timers fire. A second run cannot start and no stack can
    // be opened until the run has ended.
    void windowAnswersDuringRun()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(Open(window, dialogs, large_));
        ChooseTools(window);
        // The engine waits for the test before it is built, so the run is
        // certainly in progress while the test looks at the window.
        QSemaphore go;
        struct ReleaseOnExit {
            QSemaphore& s;
            ~ReleaseOnExit() { s.release(); } // a failed check must not leave the engine waiting
        } releaseOnExit{go};
        window.SetEngineFactory([&go](const RunRequest& r) {
            go.acquire();
            return MakeInteractiveEngine(r);
        });
        QSignalSpy finished(&window, &Caryndel::RunFinished);
        Child<QPushButton>(window, "SegmentationpushButton")->click();
        QVERIFY(window.RunInProgress());

        bool timerFired = false;
        QTimer::singleShot(50, [&] { timerFired = true; });
        QTRY_VERIFY(timerFired);
        QCOMPARE(window.statusBar()->currentMessage(), QString("Initializating... "));
        Child<QSlider>(window, "SliceverticalSlider")->setValue(5);
        QCOMPARE(window.CurrentZ(), 5);
        QCOMPARE(Child<QLabel>(window, "zslabel")->text(), QString("6/24"));
        const QImage sixth = Shown(window);
        Child<QSlider>(window, "SliceverticalSlider")->setValue(6);
        QVERIFY(Shown(window) != sixth);
        // The progress bar creeps on while nothing is reported.
        auto* bar = window.statusBar()->findChild<QProgressBar*>();
        QVERIFY(bar != nullptr);
        QTRY_VERIFY(bar->value() > 0);
        QVERIFY(bar->value() < 10);

        QMetaObject::invokeMethod(&window, "on_pushButtonStandardModeSegmentation_clicked");
        QCOMPARE(window.RunCounter(), 1);
        QVERIFY(!window.LoadIcsStack(one_));
        QCOMPARE(dialogs.Errors.size(), 1);
        QVERIFY(dialogs.Errors.first().contains("while a segmentation is running"));
        QCOMPARE(window.Info().Width, 160);

        go.release();
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(window.ResultAvailable());
        QCOMPARE(window.CurrentZ(), 6);
        CHECK(ExpectOutlines(window, window.Buffers().LabelVolume));
    }

    // Closing the window while the engine computes waits for the engine and
    // ends cleanly.
    void windowDestroyedDuringRun()
    {
        auto* window = new Caryndel;
        ScriptedDialogs dialogs;
        CHECK(Open(*window, dialogs, large_));
        ChooseTools(*window);
        Child<QPushButton>(*window, "SegmentationpushButton")->click();
        QVERIFY(window->RunInProgress());
        delete window;
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(SegmentationRunTest)
#include "SegmentationRunTest.moc"
