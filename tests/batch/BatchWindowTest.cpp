// The batch window under the offscreen platform: widgets with their names,
// texts, ranges and defaults, opening a series, the guard before opening, a
// run started from the button, and the about box.
#include "BatchCaryndel.h"
#include "HelpAbout.h"

#include "caryndel/Synth.h"
#include "TestFiles.h"
#include "TestTiff.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using caryndel::batch::BatchCaryndel;
using caryndel::batch::HelpAbout;

namespace {

// One row of the table below. Name has two jobs: it is the object name searched for in the window
// and the suffix of the test's name, so it has to be unique and hold just letters, digits and
// underscores. The numbers are doubles even for integer boxes, so one struct serves both kinds;
// whole numbers of this size compare exactly with int.
struct SpinCase {
    const char* Name;
    const char* Tab; // title of the tab holding it
    double Min, Max, Step;
    int Decimals; // -1: an integer spin box
    double Default;
};

// GoogleTest finds this operator by argument lookup and prints the case's name in a failure;
// without it the struct would come out as raw bytes.
std::ostream& operator<<(std::ostream& os, const SpinCase& c)
{
    return os << c.Name;
}

// Climbs from the widget towards the window and gives the title of the innermost tab page around
// it. QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the grandparent
// of a page, not its parent. A widget that lies in no tab gives an empty string, which then fails
// the comparison with a title.
QString TabTitleOf(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr)) {
            // A widget two levels below a tab widget need not be one of its pages; indexOf then
            // gives -1 and the climb goes on.
            const int index = tabs->indexOf(p);
            if (index >= 0)
                return tabs->tabText(index);
        }
    return {};
}

class SpinBoxTest : public ::testing::TestWithParam<SpinCase> { };

TEST_P(SpinBoxTest, HasTheBatchRangeStepAndDefault)
{
    BatchCaryndel window;
    const SpinCase& c = GetParam();
    // Searched for as a plain QWidget, because the row may name either kind of spin box; the casts
    // below settle which one it is. The search goes through all levels of children.
    QWidget* w = window.findChild<QWidget*>(c.Name);
    // ASSERT rather than EXPECT: the lines below dereference the pointer, so a missing widget has
    // to end the test here.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TabTitleOf(w), c.Tab);
    // The cast gives null for the other kind of box, so a row whose Decimals do not fit the
    // widget's type fails at the ASSERT instead of comparing wrong values.
    if (c.Decimals < 0) {
        auto* s = qobject_cast<QSpinBox*>(w);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->minimum(), c.Min);
        EXPECT_EQ(s->maximum(), c.Max);
        EXPECT_EQ(s->singleStep(), c.Step);
        EXPECT_EQ(s->value(), c.Default);
    } else {
        auto* s = qobject_cast<QDoubleSpinBox*>(w);
        ASSERT_NE(s, nullptr);
        // Steps such as 0.1 have no exact binary form and the box rounds to its decimals, hence
        // the comparison with a small tolerance.
        EXPECT_DOUBLE_EQ(s->minimum(), c.Min);
        EXPECT_DOUBLE_EQ(s->maximum(), c.Max);
        EXPECT_DOUBLE_EQ(s->singleStep(), c.Step);
        EXPECT_EQ(s->decimals(), c.Decimals);
        EXPECT_DOUBLE_EQ(s->value(), c.Default);
    }
}

// The numbers in a row are minimum, maximum, step, decimals and default: itermarkerSpinBox runs
// from 1 to 10 in steps of 1, is an integer box (-1) and starts at 3. The lambda turns the row's
// name into the test name, as in
// Parameters/SpinBoxTest.HasTheBatchRangeStepAndDefault/itermarkerSpinBox. A new parameter box on
// the window needs a row here.
INSTANTIATE_TEST_SUITE_P(Parameters, SpinBoxTest,
                         ::testing::Values(SpinCase{"deltakCDSpinBox", "Object Detection", 0, 3, 0.1, 2, 0.5},
                                           SpinCase{"iterCDSpinBox", "Object Detection", 0, 500, 1, -1, 500},
                                           SpinCase{"objectmarkerscaleSpinBox", "Seed Detection", -0.2, 2, 0.1, 2, 0.5},
                                           SpinCase{"itermarkerSpinBox", "Seed Detection", 1, 10, 1, -1, 3},
                                           SpinCase{"markervolumeFilterSpinBox", "Seed Detection", 0, 200, 0.5, 1, 1.0},
                                           SpinCase{"levelsetsRGSpinBox", "Region Growing", -1, 1, 0.1, 2, 0.2},
                                           SpinCase{"iterRGSpinBox", "Region Growing", 0, 500, 1, -1, 25},
                                           SpinCase{"volumeFilterSpinBox", "Region Growing", 0, 200, 1, 1, 0.0},
                                           SpinCase{"timepointoffsetspinBox", "Output", 0, 200, 1, -1, 0}),
                         [](const ::testing::TestParamInfo<SpinCase>& info) { return std::string(info.param.Name); });

// Looks at a window fresh from its constructor, before a series is opened, so the texts and check
// marks below are the starting state that the later tests build on.
TEST(BatchWindow, HasItsFrameMenusAndOutputControls)
{
    BatchCaryndel window;
    EXPECT_EQ(window.objectName(), "BatchCaryndelClass");
    EXPECT_EQ(window.windowTitle(), "Caryndel - Cell Nuclei <Batch Processing>");
    EXPECT_EQ(window.size(), QSize(439, 724));
    // The maximum equals the starting size, so the window cannot grow to make room for more
    // controls; SeedDetectionTabFitsTheWindow depends on this.
    EXPECT_EQ(window.maximumSize(), QSize(439, 724));
    EXPECT_FALSE(window.windowIcon().isNull());

    EXPECT_EQ(window.ui.menuFile->title(), "File");
    EXPECT_EQ(window.ui.menuHelp->title(), "Help");
    const QList<QAction*> file = window.ui.menuFile->actions();
    // The size is asserted first, since file[0] to file[2] are read without a further check.
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0], window.ui.actionOpen);
    EXPECT_TRUE(file[1]->isSeparator());
    EXPECT_EQ(file[2], window.ui.actionExit);
    EXPECT_EQ(window.ui.actionOpen->text(), "Open Time Series (*.ics)");
    EXPECT_EQ(window.ui.actionOpen->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_FALSE(window.ui.actionOpen->icon().isNull());
    EXPECT_EQ(window.ui.actionExit->text(), "Exit");
    EXPECT_EQ(window.ui.actionExit->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(window.ui.actionAbout->text(), "About");
    EXPECT_EQ(window.ui.menuHelp->actions(), QList<QAction*>{window.ui.actionAbout});

    EXPECT_EQ(window.ui.inputgroupBox->title(), "Input");
    EXPECT_EQ(window.ui.inputgroupBox->maximumSize(), QSize(421, 187));
    EXPECT_EQ(window.ui.inputgroupBox->styleSheet(),
              "color: rgb(255, 255, 255);\nborder-color: rgb(85, 255, 0);\nbackground-color: rgb(57, 127, 127);\n");
    // Placeholder texts from the form; opening a series replaces them, with 48 and 40 for the
    // synthetic one used further down.
    EXPECT_EQ(window.ui.widthLabel->text(), "1024");
    EXPECT_EQ(window.ui.heightLabel->text(), "1024");
    EXPECT_EQ(window.ui.xyspacelabel->text(), " xy-scale              ");
    EXPECT_EQ(window.ui.zspaceLabel->text(), "z-scale");
    EXPECT_EQ(window.ui.SegmentationgroupBox->title(), "3D Cell Nuclei Segmentation");
    EXPECT_EQ(window.ui.SegmentationparameterstabWidget->currentIndex(), 2);

    EXPECT_EQ(window.ui.tabWidget->tabText(0), "Output");
    EXPECT_EQ(window.ui.tabWidget->currentIndex(), 0);
    EXPECT_TRUE(window.ui.filenamelineEdit->text().isEmpty());
    EXPECT_TRUE(window.ui.directorylineEdit->text().isEmpty());
    EXPECT_EQ(window.ui.browsepushbutton->text(), "Browse");
    EXPECT_EQ(window.ui.pushButtonBatchprocess->text(), "Batch Process");
    // The outputs that start checked. RunsEveryTimePointFromTheButton clears two of these and sets
    // the two unchecked ones below, so a changed default here also changes which files that run
    // writes.
    const std::pair<QAbstractButton*, const char*> boxes[] = {
        {window.ui.SaveMIPContourscheckBox, "Save MIP Shilhoutte Contours"},
        {window.ui.saveROIContourscheckBox, "Save ROI Contours"},
        {window.ui.SaveCsvcheckBox, "Save Object Statistics"},
        {window.ui.SaveIcscheckBox, "Save labeled Stack (*.ics)"}};
    for (const auto& [box, text] : boxes) {
        EXPECT_EQ(box->text(), text);
        EXPECT_TRUE(box->isChecked()) << text;
    }
    EXPECT_EQ(window.ui.SavePreviewcheckBox->text(), "Save Preview Picture (*.png)");
    EXPECT_FALSE(window.ui.SavePreviewcheckBox->isChecked());
    EXPECT_EQ(window.ui.SaveTiffcheckBox->text(), "Save labeled Stack (*.tif)");
    EXPECT_FALSE(window.ui.SaveTiffcheckBox->isChecked());

    // The slots, in this order, connected by name or from the spin boxes.
    const QMetaObject* meta = window.metaObject();
    // Signatures are in Qt's normalized form, with no spaces or argument names, because
    // indexOfSlot compares the text exactly. Names of the form on_object_signal are matched by
    // Qt's connection by name, so renaming a widget or such a slot breaks the connection without a
    // compile error.
    const char* slotNames[] = {"on_actionOpen_triggered()",
                               "on_actionAbout_triggered()",
                               "DeltakCDsetValue(double)",
                               "MaxIterCDsetvalue(int)",
                               "MarkerKsetValue(double)",
                               "MaxErosionItersetValue(int)",
                               "DeltakRGsetValue(double)",
                               "MaxIterRGsetValue(int)",
                               "CellVolumesetValue(double)",
                               "MarkerVolumesetValue(double)",
                               "on_browsepushbutton_clicked()",
                               "Timepointoffsetvaluechanged(int)",
                               "on_pushButtonBatchprocess_clicked()",
                               "ReadATimePointFromMultiChannelIcsDataFile(QString,int)"};
    // Starting at -1 makes one comparison test both things: a missing slot gives -1 and fails, and
    // a slot declared too early gives an index not above the one before it.
    int previous = -1;
    for (const char* slot : slotNames) {
        const int index = meta->indexOfSlot(slot);
        EXPECT_GT(index, previous) << slot;
        // After a missing slot this goes back to -1, so the slots that follow it are not reported
        // as well.
        previous = index;
    }

    // Exit closes the window.
    window.show();
    // The window was shown first because a window never shown is invisible anyway, and the check
    // after this line would then prove nothing.
    window.ui.actionExit->trigger();
    EXPECT_FALSE(window.isVisible());
}

// Each value set here lies within its box's range and differs from its default. Both matter: a
// spin box signals a change just when its value really changes, so setting the default again would
// leave the slot idle and the test would pass on the field's initial value.
TEST(BatchWindow, ParameterSlotsFollowTheSpinBoxes)
{
    BatchCaryndel window;
    window.ui.deltakCDSpinBox->setValue(1.3);
    window.ui.iterCDSpinBox->setValue(77);
    window.ui.objectmarkerscaleSpinBox->setValue(-0.1);
    window.ui.itermarkerSpinBox->setValue(6);
    window.ui.levelsetsRGSpinBox->setValue(-0.4);
    window.ui.iterRGSpinBox->setValue(12);
    window.ui.volumeFilterSpinBox->setValue(33);
    window.ui.markervolumeFilterSpinBox->setValue(2.5);
    window.ui.timepointoffsetspinBox->setValue(9);
    // The fields are read straight after setValue, with no event loop in between, so the slots
    // have to run within the call itself.
    EXPECT_DOUBLE_EQ(window.DeltakCD, 1.3);
    EXPECT_EQ(window.MaxIterCD, 77);
    EXPECT_DOUBLE_EQ(window.MarkerK, -0.1);
    EXPECT_EQ(window.MaxErosionIter, 6);
    EXPECT_DOUBLE_EQ(window.DeltakRG, -0.4);
    EXPECT_EQ(window.MaxIterRG, 12);
    EXPECT_DOUBLE_EQ(window.CellVolume, 33);
    EXPECT_DOUBLE_EQ(window.MarkerVolume, 2.5);
    EXPECT_EQ(window.TimePointOffset, 9);
}

// The seed settings on the Seed Detection tab: erosion, the parameters'
// default diameter, and the diameter box off until Shape is chosen.
TEST(BatchWindow, SeedSettingsStartWithErosionAndTheDefaultDiameter)
{
    BatchCaryndel window;
    QComboBox* method = window.ui.seedMethodComboBox;
    QDoubleSpinBox* diameter = window.ui.nucleusDiameterDoubleSpinBox;
    EXPECT_EQ(TabTitleOf(method), "Seed Detection");
    EXPECT_EQ(TabTitleOf(diameter), "Seed Detection");
    EXPECT_EQ(window.ui.seedMethodLabel->text(), "Seed method:");
    EXPECT_EQ(window.ui.nucleusDiameterLabel->text(), "Nucleus diameter (um):");
    ASSERT_EQ(method->count(), 2);
    EXPECT_EQ(method->itemText(0), "Erosion");
    EXPECT_EQ(method->itemText(1), "Shape");
    EXPECT_DOUBLE_EQ(diameter->minimum(), 0.0); // "Auto"
    // Qt shows this text in place of the number while the box stands at its minimum, so 0.0 reads
    // as "Auto" and needs no extra control.
    EXPECT_EQ(diameter->specialValueText(), "Auto");
    EXPECT_DOUBLE_EQ(diameter->maximum(), 100.0);
    EXPECT_DOUBLE_EQ(diameter->singleStep(), 0.5);
    EXPECT_EQ(diameter->decimals(), 1);

    // The expected diameter comes from default-constructed parameters instead of a number written
    // here, so the window and the library cannot drift apart unnoticed.
    const caryndel::SegmentationParameters defaults;
    EXPECT_EQ(method->currentText(), "Erosion");
    EXPECT_EQ(window.Seeds, caryndel::SeedMethod::Erosion);
    EXPECT_DOUBLE_EQ(diameter->value(), defaults.NucleusDiameter);
    EXPECT_DOUBLE_EQ(window.NucleusDiameter, defaults.NucleusDiameter);
    // Asks about the box's state relative to the window, which leaves the state of the window
    // itself out of the answer.
    EXPECT_FALSE(diameter->isEnabledTo(&window));
}

TEST(BatchWindow, SeedMethodSwitchesTheDiameter)
{
    BatchCaryndel window;
    QDoubleSpinBox* diameter = window.ui.nucleusDiameterDoubleSpinBox;
    // Setting the text from code changes the current index but does not send activated(), which Qt
    // keeps for a choice by the user. The last part of this test relies on that difference.
    window.ui.seedMethodComboBox->setCurrentText("Shape");
    EXPECT_EQ(window.Seeds, caryndel::SeedMethod::Shape);
    EXPECT_TRUE(diameter->isEnabledTo(&window));
    // Below 1 um lies "Auto": values between go the way they went.
    const std::pair<double, double> typed[] = {{12.5, 12.5}, {1.0, 1.0},     {0.5, 0.0}, {0.5, 1.0},
                                               {0.2, 0.0},   {250.0, 100.0}, {7.26, 7.3}};
    // The order of the pairs matters, because a value between 0 and 1 goes on in the direction of
    // the change: from 1.0, 0.5 goes down to 0.0; from 0.0, the same 0.5 goes up to 1.0; then 0.2
    // goes down to 0.0 again. 250 is clamped to the maximum of 100, and 7.26 is rounded to the
    // box's one decimal, 7.3.
    for (const auto& [value, kept] : typed) {
        diameter->setValue(value);
        EXPECT_DOUBLE_EQ(window.NucleusDiameter, kept) << value;
    }
    // Going back to Erosion turns the box off but keeps its number, so the 7.3 from the last pair
    // is still in the field.
    window.ui.seedMethodComboBox->setCurrentText("Erosion");
    EXPECT_EQ(window.Seeds, caryndel::SeedMethod::Erosion);
    EXPECT_FALSE(diameter->isEnabledTo(&window));
    EXPECT_DOUBLE_EQ(window.NucleusDiameter, 7.3);
    // Choosing Shape by hand preselects "Auto", which reaches the run.
    window.ui.seedMethodComboBox->setCurrentIndex(1);
    // The signal is sent by hand to stand for the user's choice, since setCurrentIndex alone does
    // not send it. The 7.3 left over from above has to give way to "Auto".
    emit window.ui.seedMethodComboBox->activated(1);
    EXPECT_EQ(diameter->text(), "Auto");
    EXPECT_DOUBLE_EQ(window.RunSettings().Parameters.NucleusDiameter, caryndel::AutoNucleusDiameter);
}

// At the window's fixed size the Seed Detection tab shows every row uncut,
// without the window having to grow.
TEST(BatchWindow, SeedDetectionTabFitsTheWindow)
{
    // The window is really shown here, unlike in most of the tests, because the geometry of its
    // children is what is measured.
    BatchCaryndel window;
    window.show();
    window.ui.SegmentationparameterstabWidget->setCurrentIndex(1);
    QWidget* page = window.ui.SegmentationparameterstabWidget->currentWidget();
    // Layouts otherwise do their work on a later event. Activating them now, the window's before
    // the page's, gives final geometries without running the event loop.
    window.layout()->activate();
    page->layout()->activate();
    EXPECT_EQ(window.size(), window.maximumSize());
    // A minimum above the fixed maximum would mean that the layout has to squeeze its rows, even
    // if the window's size still looks right.
    EXPECT_LE(window.minimumSizeHint().width(), window.maximumWidth());
    EXPECT_LE(window.minimumSizeHint().height(), window.maximumHeight());
    const QSize needed = page->minimumSizeHint();
    EXPECT_LE(needed.width(), page->width());
    EXPECT_LE(needed.height(), page->height());
    // An empty name matches all direct children. Their geometry is in the page's coordinates, so
    // it can be compared with the page's own rectangle.
    for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const std::string name = w->objectName().toStdString();
        EXPECT_TRUE(page->rect().contains(w->geometry())) << name;
        // A widget inside the page can still be cut when it gets less than its minimum hint. One
        // without a hint reports -1 and passes.
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name;
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name;
    }
}

// One row for the test of the run settings: Choice is the text picked in the combo box, Seeds the
// value it has to become. Name ends up in the test's name, under the same limits as in SpinCase.
struct SeedCase {
    const char* Name;
    const char* Choice;
    double Diameter;
    caryndel::SeedMethod Seeds;
};

// Prints the case by name in failure messages, as for SpinCase.
std::ostream& operator<<(std::ostream& os, const SeedCase& c)
{
    return os << c.Name;
}

class BatchSeedSettings : public ::testing::TestWithParam<SeedCase> { };

// A run takes the seed settings from the widgets when it starts, also
// when their slots did not run, next to the other parameters.
TEST_P(BatchSeedSettings, ReachTheRunSettings)
{
    const SeedCase& c = GetParam();
    BatchCaryndel window;
    // Set with its signals on, so this parameter takes the usual way through its slot while the
    // two seed settings below do not.
    window.ui.iterRGSpinBox->setValue(30);
    for (QWidget* w :
         std::initializer_list<QWidget*>{window.ui.seedMethodComboBox, window.ui.nucleusDiameterDoubleSpinBox})
        w->blockSignals(true);
    window.ui.seedMethodComboBox->setCurrentText(c.Choice);
    window.ui.nucleusDiameterDoubleSpinBox->setValue(c.Diameter);
    // RunSettings does more than collect: it reads the seed widgets again and brings the window's
    // fields and the diameter box into line with them, as the checks below show.
    const caryndel::BatchRunSettings settings = window.RunSettings();
    EXPECT_EQ(settings.Parameters.Seeds, c.Seeds);
    EXPECT_DOUBLE_EQ(settings.Parameters.NucleusDiameter, c.Diameter);
    EXPECT_EQ(settings.Parameters.MaxIterRG, 30);
    // Not touched in this test, so it is the default of markervolumeFilterSpinBox in the first
    // table.
    EXPECT_DOUBLE_EQ(settings.Parameters.MarkerVolume, 1.0);
    // The window's fields and the diameter box follow what was read.
    EXPECT_EQ(window.Seeds, c.Seeds);
    EXPECT_DOUBLE_EQ(window.NucleusDiameter, c.Diameter);
    // With the combo box's signals blocked no slot could switch the diameter box, so its state
    // here comes from RunSettings.
    EXPECT_EQ(window.ui.nucleusDiameterDoubleSpinBox->isEnabledTo(&window), c.Seeds == caryndel::SeedMethod::Shape);
}

// The erosion row carries a diameter of 8.0 too: it is passed on although the box is off. The
// shape_auto row shows that the "Auto" value gets through unchanged and is not raised to 1.
INSTANTIATE_TEST_SUITE_P(Choices, BatchSeedSettings,
                         ::testing::Values(SeedCase{"erosion", "Erosion", 8.0, caryndel::SeedMethod::Erosion},
                                           SeedCase{"shape", "Shape", 10.0, caryndel::SeedMethod::Shape},
                                           SeedCase{"shape_small_nuclei", "Shape", 2.5, caryndel::SeedMethod::Shape},
                                           SeedCase{"shape_auto", "Shape", caryndel::AutoNucleusDiameter,
                                                    caryndel::SeedMethod::Shape}),
                         [](const ::testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.Name); });

// Synthetic series in a scratch directory.
class BatchWindowSeries : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the tests share embryo.ics and must leave
    // it as it is. Each run writes to a directory of its own below dir_. The process id in the
    // name keeps test programs running at the same time apart.
    static void SetUpTestSuite()
    {
        dir_ = fs::temp_directory_path() / ("caryndel-batch-window-" + std::to_string(::getpid()));
        // A directory left by an earlier process with the same id would bring old result files
        // into the checks that a file exists or does not.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Small numbers that all differ, so that a label showing the wrong dimension is noticed:
        // width 48, height 40, 6 sections and 4 time points come back in
        // OpeningShowsTheHeaderAndProposesTheOutput.
        caryndel::synth::SynthOptions o;
        o.Width = 48;
        o.Height = 40;
        o.Depth = 6;
        o.TimePoints = 4;
        o.Seed = 11;
        o.XYSpacing = 0.25;
        caryndel::synth::WriteIcs(caryndel::synth::Generate(o), (dir_ / "embryo").string());
    }
    // Takes the results of the runs and the pictures away together with the series.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Log and messages go to members the tests can read. A message is stored as "title: text", a
    // form that LoadParametersSetsTheNamedFields compares literally. GoogleTest makes a new
    // fixture for each test, so both start empty.
    void SetUp() override
    {
        window_.SetLogStream(log_);
        window_.ShowMessage = [this](const QString& title, const QString& text) {
            messages_.push_back(title + ": " + text);
        };
    }

    static QString Path(const char* name) { return QString::fromStdString((dir_ / name).string()); }

    // Static because SetUpTestSuite fills it before the first fixture object exists.
    static fs::path dir_;
    BatchCaryndel window_;
    std::ostringstream log_;
    QStringList messages_;
};
fs::path BatchWindowSeries::dir_;

// A preset or run record sets the fields it names (the others keep their
// values) and reaches the run's settings; a broken file is refused naming
// it and the key, and changes nothing.
TEST_F(BatchWindowSeries, LoadParametersSetsTheNamedFields)
{
    ASSERT_NE(window_.findChild<QPushButton*>("loadParametersPushButton"), nullptr);
    // Differs from the default of 25, so the check below can tell a kept value from one that was
    // reset.
    window_.ui.iterRGSpinBox->setValue(30);
    const QString preset = QString(CARYNDEL_PRESETS_DIR) + "/dense-embryo.json";
    ASSERT_TRUE(window_.LoadParameters(preset));
    caryndel::BatchRunSettings settings = window_.RunSettings();
    EXPECT_EQ(settings.Parameters.Seeds, caryndel::SeedMethod::Shape);
    EXPECT_DOUBLE_EQ(settings.Parameters.NucleusDiameter, 12.0);
    EXPECT_DOUBLE_EQ(settings.Parameters.DeltakRG, 0.1);
    EXPECT_EQ(settings.Parameters.MaxIterRG, 30); // not in the file: kept
    // The log line names just the three fields the preset sets, which is how a user can see that
    // the others were left alone.
    EXPECT_NE(log_.str().find("Parameters from " + preset.toStdString() +
                              ": Seeds shape, NucleusDiameter 12, DeltakRG 0.1\n"),
              std::string::npos)
        << log_.str();

    const std::string bad = (dir_ / "bad.json").string();
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before LoadParameters reads it.
    std::ofstream(bad) << R"({"parameters": {"Seeds": "watershed"}})";
    EXPECT_FALSE(window_.LoadParameters(QString::fromStdString(bad)));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith("Load Parameters: " + QString::fromStdString(bad) + ": parameters.Seeds"))
        << messages_[0].toStdString();
    settings = window_.RunSettings();
    // Still Shape from the preset, not the Erosion of a fresh window: the refused file neither set
    // nor reset the field.
    EXPECT_EQ(settings.Parameters.Seeds, caryndel::SeedMethod::Shape);
}

TEST_F(BatchWindowSeries, OpeningShowsTheHeaderAndProposesTheOutput)
{
    ASSERT_TRUE(window_.OpenSeries(Path("embryo.ics")));
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(window_.ui.openfilenameLabel->text(), "embryo.ics");
    EXPECT_EQ(window_.ui.widthLabel->text(), "48");
    EXPECT_EQ(window_.ui.heightLabel->text(), "40");
    EXPECT_EQ(window_.ui.zsectionsLabel->text(), "6");
    EXPECT_EQ(window_.ui.timepointLabel->text(), "4");
    EXPECT_EQ(window_.ui.channelLabel->text(), "1");
    EXPECT_EQ(window_.ui.xyspacelabel->text(), "0.25 um");
    EXPECT_EQ(window_.ui.zspaceLabel->text(), "1.2 um");
    EXPECT_FALSE(window_.ui.datatypeLabel->text().isEmpty());
    // The proposed name is "L" followed by the file name without its extension.
    EXPECT_EQ(window_.ui.filenamelineEdit->text(), "Lembryo");
    EXPECT_EQ(window_.ui.directorylineEdit->text(), QString::fromStdString(dir_.string()));
    // The step of the offset box becomes the number of time points, so one step up numbers the
    // results right after those of a series of the same length: 1 to 4 first, then 5 to 8.
    EXPECT_EQ(window_.ui.timepointoffsetspinBox->singleStep(), 4);

    // A file that is not a series leaves the open one in place.
    EXPECT_FALSE(window_.OpenSeries(Path("missing.ics")));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("missing.ics")) << messages_[0].toStdString();
    EXPECT_EQ(window_.ui.openfilenameLabel->text(), "embryo.ics");
    EXPECT_TRUE(window_.HasSeries());
}

// The open dialog starts in the current directory, later in the directory of
// the series opened last; the browse dialog starts at the output directory.
TEST_F(BatchWindowSeries, DialogsStartWhereTheUserWasLast)
{
    const fs::path other = dir_ / "elsewhere";
    fs::create_directories(other);
    // The .ics header and the .ids pixel data belong together under one base name, so both are
    // copied and renamed alike.
    fs::copy_file(dir_ / "embryo.ics", other / "copy.ics", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "embryo.ids", other / "copy.ids", fs::copy_options::overwrite_existing);

    // Answers the next modal file dialog with file (or cancels it) and
    // records where it started.
    auto answer = [](const QString& file, QString& startedIn, QString& caption) {
        // The timer fires when an event loop next runs, which is the dialog's own, so answer() has
        // to be called before the action that opens the dialog. The two strings are captured by
        // reference and must live until then; file is copied.
        QTimer::singleShot(0, [file, &startedIn, &caption] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // With no file dialog up nothing is recorded, and the checks of the start directory or
            // caption tell of it.
            if (!dialog)
                return;
            startedIn = dialog->directory().absolutePath();
            caption = dialog->windowTitle();
            if (file.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(file);
                // QFileDialog::accept is protected, so it is called through the meta-object
                // system.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
    };
    QString startedIn, caption;
    answer(QString::fromStdString((other / "copy.ics").string()), startedIn, caption);
    window_.ui.actionOpen->trigger();
    // Nothing was opened yet in this window, so the dialog falls back to the current directory.
    EXPECT_EQ(startedIn, QDir::currentPath());
    EXPECT_EQ(caption, "Open Ics File");
    EXPECT_EQ(window_.ui.filenamelineEdit->text(), "Lcopy");

    // An empty name makes the helper cancel. The start directory is now that of copy.ics, taken
    // over from the first open.
    answer({}, startedIn, caption);
    window_.ui.actionOpen->trigger();
    EXPECT_EQ(startedIn, QString::fromStdString(other.string()));
    EXPECT_EQ(window_.ui.openfilenameLabel->text(), "copy.ics"); // a cancelled open changes nothing

    // Set to a directory other than the one opened last, so that the two starting places cannot be
    // mistaken for each other.
    window_.ui.directorylineEdit->setText(QString::fromStdString(dir_.string()));
    answer({}, startedIn, caption);
    window_.ui.browsepushbutton->click();
    EXPECT_EQ(startedIn, QString::fromStdString(dir_.string()));
    EXPECT_EQ(caption, "Browse the file directory");
    EXPECT_EQ(window_.ui.directorylineEdit->text(), QString::fromStdString(dir_.string()));
}

TEST_F(BatchWindowSeries, BatchProcessBeforeOpeningOnlyTellsTheUser)
{
    // Names a directory that does not exist; its absence at the end shows that the guard stops the
    // click before output folders are made.
    window_.ui.directorylineEdit->setText(Path("nothing"));
    window_.ui.pushButtonBatchprocess->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("No time series is open")) << messages_[0].toStdString();
    // An empty log means that not even the parameter heading was written.
    EXPECT_TRUE(log_.str().empty());
    EXPECT_FALSE(fs::exists(dir_ / "nothing"));
}

TEST_F(BatchWindowSeries, RunsEveryTimePointFromTheButton)
{
    ASSERT_TRUE(window_.OpenSeries(Path("embryo.ics")));
    const fs::path out = dir_ / "run";
    fs::create_directories(out);
    // Directory and name are set after OpenSeries, because opening fills in both fields with its
    // own proposals.
    window_.ui.directorylineEdit->setText(QString::fromStdString(out.string()));
    window_.ui.filenamelineEdit->setText("Run");
    window_.ui.SaveIcscheckBox->setChecked(false);
    window_.ui.SaveMIPContourscheckBox->setChecked(false);
    window_.ui.SavePreviewcheckBox->setChecked(true);
    window_.ui.SaveTiffcheckBox->setChecked(true);
    window_.ui.deltakCDSpinBox->setValue(0.7);
    // One step is 4 here, so time points 1 to 4 get the file numbers 5 to 8.
    window_.ui.timepointoffsetspinBox->stepUp(); // by the number of time points
    QStringList status;
    // Connected before the click, since the run is over when click() returns and the messages in
    // between would be lost.
    QObject::connect(window_.statusBar(), &QStatusBar::messageChanged,
                     [&status](const QString& m) { status.push_back(m); });
    window_.ui.pushButtonBatchprocess->click();

    EXPECT_TRUE(messages_.isEmpty());
    const std::string log = log_.str();
    // rfind with position 0 can match only at the start, so this asks whether the log begins with
    // the heading.
    EXPECT_EQ(log.rfind("<......Parameters.....>\n", 0), 0u);
    // 0.7 comes from the spin box set above, 500 is the untouched default.
    EXPECT_NE(log.find("Delta_k_object detection= 0.7, Max. Iter=500\n"), std::string::npos);
    EXPECT_NE(log.find("<.....Batch Processing of 4 time points.....>\n"), std::string::npos);
    // File numbers have three digits: "Run_t00" and "5" give Run_t005.csv. The .sgpj files use a
    // capital T, which matters on a case-sensitive file system.
    for (const char* n : {"5", "6", "7", "8"}) {
        EXPECT_NE(log.find(std::string("Time point:") + n + "\n"), std::string::npos) << n;
        EXPECT_TRUE(fs::exists(out / (std::string("Run_t00") + n + ".csv"))) << n;
        EXPECT_TRUE(fs::exists(out / (std::string("Run_T00") + n + "_MS.sgpj"))) << n;
        EXPECT_FALSE(fs::exists(out / (std::string("Run_t00") + n + ".ics"))) << n;
        EXPECT_TRUE(fs::exists(out / (std::string("Run_t00") + n + "_preview.png"))) << n;
        EXPECT_TRUE(fs::exists(out / (std::string("Run_t00") + n + ".tif"))) << n;
    }
    EXPECT_NE(log.find("    Labeled Objects (.tif)\n"), std::string::npos);
    EXPECT_NE(log.find("\nErrors: 0\n"), std::string::npos);
    // Both countings side by side: the second of 4 time points, with the offset of 4, has file
    // number 006.
    EXPECT_TRUE(status.contains("Batch processing: time point 2 of 4 (file number 006)"))
        << status.join('|').toStdString();
    EXPECT_EQ(window_.statusBar()->currentMessage(), "Batch process done: 4 time point(s)");
    // The controls have to come back after the run, or the window could not be used for another
    // one.
    EXPECT_TRUE(window_.ui.centralWidget->isEnabled());
    EXPECT_FALSE(window_.IsRunning());
    // The window read the time points: the range of the last one is kept,
    // the sections are released.
    EXPECT_LT(window_.IntensityMin, window_.IntensityMax);
    EXPECT_TRUE(window_.InputSlices.empty());
}

// The status bar shows a progress bar over the time points and Stop while a
// run goes on; Stop ends the run at its next stage, keeping the time points
// done.
TEST_F(BatchWindowSeries, StopEndsTheRunAtTheNextStage)
{
    ASSERT_TRUE(window_.OpenSeries(Path("embryo.ics")));
    const fs::path out = dir_ / "stopped";
    fs::create_directories(out);
    window_.ui.directorylineEdit->setText(QString::fromStdString(out.string()));
    window_.ui.filenamelineEdit->setText("Run");
    // This window is never shown, so isVisible() would be false in any case; isVisibleTo tells
    // whether the widget would appear if the window did.
    EXPECT_FALSE(window_.RunProgress()->isVisibleTo(&window_));
    EXPECT_FALSE(window_.StopButton()->isVisibleTo(&window_));
    std::vector<int> progress;
    bool controlsShown = false;
    // The connection is kept so that it can be cut before the second run; otherwise that run would
    // be stopped at its third time point too.
    const QMetaObject::Connection watch =
        QObject::connect(window_.statusBar(), &QStatusBar::messageChanged, [&](const QString& m) {
            // Other status texts, such as the closing one, pass through the same signal and must
            // not add to the progress list.
            if (!m.startsWith("Batch processing: time point"))
                return;
            // Read as a time point begins, so it counts those finished so far: 0 at the first, 1
            // at the second, 2 at the third.
            progress.push_back(window_.RunProgress()->value());
            EXPECT_EQ(window_.RunProgress()->maximum(), 4);
            // Taken anew at each time point and before the click below, so the final value
            // describes the third, while Stop was still enabled.
            controlsShown = window_.RunProgress()->isVisibleTo(&window_) &&
                            window_.StopButton()->isVisibleTo(&window_) && window_.StopButton()->isEnabled() &&
                            !window_.ui.actionOpen->isEnabled();
            // The click comes from inside the run, in the middle of a status message. It asks for
            // the stop, and the run itself ends at its next stage, before the third time point has
            // written its table.
            if (m.startsWith("Batch processing: time point 3 of 4"))
                window_.StopButton()->click();
        });
    window_.ui.pushButtonBatchprocess->click();

    EXPECT_TRUE(controlsShown);
    // No fourth entry: the run did not go on to another time point after the click.
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
    for (const char* n : {"1", "2"})
        EXPECT_TRUE(fs::exists(out / (std::string("Run_t00") + n + ".csv"))) << n;
    for (const char* n : {"3", "4"})
        EXPECT_FALSE(fs::exists(out / (std::string("Run_t00") + n + ".csv"))) << n;
    EXPECT_NE(log_.str().find("Stopped: 2 of 4 time point(s) segmented"), std::string::npos) << log_.str();
    EXPECT_EQ(window_.statusBar()->currentMessage(), "Batch process stopped: 2 time point(s) done, 0 error(s)");
    EXPECT_FALSE(window_.RunProgress()->isVisibleTo(&window_));
    EXPECT_FALSE(window_.StopButton()->isVisibleTo(&window_));
    EXPECT_TRUE(window_.ui.actionOpen->isEnabled());
    EXPECT_FALSE(window_.IsRunning());

    // The next run starts afresh and goes to the end.
    QObject::disconnect(watch);
    // A new name in the same folder, so files of the stopped run cannot pass for results of this
    // one.
    window_.ui.filenamelineEdit->setText("Again");
    window_.ui.pushButtonBatchprocess->click();
    EXPECT_EQ(window_.statusBar()->currentMessage(), "Batch process done: 4 time point(s)");
    EXPECT_TRUE(fs::exists(out / "Again_t004.csv"));
}

// After a run, "Track Series..." links the series it segmented into the
// folder chosen, logs the summary and shows the lineage; cancelled, it does
// nothing.
TEST_F(BatchWindowSeries, TracksTheSeriesOfTheLastRun)
{
    // Tracking works on the output of a run, so the button stays off until there has been one.
    EXPECT_FALSE(window_.TrackButton()->isEnabled());
    ASSERT_TRUE(window_.OpenSeries(Path("embryo.ics")));
    const fs::path out = dir_ / "to-track";
    fs::create_directories(out);
    window_.ui.directorylineEdit->setText(QString::fromStdString(out.string()));
    window_.ui.filenamelineEdit->setText("Lapse");
    window_.ui.pushButtonBatchprocess->click();
    ASSERT_TRUE(window_.TrackButton()->isEnabled());

    QStringList starts;
    QString folder;
    // Stands in for the folder dialog. folder is captured by reference, so changing it between
    // clicks changes the answer; while it is empty the choice counts as cancelled.
    window_.ChooseTrackingFolder = [&](const QString& start) {
        starts << start;
        return folder;
    };
    QStringList shown;
    window_.ShowLineage = [&shown](const QString& path) { shown << path; };
    window_.TrackButton()->click();
    // The proposal is a "tracks" folder inside the output directory of the run.
    EXPECT_EQ(starts, QStringList{QString::fromStdString((out / "tracks").string())});
    EXPECT_FALSE(fs::exists(out / "tracks"));
    EXPECT_TRUE(shown.isEmpty());

    folder = QString::fromStdString((dir_ / "tracked").string());
    // The batch run has already written to the log. Its length is kept so that just the part added
    // by tracking is looked at below.
    const size_t logBefore = log_.str().size();
    window_.TrackButton()->click();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
    // The masks count from 000, unlike the batch files, so 4 time points end at mask003.tif.
    for (const char* name : {"tracks.csv", "res_track.txt", "mask000.tif", "mask003.tif", "lineage.png"})
        EXPECT_TRUE(fs::exists(dir_ / "tracked" / name)) << name;
    // caryndel-track's table, with the measurement columns.
    EXPECT_NE(caryndel::test::ReadFile(dir_ / "tracked" / "tracks.csv").find(",surface_area_um2,"), std::string::npos);
    EXPECT_EQ(shown, QStringList{QString::fromStdString((dir_ / "tracked" / "lineage.png").string())});
    const std::string log = log_.str().substr(logBefore);
    EXPECT_EQ(log.rfind("Tracked 4 time points: ", 0), 0u) << log;
    EXPECT_TRUE(window_.ui.centralWidget->isEnabled());

    // A folder that cannot be made: the message names it.
    folder = QString::fromStdString((dir_ / "embryo.ics" / "tracks").string());
    // embryo.ics is a regular file, so no directory can be made below it, whatever the user's
    // rights. messages_ was empty up to here, which makes this message the first.
    window_.TrackButton()->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("embryo.ics")) << messages_[0].toStdString();
}

// An OME-TIFF series without a voxel size: the result names drop .ome.tif,
// the log says 1 um is assumed, and every time point is read and segmented.
TEST_F(BatchWindowSeries, OpensAndRunsAnOmeTiffSeries)
{
    // XYSpacing is not set, and the description written below gives no voxel size either.
    caryndel::synth::SynthOptions o;
    o.Width = 48;
    o.Height = 40;
    o.Depth = 6;
    o.TimePoints = 2;
    o.Seed = 11;
    const caryndel::synth::SynthSeries series = caryndel::synth::Generate(o);
    // One page per section, with z running faster than time, as DimensionOrder XYZCT asks for with
    // a single channel: 2 time points of 6 sections give 12 pages.
    std::vector<caryndel::test::TiffPage> pages;
    for (const caryndel::synth::SynthTimePoint& t : series.TimePoints)
        for (int z = 0; z < o.Depth; ++z) {
            // Sections lie one after another in the channel's data, 48 * 40 = 1920 values each, so
            // section 5 begins at value 9600.
            const float* plane = t.Channels[0].data() + static_cast<size_t>(z) * o.Width * o.Height;
            // Building the vector from a range of floats converts each value to 16 bits and drops
            // the fraction.
            std::vector<uint16_t> v(plane, plane + o.Width * o.Height);
            pages.push_back(caryndel::test::MakePage(48, 40, v));
        }
    caryndel::test::TiffOptions options;
    // The sizes in the description repeat the options above and have to change with them. It
    // carries no PhysicalSize attributes, which is what leads to the assumed 1 um.
    options.Description = "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                          "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYZCT\" Type=\"uint16\" "
                          "SizeX=\"48\" SizeY=\"40\" SizeZ=\"6\" SizeC=\"1\" SizeT=\"2\"/></Image></OME>";
    options.Compression = COMPRESSION_ADOBE_DEFLATE;
    caryndel::test::WriteTiff((dir_ / "series.ome.tif").string(), pages, options);

    ASSERT_TRUE(window_.OpenSeries(Path("series.ome.tif")));
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(window_.ui.timepointLabel->text(), "2");
    EXPECT_EQ(window_.ui.xyspacelabel->text(), "1 um");
    EXPECT_EQ(window_.ui.datatypeLabel->text(), "16-bit unsigned integer, OME-TIFF");
    EXPECT_EQ(window_.ui.filenamelineEdit->text(), "Lseries");
    // Compares the whole log, so opening must write this one line and nothing else.
    EXPECT_EQ(log_.str(), "series.ome.tif gives no x/y or z voxel size; 1 um is assumed\n");

    const fs::path out = dir_ / "ome-run";
    fs::create_directories(out);
    // The result name is left as proposed, so the files checked below begin with Lseries.
    window_.ui.directorylineEdit->setText(QString::fromStdString(out.string()));
    window_.ui.pushButtonBatchprocess->click();
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_NE(log_.str().find("\nErrors: 0\n"), std::string::npos) << log_.str();
    for (const char* n : {"1", "2"})
        EXPECT_TRUE(fs::exists(out / (std::string("Lseries_t00") + n + ".csv"))) << n;
}

TEST(BatchAbout, IsTheBatchLayoutWithItsPicture)
{
    BatchCaryndel window;
    QString shown;
    // Queued before the action is triggered, because the modal box blocks that call; the timer
    // then runs in the box's own event loop. Pressing the button closes the box and lets trigger()
    // return.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = modal->objectName();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->findChild<QPushButton*>("okpushButton")->click();
        }
    });
    window.ui.actionAbout->trigger();
    EXPECT_EQ(shown, "HelpAboutClass");

    // A second box, made directly, gives access to its widgets without a modal loop.
    HelpAbout about(&window);
    EXPECT_EQ(about.windowTitle(), "HelpAbout");
    EXPECT_EQ(about.size(), QSize(303, 300));
    EXPECT_EQ(about.maximumSize(), QSize(303, 300));
    EXPECT_EQ(about.ui.label_img->geometry(), QRect(140, 10, 32, 32));
    // ReturnByValue picks the overload that returns a pixmap instead of a pointer to one.
    EXPECT_EQ(about.ui.label_img->pixmap(Qt::ReturnByValue).size(), QSize(32, 32));
    EXPECT_EQ(about.ui.label_2->geometry().topLeft(), QPoint(30, 50));
    EXPECT_TRUE(about.ui.label_2->text().contains("About the Software"));
    EXPECT_EQ(about.ui.label_copy->geometry(), QRect(30, 70, 251, 171));
    EXPECT_EQ(about.ui.label_copy->styleSheet(), "background-color: rgb(255, 255, 255);");
    EXPECT_TRUE(about.ui.label_copy->text().contains("Version 1.02"));
    EXPECT_EQ(about.ui.okpushButton->geometry(), QRect(120, 250, 81, 21));
    // The spy has to exist before the click, since it records just the signals sent after it was
    // made.
    QSignalSpy accepted(&about, &QDialog::accepted);
    about.show();
    about.ui.okpushButton->click();
    EXPECT_EQ(accepted.count(), 1);
}

// Every entry of a directory with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> entries;
    // Not recursive: a change deeper down shows only if it alters the entry itself. Directories
    // get size 0 because their file size is not well defined. The map orders by name, so two
    // snapshots compare equal whatever order the file system lists them in.
    for (const auto& entry : fs::directory_iterator(dir))
        entries[entry.path().filename().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                     entry.last_write_time()};
    return entries;
}

// Renders the window with a series open, and the about box, offscreen into
// the suite's temporary directory; the directory of the test program (the
// build tree) stays as it was.
TEST_F(BatchWindowSeries, RendersOffscreen)
{
    const fs::path programDir = QCoreApplication::applicationDirPath().toStdString();
    // Taken before anything is opened or drawn, and compared again as the last step.
    const auto before = Snapshot(programDir);
    BatchCaryndel& window = window_;
    ASSERT_TRUE(window.OpenSeries(Path("embryo.ics")));
    window.show();
    // Lets the pending show, layout and paint events finish, so the picture holds the final state.
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    // The picture is measured in device pixels and the window in logical ones: at a ratio of 2, a
    // window of 439 x 724 gives 878 x 1448.
    EXPECT_EQ(shot.size(), window.size() * shot.devicePixelRatio());
    EXPECT_TRUE(shot.save(Path("batch-window.png")));
    HelpAbout about(&window);
    about.show();
    QApplication::processEvents();
    EXPECT_TRUE(about.grab().save(Path("batch-about.png")));
    // Read back from disk, which shows that the files are complete pictures and not just that
    // save() returned true.
    EXPECT_EQ(QImage(Path("batch-window.png")).size(), shot.size());
    EXPECT_EQ(QImage(Path("batch-about.png")).size(), about.size() * shot.devicePixelRatio());
    EXPECT_EQ(Snapshot(programDir), before);
}

} // namespace

// The program has its own main because a QApplication must exist before a test builds a widget.
// The platform is chosen in the QApplication constructor, so the variable has to be set before it;
// a value from the environment is kept, which lets the tests run on a real screen.
int main(int argc, char** argv)
{
    // Widget tests never need a screen (also when the test list is collected).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives on the stack of main, so it outlasts the windows made in the tests. Qt takes its own
    // options out of argc and argv first, then GoogleTest does the same with the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
