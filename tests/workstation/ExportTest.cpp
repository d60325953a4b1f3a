// The File menu's export commands after a run: the files equal those of the
// command-line segmenter for the same stack, channel and parameters; the
// dialog texts, status messages and log lines; cancelled dialogs; a file
// that cannot be written; the remembered directory; overwriting.
#include "Caryndel.h"
#include "RunSupport.h"
#include "TestSupport.h"

#include "caryndel/ResultWriters.h"

#include <QComboBox>
#include <QDir>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <sstream>

using namespace caryndel;
using namespace caryndel::test;

namespace {

// The seed is fixed, so a given channel count yields the same synthetic stack in each run of the
// test. The lapse test takes a copy of these options and adds time points to it.
synth::SynthOptions Stack(int channels)
{
    synth::SynthOptions o;
    o.Width = 64;
    o.Height = 64;
    o.Depth = 8;
    o.Channels = channels;
    o.Nuclei = 6;
    o.Seed = 2;
    o.XYSpacing = 0.5;
    o.ZSpacing = 1.25;
    return o;
}

// A file that cannot be opened yields a marker with its path instead of an empty array. That keeps
// a missing file apart from an empty one, and two missing files at different paths never compare
// equal. Callers recognise the marker by its "<missing" start.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing ") + path.toLocal8Bit() + ">";
    return file.readAll();
}

// Seventeen significant digits bring a double back unchanged when it is parsed again. A slider
// value such as 35 * 0.02 is 0.70000000000000007 as a double; with Qt's default of six digits the
// segmenter would receive 0.7, a different number, and byte equality could be lost.
QString Number(double value)
{
    return QString::number(value, 'g', 17);
}

// Runs caryndel-segment on input with the settings of the window's last run,
// writing every result file under cliDir/base. Shape seeds in standard mode
// estimate the diameter.
bool SegmentWithCommandLine(const Caryndel& window, const QString& input, const QString& cliDir, const QString& base,
                            int channel, bool expert, bool standardShape = false)
{
    // The parameters are read from the window after its run, so this must be called once the run
    // has finished. Those that standard mode does not take from the expert controls are replaced
    // below: three erosions, no marker volume filter, and the cell volume of the standard panel.
    const SegmentationParameters& p = window.Parameters();
    // Expert mode records the seed method in its parameters; for standard mode the caller says
    // which one was chosen.
    const bool shape = expert ? p.Seeds == SeedMethod::Shape : standardShape;
    const QString diameter = expert ? Number(p.NucleusDiameter) : QStringLiteral("auto");
    const int maxErosionIter = expert ? p.MaxErosionIter : 3;
    const double markerVolume = expert ? p.MarkerVolume : 0.0;
    const double cellVolume = expert ? p.CellVolume : window.StandardCellVolume();
    QProcess cli;
    // Passes the segmenter's error output through to the test's own, where a failure can be read.
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only time point 1 is segmented. The spacings come from the window, so both programs work
    // with the same voxel size. The -w list and --preview cover the whole set of files that the
    // tests compare, the .sgpj project included, though only the test of the complete export looks
    // at that one.
    QStringList arguments{input,
                          "-o",
                          cliDir,
                          "-b",
                          base,
                          "-t",
                          "1",
                          "-c",
                          QString::number(channel),
                          "-w",
                          "csv,mip,ics,roi,sgpj,tif",
                          "--preview",
                          "-q",
                          "--seeds",
                          shape ? "shape" : "erosion",
                          "--delta-k-cd",
                          Number(p.DeltakCD),
                          "--max-iter-cd",
                          QString::number(p.MaxIterCD),
                          "--marker-k",
                          Number(p.MarkerK),
                          "--max-erosion-iter",
                          QString::number(maxErosionIter),
                          "--marker-volume",
                          Number(markerVolume),
                          "--delta-k-rg",
                          Number(p.DeltakRG),
                          "--max-iter-rg",
                          QString::number(p.MaxIterRG),
                          "--cell-volume",
                          Number(cellVolume),
                          "--xy-spacing",
                          Number(window.Info().XYSpacing),
                          "--z-spacing",
                          Number(window.Info().ZSpacing)};
    // The diameter accompanies shape seeds only: a number in expert mode, "auto" in standard mode.
    if (shape)
        arguments << "--nucleus-diameter" << diameter;
    cli.start(CARYNDEL_SEGMENT_EXE, arguments);
    // A program that fails to start, runs longer than 120 seconds, crashes or returns a non-zero
    // code gives false.
    return cli.waitForFinished(120000) && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
}

// One export command and its texts.
struct Command {
    // Object name of the menu action, which also names the test's data row.
    const char* Action;
    QString Caption;
    QString Filter;
    // Status bar message shown before the file is written; After follows only when the writing
    // succeeded.
    QString Before;
    QString After;
    // Logged after a successful export, with the full path of the file as the next log line.
    QString LogLine;
    QString Suffix; // of the file the test chooses
    QString Detail = {}; // the log line after the file name for the one-channel stack, if any
};

// What the statistics and the measurements exports add to the log for a
// one-channel stack.
const QString kChannelLine = QStringLiteral("Intensities of channel 1, nuclei segmented in channel 1");
const QString kMeasuredLine =
    QStringLiteral("Intensities of 1 channel(s) of time point 1, nuclei segmented in channel 1");

// The texts are compared exactly, so their odd spacing and dots matter. Data rows refer to a
// command by its index here, and the tests that export everything trigger the commands in this
// order and expect log and status lines in the same order. Detail is set for the two CSV commands
// only.
const Command kCommands[] = {
    {"actionSaveAll3DObjectscsv", "Save all 3D objects Statistics as", "Csv Files (*.csv);;All Files (*)",
     "Save 3D object statistics as..*.csv ", "Save the 3D object statistics ..completed ",
     "<1> Save objects statistics ", "_t001.csv", kChannelLine},
    {"actionSaveNucleusMeasurementscsv", "Save Nucleus Measurements as", "Csv Files (*.csv);;All Files (*)",
     "Saving the nucleus measurements as..*.csv ", "Saving the nucleus measurements ..completed ",
     "<1> Save nucleus measurements ", "_t001_measurements.csv", kMeasuredLine},
    {"actionSaveAllLabeled3DCellNucleiIcs", "Save all 3D labeled Cell Nuclei as",
     "ics Files v.1.0 (*.ics);;All Files (*)", "Saving all 3D labeled Cell Nuclei as..*.ics ",
     "Saving all 3D labeled Cell Nuclei ..completed ", "<1> Save labels of 3D Objects ", "_t001.ics"},
    {"actionSaveLabeledNucleiTiff", "Save Labeled Nuclei as TIFF", "TIFF Files (*.tif *.tiff);;All Files (*)",
     "Saving the labeled nuclei as..*.tif ", "Saving the labeled nuclei as TIFF ..completed ",
     "<1> Save labels of 3D Objects as TIFF", "_t001.tif"},
    {"actionSavePreviewPicture", "Save Preview Picture", "PNG Pictures (*.png);;All Files (*)",
     "Saving the preview picture as..*.png ", "Saving the preview picture ..completed ",
     "<1> Save preview picture of 3D Objects", "_t001_preview.png"},
    {"actionSaveROIContourscont", "Save all 3D labeled Cell Nuclei as", "ROI Contour Files (*.cont);; All Files (*)",
     "Saving the ROI Contours as..*.cont ", "Saving the ROI Contours ..completed ",
     "<1> Save 2D ROI contours of  3D Objects", "_ROIt001.cont"},
    {"actionSaveMIPContourscont", "Save all 3D labeled Cell Nuclei as", "MIP Contour Files (*.cont);; All Files (*)",
     "Saving the MIP Contours as..*.cont ", "Saving the MIP Contours ..completed ",
     "<1> Save MIP contours of 3D Objects", "_MIPt001.cont"},
};

// Serves the row loop and the wrap-around from the last command to the first.
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Shared by the four tests that run once per command. A row carries the index into kCommands, from
// which the test fetches the texts, and is named after the action so that a failure shows the
// command at once.
void AddCommandRows()
{
    QTest::addColumn<int>("command");
    for (int i = 0; i < kCommandCount; ++i)
        QTest::newRow(kCommands[i].Action) << i;
}

} // namespace

// Qt Test calls initTestCase once and then each private slot, once per data row where a _data slot
// exists. Each test builds its own window and scripted dialogs, while the temporary directory and
// the two input stacks are shared. Tests therefore have to keep their output in directories of
// their own.
class ExportTest : public QObject {
    Q_OBJECT

private:
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir dir_;
    QString one_;
    QString two_;

    // Opens path, runs the expert mode with the default parameters.
    void OpenAndRun(Caryndel& window, ScriptedDialogs& dialogs, const QString& path)
    {
        // The scripted dialogs go in before anything can open a real one, which would wait for a
        // user. A QVERIFY that fails in here returns from this helper only, so a caller needs its
        // own check to stop as well.
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(path));
        ChooseTools(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(window.ResultAvailable());
        // The label count is one more than the number of nuclei, so this asks for at least two
        // nuclei.
        QVERIFY(window.LabelCount() > 2);
    }

    // mkpath also succeeds for a directory that exists, and its old files then stay. A name must
    // therefore be used by one test and one data row only, or the checks for empty or exact
    // directory contents would see foreign files.
    QString NewDirectory(const QString& name)
    {
        const QString path = dir_.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    // Writes the one-channel and the two-channel stack once for the whole class; the tests only
    // read them.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        one_ = WriteSynth(dir_, "one", Stack(1));
        two_ = WriteSynth(dir_, "two", Stack(2));
    }

    // The exports of a run are byte for byte the files caryndel-segment
    // writes for the same stack, channel and parameters.
    void exportsEqualCommandLine_data()
    {
        // changeParameters means the expert spin boxes in expert mode and the sliders in standard
        // mode. The row name also becomes part of the directory names, so it has to stay unique.
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<bool>("changeParameters");
        QTest::newRow("expert, defaults") << "one" << 1 << true << false;
        QTest::newRow("expert, changed parameters") << "one" << 1 << true << true;
        QTest::newRow("standard, sliders moved") << "one" << 1 << false << true;
        QTest::newRow("expert, channel 2 of two") << "two" << 2 << true << false;
    }
    void exportsEqualCommandLine()
    {
        QFETCH(QString, stack);
        QFETCH(int, channel);
        QFETCH(bool, expert);
        QFETCH(bool, changeParameters);
        const QString input = stack == "one" ? one_ : two_;
        // Turns the row name into a directory name: "expert, channel 2 of two" becomes
        // "expert__channel_2_of_two", with one underscore for the comma and one for the space.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]"), "_");
        const QString guiDir = NewDirectory("gui_" + tag);
        const QString cliDir = NewDirectory("cli_" + tag);
        const QString base = "L" + stack;

        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(input));
        // Switched before the run, because the nuclei are segmented in the channel selected at
        // that moment; the command line is given the same number with -c.
        if (channel == 2)
            Child<QRadioButton>(window, "radioButtonCh2")->setChecked(true);
        ChooseTools(window);
        // The new values are not repeated for the command line. They reach it through
        // window.Parameters() after the run, so a control that did not act on the run would go
        // unnoticed here only if it also left the recorded parameters unchanged.
        if (changeParameters && expert) {
            Child<QDoubleSpinBox>(window, "deltakCDSpinBox")->setValue(0.8);
            Child<QSpinBox>(window, "iterCDSpinBox")->setValue(300);
            Child<QDoubleSpinBox>(window, "objectmarkerscaleSpinBox")->setValue(0.3);
            Child<QSpinBox>(window, "itermarkerSpinBox")->setValue(2);
            Child<QDoubleSpinBox>(window, "markervolumeFilterSpinBox")->setValue(2.5);
            Child<QDoubleSpinBox>(window, "levelsetsRGSpinBox")->setValue(0.1);
            Child<QSpinBox>(window, "iterRGSpinBox")->setValue(30);
            Child<QDoubleSpinBox>(window, "volumeFilterSpinBox")->setValue(3.0);
        } else if (changeParameters) {
            // Standard mode ignores these expert values: it erodes 3 times and keeps every seed.
            Child<QSpinBox>(window, "itermarkerSpinBox")->setValue(1);
            Child<QDoubleSpinBox>(window, "markervolumeFilterSpinBox")->setValue(100.0);
            // Slider positions are whole steps that the window scales; the results are checked
            // after the exports.
            Child<QSlider>(window, "verticalSliderNObjects")->setValue(35);
            Child<QSlider>(window, "verticalSliderObjectSize")->setValue(-20);
            Child<QSlider>(window, "verticalSliderSeedSize")->setValue(10);
            Child<QDoubleSpinBox>(window, "doubleSpinBoxDetectedObjects")->setValue(2.5);
        }
        QVERIFY(RunAndWait(window, expert ? "SegmentationpushButton" : "pushButtonStandardModeSegmentation"));
        QVERIFY(window.LabelCount() > 1);

        // Created after the run, so that it records the messages of the exports and not those of
        // loading and segmenting. The log is handled alike: its length now marks where the new
        // lines begin.
        StatusRecorder status(window);
        const QStringList logBefore = Log(window);
        QStringList expectedLog;
        QStringList expectedStatus;
        for (const Command& command : kCommands) {
            // The scripted save dialog answers with this path, chosen to match the name the
            // command line gives its file.
            dialogs.SavePath = guiDir + "/" + base + command.Suffix;
            Action(window, command.Action)->trigger();
            expectedLog << command.LogLine << dialogs.SavePath;
            // The Detail texts of kCommands fit a one-channel stack only, so these lines are built
            // for the row. For the two-channel row the measurements name 2 channels and
            // segmentation in channel 2, while the statistics name channel 2 in both places.
            if (QString(command.Action) == "actionSaveAll3DObjectscsv")
                expectedLog << QString("Intensities of channel %1, nuclei segmented in channel %1").arg(channel);
            else if (QString(command.Action) == "actionSaveNucleusMeasurementscsv")
                expectedLog << QString("Intensities of %1 channel(s) of time point 1, nuclei segmented in channel %2")
                                   .arg(stack == "one" ? 1 : 2)
                                   .arg(channel);
            expectedStatus << command.Before << command.After;
        }
        QVERIFY(dialogs.Errors.isEmpty());
        QCOMPARE(Log(window).mid(logBefore.size()), expectedLog);
        QCOMPARE(status.Messages(), expectedStatus);

        // Standard mode appears in one row only, the one that moves the sliders. Position 35 gives
        // 0.7, -20 gives -0.2, and 10 gives 1 - 0.2 = 0.8, since the marker slider counts down
        // from 1. The cell volume comes straight from its spin box.
        if (!expert) {
            const SegmentationParameters& p = window.Parameters();
            QCOMPARE(p.DeltakCD, 35 * 0.02);
            QCOMPARE(p.DeltakRG, -20 * 0.01);
            QCOMPARE(p.MarkerK, 1 - 10 * 0.02);
            QCOMPARE(window.StandardCellVolume(), 2.5);
        }
        QVERIFY(SegmentWithCommandLine(window, input, cliDir, base, channel, expert));

        // The .ids data file is saved together with the .ics header, so it is compared although no
        // command names it. The measurements have no counterpart among the segmenter's files and
        // are checked against the table program below.
        for (const QString suffix : {"_t001.csv", "_MIPt001.cont", "_t001.ics", "_t001.ids", "_ROIt001.cont",
                                     "_t001.tif", "_t001_preview.png"}) {
            const QByteArray gui = Contents(guiDir + "/" + base + suffix);
            const QByteArray reference = Contents(cliDir + "/" + base + suffix);
            // Checked first, so that a file the command line did not write is reported as such and
            // not as a difference.
            QVERIFY2(!reference.startsWith("<missing"), qPrintable(suffix));
            QVERIFY2(gui == reference, qPrintable(suffix + QString(" differs from caryndel-segment's")));
        }
        // The measurements are the table's over the command line's results.
        QProcess table;
        // Given the result folder alone, the program prints its table as CSV on standard output.
        table.start(CARYNDEL_TABLE_EXE, {cliDir});
        QVERIFY(table.waitForFinished(120000));
        QCOMPARE(table.exitCode(), 0);
        const QList<QByteArray> tableRows = table.readAllStandardOutput().split('\n');
        const QList<QByteArray> measuredRows = Contents(guiDir + "/" + base + "_t001_measurements.csv").split('\n');
        QCOMPARE(measuredRows.size(), tableRows.size());
        // Splitting a text that ends in a newline leaves an empty last element. More than three
        // elements then means a header and at least two nuclei.
        QVERIFY(measuredRows.size() > 3);
        for (int i = 0; i < tableRows.size(); ++i) {
            const QList<QByteArray> all = tableRows[i].split(',');
            // A table row has further leading columns that the export leaves out. The expected row
            // is the table's third field followed by as many of its last fields as the exported
            // row has commas. With 10 table fields and 4 commas that is field 2 and then fields 6
            // to 9, counted from 0. The header row goes through the same rule.
            const int measures = measuredRows[i].count(',');
            QByteArray expected = all.value(2);
            for (int k = all.size() - measures; k < all.size(); ++k)
                expected += "," + all[k];
            // The empty element after the final newline has to be empty in both; without this case
            // it would be compared with the pieces put together above.
            QCOMPARE(measuredRows[i], tableRows[i].isEmpty() ? QByteArray() : expected);
        }
        // The statistics name the parameters of the run and the objects.
        const QByteArray csv = Contents(guiDir + "/" + base + "_t001.csv");
        // One less than the label count, because the nuclei are numbered from 1.
        QVERIFY(csv.contains(QString("Number 3D Objects,,%1\n").arg(window.LabelCount() - 1).toLatin1()));
    }

    // "Export All Results..." writes the set of files caryndel-segment writes
    // for the time point, byte for byte, its run record aside.
    void exportAllEqualsCommandLine_data()
    {
        // The last row covers what the single exports do not: shape seeds in standard mode, where
        // the diameter is estimated from the stack.
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<bool>("shape");
        QTest::newRow("expert, defaults") << "one" << 1 << true << false;
        QTest::newRow("expert, channel 2 of two") << "two" << 2 << true << false;
        QTest::newRow("standard, shape seeds, estimated diameter") << "one" << 1 << false << true;
    }
    void exportAllEqualsCommandLine()
    {
        QFETCH(QString, stack);
        QFETCH(int, channel);
        QFETCH(bool, expert);
        QFETCH(bool, shape);
        const QString input = stack == "one" ? one_ : two_;
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]"), "_");
        // The "all_" prefix keeps these folders apart from those of exportsEqualCommandLine, which
        // has a row of the same name, "expert, defaults". The list of written files is compared
        // exactly below, so a file left by another test would fail it.
        const QString guiDir = NewDirectory("all_gui_" + tag);
        const QString cliDir = NewDirectory("all_cli_" + tag);
        const QString base = "L" + stack;

        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(input));
        if (channel == 2)
            Child<QRadioButton>(window, "radioButtonCh2")->setChecked(true);
        ChooseTools(window);
        // Entry 1 of the box is the shape method and entry 0 is erosion.
        if (shape)
            Child<QComboBox>(window, "standardSeedMethodComboBox")->setCurrentIndex(1);
        QVERIFY(RunAndWait(window, expert ? "SegmentationpushButton" : "pushButtonStandardModeSegmentation"));
        QVERIFY(window.LabelCount() > 1);
        // The choice is remembered; the other tests start from Erosion.
        Child<QComboBox>(window, "standardSeedMethodComboBox")->setCurrentIndex(0);

        // The scripted folder dialog answers with this directory. It is empty, so no question
        // about replacing files may come up.
        dialogs.Directory = guiDir;
        const QStringList logBefore = Log(window);
        Action(window, "actionExportAllResults")->trigger();
        QVERIFY(dialogs.Errors.isEmpty());
        QCOMPARE(dialogs.DirectoryDialogs, 1);
        QVERIFY(dialogs.Questions.isEmpty());
        QCOMPARE(window.LastSaveDirectory(), guiDir);

        // The combo box is already back at erosion, so the seed method of the run is handed over
        // explicitly.
        QVERIFY(SegmentWithCommandLine(window, input, cliDir, base, channel, expert, shape));
        // The eight files of one time point. The project file spells its time point with a capital
        // T.
        const QStringList suffixes{"_t001.csv",     "_MIPt001.cont", "_t001.ics", "_t001.ids",
                                   "_ROIt001.cont", "_T001_MS.sgpj", "_t001.tif", "_t001_preview.png"};
        QStringList expectedFiles;
        for (const QString& suffix : suffixes) {
            const QByteArray reference = Contents(cliDir + "/" + base + suffix);
            QVERIFY2(!reference.startsWith("<missing"), qPrintable(suffix));
            QVERIFY2(Contents(guiDir + "/" + base + suffix) == reference,
                     qPrintable(suffix + QString(" differs from caryndel-segment's")));
            expectedFiles << base + suffix;
        }
        expectedFiles.sort();
        // Hidden files are listed too, so a temporary file left behind would show up as an extra
        // entry. Both lists are sorted the same way before the comparison, which makes the order
        // in which the directory returns them irrelevant.
        QStringList written = QDir(guiDir).entryList(QDir::Files | QDir::Hidden);
        written.sort();
        QCOMPARE(written, expectedFiles);
        const QStringList logged = Log(window).mid(logBefore.size());
        QCOMPARE(logged.value(0), QString("<1> Export all results of time point 1"));
        // One heading and one line per file, nine lines in all.
        QCOMPARE(logged.size(), 1 + suffixes.size());
    }

    // Files of an earlier export are replaced only when the user agrees; a
    // cancelled folder dialog writes nothing.
    void exportAllAsksBeforeReplacing()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        OpenAndRun(window, dialogs, one_);
        const QString target = NewDirectory("all_replace");
        // An empty answer stands for a cancelled dialog.
        dialogs.Directory.clear();
        Action(window, "actionExportAllResults")->trigger();
        QVERIFY(QDir(target).isEmpty());
        QCOMPARE(dialogs.DirectoryDialogs, 1);

        // Only one of the eight names exists beforehand, with contents that no export would
        // produce, so replacing it is easy to detect.
        const QString csv = target + "/Lone_t001.csv";
        QFile kept(csv);
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
        kept.close();
        dialogs.Directory = target;
        dialogs.ConfirmAnswer = false;
        Action(window, "actionExportAllResults")->trigger();
        QCOMPARE(dialogs.Questions.size(), 1);
        QVERIFY2(dialogs.Questions.first().contains("Lone_t001.csv"), qPrintable(dialogs.Questions.first()));
        QCOMPARE(Contents(csv), QByteArray("kept"));
        // Still one file: declining keeps back the seven that would not have replaced anything as
        // well.
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), 1);

        dialogs.ConfirmAnswer = true;
        Action(window, "actionExportAllResults")->trigger();
        // The count runs over the whole test: one question declined, one accepted.
        QCOMPARE(dialogs.Questions.size(), 2);
        QVERIFY(Contents(csv) != QByteArray("kept"));
        // The replaced file and the seven new ones.
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), 8);
        QVERIFY(dialogs.Errors.isEmpty());
    }

    // A file that cannot be written: one message naming it, and none of the
    // set replaces its target.
    void exportAllWithAnUnwritableFile()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        OpenAndRun(window, dialogs, one_);
        const QString target = NewDirectory("all_blocked");
        // A directory under the name of the first file stops the export even for root, whom file
        // permissions would not hold back.
        QVERIFY(QDir(target).mkdir("Lone_t001.csv"));
        // Agrees to any question about replacing, so that the export gets as far as writing and
        // fails there.
        dialogs.ConfirmAnswer = true;
        dialogs.Directory = target;
        const QStringList logBefore = Log(window);
        Action(window, "actionExportAllResults")->trigger();
        QCOMPARE(dialogs.Errors.size(), 1);
        QVERIFY2(dialogs.Errors.first().contains("Lone_t001.csv"), qPrintable(dialogs.Errors.first()));
        // Counts files only, so the blocking directory does not disturb it. The other seven could
        // have been written, but must be absent along with any hidden temporary file.
        QVERIFY(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!Log(window).mid(logBefore.size()).contains("<1> Export all results of time point 1"));
    }

    // Tools > Track Result Folders... tracks the folder caryndel-segment
    // wrote for a time-lapse, as caryndel-track does, and shows the lineage.
    void trackResultFolders()
    {
        // The generator's lapse mode links the nuclei over three time points, which gives the
        // tracker something to follow.
        synth::SynthOptions o = Stack(1);
        o.TimePoints = 3;
        o.Lapse.Enabled = true;
        const QString lapse = WriteSynth(dir_, "lapse", o);
        const QString results = NewDirectory("lapse_results");
        QProcess cli;
        // Without -t the whole lapse is segmented, and the label volumes are the only result files
        // asked for.
        cli.start(CARYNDEL_SEGMENT_EXE, {lapse, "-o", results, "-w", "ics", "-q"});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);

        // No stack is opened here: tracking works from the result folders alone.
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        const QString tracks = NewDirectory("lapse_tracks");
        // The answers to the two folder dialogs in the order they open, first the results to read
        // and then the folder for the tracks.
        dialogs.Directories = QStringList{results, tracks};
        Action(window, "actionTrackResultFolders")->trigger();
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('|')));
        QCOMPARE(dialogs.DirectoryDialogs, 2);
        QCOMPARE(dialogs.Questions.size(), 1); // another folder? no
        // Masks are numbered from 0, so 000 and 002 are the first and the last of the three time
        // points.
        for (const char* name : {"tracks.csv", "res_track.txt", "mask000.tif", "mask002.tif", "lineage.png"})
            QVERIFY2(QFileInfo::exists(tracks + "/" + name), name);
        QVERIFY(Log(window).value(0).startsWith("Tracked 3 time points: "));
        // The same files as caryndel-track's, the measurement columns included.
        const QString cliTracks = NewDirectory("lapse_cli_tracks");
        // The program gets the same result folder but an output folder of its own, so that its
        // files can be compared with the window's byte by byte.
        QProcess track;
        track.start(CARYNDEL_TRACK_EXE, {results, "-o", cliTracks});
        QVERIFY(track.waitForFinished(120000));
        QCOMPARE(track.exitCode(), 0);
        for (const char* name : {"tracks.csv", "res_track.txt", "mask001.tif", "lineage.png"})
            QVERIFY2(Contents(tracks + "/" + name) == Contents(cliTracks + "/" + name), name);
        QVERIFY(Contents(tracks + "/tracks.csv").contains("surface_area_um2"));
        // The dialog is looked up after trigger() has returned, so it has to stay alive as a child
        // of the window. A non-null pixmap shows that a lineage picture was put into its label.
        auto* lineage = window.findChild<QDialog*>("lineageDialog");
        QVERIFY(lineage != nullptr);
        QVERIFY(!lineage->findChild<QLabel*>("lineagePictureLabel")->pixmap(Qt::ReturnByValue).isNull());

        // A folder without run records: the message names it, nothing is written.
        const QString empty = NewDirectory("no_records");
        const QString none = NewDirectory("no_tracks");
        // Nothing was reported before this second attempt, so exactly one error has to belong to
        // it.
        dialogs.Directories = QStringList{empty, none};
        Action(window, "actionTrackResultFolders")->trigger();
        QCOMPARE(dialogs.Errors.size(), 1);
        QVERIFY2(dialogs.Errors.first().contains(empty), qPrintable(dialogs.Errors.first()));
        QVERIFY(QDir(none).isEmpty());
    }

    // Zoom and display contrast change the picture only: a run and its
    // exports give the same bytes whatever they are set to, before the run
    // and before the exports.
    void exportsIgnoreZoomAndContrast()
    {
        const QString plainDir = NewDirectory("view_plain");
        const QString viewedDir = NewDirectory("view_changed");
        // Runs each command with the same base name "L", so the two windows produce files that can
        // be paired by suffix.
        auto exportAll = [](Caryndel& window, ScriptedDialogs& dialogs, const QString& directory) {
            for (const Command& command : kCommands) {
                dialogs.SavePath = directory + "/L" + command.Suffix;
                Action(window, command.Action)->trigger();
            }
        };

        // The reference: a window whose zoom and contrast are never touched.
        Caryndel plain;
        ScriptedDialogs plainDialogs;
        CHECK(OpenAndRun(plain, plainDialogs, two_));
        exportAll(plain, plainDialogs, plainDir);

        Caryndel viewed;
        ScriptedDialogs viewedDialogs;
        viewedDialogs.Install(viewed);
        QVERIFY(viewed.LoadIcsStack(two_));
        // Very narrow ranges, 100 to 101 for channel 2, which would change the result visibly if
        // segmentation read the displayed values instead of the stored ones.
        viewed.SetChannelDisplayRange(1, ManualDisplayRange(5, 40));
        viewed.SetChannelDisplayRange(2, ManualDisplayRange(100, 101));
        viewed.SliceZoom()->ZoomAbout(3.0, QPoint(20, 20));
        ChooseTools(viewed);
        QVERIFY(RunAndWait(viewed, "SegmentationpushButton"));
        // Changed again between run and exports, since an export could pick up the display
        // settings even if the run did not.
        viewed.SetChannelDisplayRange(1, ManualDisplayRange(0, 20));
        viewed.SliceZoom()->ZoomAbout(0.5, QPoint(5, 5));
        exportAll(viewed, viewedDialogs, viewedDir);
        QVERIFY(plainDialogs.Errors.isEmpty() && viewedDialogs.Errors.isEmpty());

        QCOMPARE(viewed.LabelCount(), plain.LabelCount());
        // Without this the comparison below could pass merely because the settings had no effect.
        QVERIFY(Shown(viewed) != Shown(plain)); // what is shown does differ
        for (const QString suffix :
             {"_t001.csv", "_MIPt001.cont", "_t001.ics", "_t001.ids", "_ROIt001.cont", "_t001.tif"}) {
            const QByteArray expected = Contents(plainDir + "/L" + suffix);
            QVERIFY2(!expected.startsWith("<missing") && !expected.isEmpty(), qPrintable(suffix));
            QVERIFY2(Contents(viewedDir + "/L" + suffix) == expected, qPrintable(suffix + QString(" differs")));
        }
    }

    // The statistics of a run are measured on the channel the viewer shows
    // when they are exported, with that channel's intensity range; the log
    // names that channel and the one the nuclei were segmented in.
    void statisticsFollowTheViewersChannel()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(OpenAndRun(window, dialogs, two_));
        // The run took place in channel 1, the one selected after loading. Only the viewer's
        // channel changes from here on, and the nuclei stay the same.
        QCOMPARE(window.ResultChannel(), 1);
        const QString target = NewDirectory("channels");
        QByteArray exported[2];
        // Channel 2 comes first, so that each click really switches the viewer: from 1 to 2 and
        // then back to 1.
        for (const int channel : {2, 1}) {
            Child<QRadioButton>(window, channel == 2 ? "radioButtonCh2" : "radioButtonCh1")->click();
            dialogs.SavePath = target + QString("/ch%1.csv").arg(channel);
            Action(window, "actionSaveAll3DObjectscsv")->trigger();
            QVERIFY(dialogs.Errors.isEmpty());
            exported[channel - 1] = Contents(dialogs.SavePath);
            // For this command the channel line comes after the file name, which makes it the last
            // one in the log.
            QCOMPARE(Log(window).last(),
                     QString("Intensities of channel %1, nuclei segmented in channel 1").arg(channel));

            const StackInfo& info = window.Info();
            const SegmentationParameters& p = window.Parameters();
            // The expected text is produced by the same writer from the window's buffers, with the
            // intensities and the range of the viewed channel but the labels and parameters of the
            // run. The test therefore checks which inputs the command passes on, not the
            // arithmetic of the statistics.
            ObjectStatisticsInput in;
            in.Volume =
                LabelVolumeRef(window.Buffers().LabelVolume, info.Width, info.Height, info.Depth, window.LabelCount());
            in.Intensities = channel == 2 ? &window.Buffers().Channel2Slices : &window.Buffers().Channel1Slices;
            in.Min = window.Buffers().Range(channel).IntensityMin;
            in.Max = window.Buffers().Range(channel).IntensityMax;
            in.XYSpacing = info.XYSpacing;
            in.ZSpacing = info.ZSpacing;
            in.DeltakCD = p.DeltakCD;
            in.MarkerK = p.MarkerK;
            in.DeltakRG = p.DeltakRG;
            std::ostringstream expected;
            WriteObjectStatisticsCsv(expected, in, ProgramVariant::Interactive);
            QCOMPARE(exported[channel - 1], QByteArray::fromStdString(expected.str()));
        }
        // Shows that the channel matters for these stacks; with equal files the two comparisons
        // could not tell a mix-up.
        QVERIFY(exported[0] != exported[1]);
    }

    // Each command's dialog: caption, filter, start directory; cancelling
    // it changes nothing.
    void cancelledDialog_data() { AddCommandRows(); }
    void cancelledDialog()
    {
        QFETCH(int, command);
        const Command& c = kCommands[command];
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(OpenAndRun(window, dialogs, one_));
        const QStringList log = Log(window);
        const QString saveDirectory = window.LastSaveDirectory();
        // Until something is saved, the save directory is the folder of the loaded stack.
        QCOMPARE(saveDirectory, QFileInfo(one_).absolutePath());
        // Set up after the run, so that an empty message list means that the cancelled command
        // itself said nothing.
        StatusRecorder status(window);
        // An empty path is what a cancelled save dialog returns.
        dialogs.SavePath.clear();
        Action(window, c.Action)->trigger();
        QCOMPARE(dialogs.SaveDialogs, 1);
        QCOMPARE(dialogs.SaveCaption, c.Caption);
        QCOMPARE(dialogs.SaveFilter, c.Filter);
        // The dialog starts in the last folder, at the name caryndel-segment
        // gives the file.
        QCOMPARE(dialogs.SaveDirectory, saveDirectory + "/Lone" + c.Suffix);
        QCOMPARE(Log(window), log);
        QVERIFY(status.Messages().isEmpty());
        QCOMPARE(window.LastSaveDirectory(), saveDirectory);
        QVERIFY(dialogs.Errors.isEmpty());
    }

    // A file that cannot be created: the writer's error in a message box, the
    // status bar and the log; no completion message, no file.
    void failedWrite_data() { AddCommandRows(); }
    void failedWrite()
    {
        QFETCH(int, command);
        const Command& c = kCommands[command];
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(OpenAndRun(window, dialogs, one_));
        // A directory that is a plain file cannot hold files (even for root).
        const QString blocker = dir_.filePath("plain-file");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a directory");
        }
        // The chosen path treats the plain file as its folder, so creating the result has to fail.
        dialogs.SavePath = blocker + "/result" + c.Suffix;
        const QStringList log = Log(window);
        StatusRecorder status(window);
        Action(window, c.Action)->trigger();

        QCOMPARE(dialogs.Errors.size(), 1);
        const QString error = dialogs.Errors.first();
        // Only the path up to the base name is compared, as the extension may be that of whichever
        // file of the set failed.
        QVERIFY2(error.startsWith(blocker + "/result"), qPrintable(error));
        // The error takes the place of the completion message. The log likewise gets the error
        // alone, without the command's own line and file name.
        QCOMPARE(status.Messages(), (QStringList{c.Before, error}));
        QCOMPARE(Log(window).mid(log.size()), QStringList{error});
        QVERIFY(!QFileInfo::exists(dialogs.SavePath));
        QVERIFY(Action(window, c.Action)->isEnabled()); // the user can try another place
    }

    // A written file, the directory the next dialogs start in, and a second
    // export to the same name, which replaces the file.
    void writeRememberAndOverwrite_data() { AddCommandRows(); }
    // A name typed without an extension gets the one the command's filter
    // names; a name with one keeps it.
    void extensionAddedWhenMissing_data() { AddCommandRows(); }
    // Runs each command twice, with a bare name and with a foreign extension.
    void extensionAddedWhenMissing()
    {
        QFETCH(int, command);
        const Command& c = kCommands[command];
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(OpenAndRun(window, dialogs, one_));
        const QString target = NewDirectory(QString("extension_%1").arg(command));
        // suffix() returns what follows the last dot, so "_t001_preview.png" yields ".png" and
        // "_ROIt001.cont" yields ".cont".
        const QString extension = "." + QFileInfo(c.Suffix).suffix();
        dialogs.SavePath = target + "/stats";
        Action(window, c.Action)->trigger();
        QVERIFY(dialogs.Errors.isEmpty());
        // The exact listing also rules out a second copy under the bare name "stats".
        const QStringList expected =
            c.Suffix.endsWith(".ics") ? QStringList{"stats.ics", "stats.ids"} : QStringList{"stats" + extension};
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), expected);
        const QStringList log = Log(window);
        // The path is the last log line, or the last but one for the CSV commands, which add their
        // Detail line after it.
        QCOMPARE(log.at(log.size() - (c.Detail.isEmpty() ? 1 : 2)), target + "/stats" + extension);

        if (c.Suffix.endsWith(".ics"))
            return; // the ICS writer names its header and data file itself
        dialogs.SavePath = target + "/kept.txt";
        Action(window, c.Action)->trigger();
        QVERIFY(QFileInfo::exists(target + "/kept.txt"));
        // The extension must not be appended to a name that has one: "kept.txt.csv" would be
        // wrong.
        QVERIFY(!QFileInfo::exists(target + "/kept.txt" + extension));
    }

    void writeRememberAndOverwrite()
    {
        QFETCH(int, command);
        const Command& c = kCommands[command];
        Caryndel window;
        ScriptedDialogs dialogs;
        CHECK(OpenAndRun(window, dialogs, one_));
        const QString target = NewDirectory(QString("remember_%1").arg(command));
        dialogs.SavePath = target + "/result" + c.Suffix;
        // This snapshot serves both exports: the log is later read from here once after the first
        // and again after the second.
        const QStringList log = Log(window);
        StatusRecorder status(window);
        Action(window, c.Action)->trigger();
        QVERIFY(dialogs.Errors.isEmpty());
        QCOMPARE(status.Messages(), (QStringList{c.Before, c.After}));
        // The CSV commands log three lines and the others two.
        const QStringList logged = c.Detail.isEmpty() ? QStringList{c.LogLine, dialogs.SavePath}
                                                      : QStringList{c.LogLine, dialogs.SavePath, c.Detail};
        QCOMPARE(Log(window).mid(log.size()), logged);
        QCOMPARE(window.LastSaveDirectory(), target);
        const QByteArray written = Contents(dialogs.SavePath);
        QVERIFY(!written.isEmpty());

        // Every other command's dialog now starts there too.
        dialogs.SavePath.clear();
        // Opens the next command's dialog, with the modulo leading from the last command back to
        // the first. The empty path cancels it, which adds nothing to the log, so the count of
        // lines further down still holds.
        Action(window, kCommands[(command + 1) % kCommandCount].Action)->trigger();
        // The proposed path ends in a file name; absolutePath() leaves the folder.
        QCOMPARE(QFileInfo(dialogs.SaveDirectory).absolutePath(), target);

        // The same name again: the file is replaced, the log holds both pairs.
        {
            // Overwrites the result with other contents first. Otherwise a second export that did
            // nothing would leave the right bytes in place and pass.
            QFile file(target + "/result" + c.Suffix);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("stale");
        }
        dialogs.SavePath = target + "/result" + c.Suffix;
        Action(window, c.Action)->trigger();
        QCOMPARE(Contents(dialogs.SavePath), written);
        // The same lines twice, so six for a CSV command and four for the others.
        QCOMPARE(Log(window).mid(log.size()), logged + logged);
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ExportTest)
#include "ExportTest.moc"
