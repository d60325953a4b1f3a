// The main window frame: widget tree and object names, actions, menus and
// docks, parameter widgets and their slots, enabling over the program's use,
// Exit, and the help and about dialogs.
#include "Caryndel.h"
#include "HelpAbout.h"
#include "TestSupport.h"
#include "ToolHelp.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace caryndel;
using namespace caryndel::test;

namespace {

// Filled by Collect and cleared at the start of constructionConnectsEverything. It lives at file
// scope because a Qt message handler is a plain function that can't carry state of its own.
QStringList g_messages;

// Keeps warnings and the more severe messages and drops debug and info output, so harmless chatter
// doesn't count as a failed connection. Nothing is passed on to the previous handler, so the kept
// texts show up only through g_messages.
void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages << text;
}

// Flattens a menu into one list that a single QCOMPARE can check for wording, order and
// separators. A separator has no useful text, so it becomes "|".
QStringList Texts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* a : actions)
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

// Looks for an action first and for a widget second, since the names in enablingOverUse mix both
// kinds. For a widget the answer includes its ancestors: a button on a disabled tab page counts as
// disabled.
bool Enabled(const Caryndel& window, const QString& name)
{
    if (const auto* action = window.findChild<QAction*>(name))
        return action->isEnabled();
    const auto* widget = window.findChild<QWidget*>(name);
    // QVERIFY returns without a value and can't be used in a function returning bool, so an
    // unknown name ends the whole run here instead of passing for a disabled widget.
    if (widget == nullptr)
        qFatal("no widget %s", qPrintable(name));
    return widget->isEnabled();
}

// Closes the next modal dialog once it is shown and hands it to check first.
void AnswerNextModal(std::function<void(QWidget*)> check)
{
    // The timer fires in the event loop that the modal dialog itself runs, so the call has to come
    // before whatever opens the dialog, which blocks until it is closed. A failing QVERIFY inside
    // check leaves only check; close still runs and the test goes on. Callers set a seen flag in
    // check to prove that it was reached.
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal != nullptr);
        check(modal);
        modal->close();
    });
}

// The row of w in the grid layout of its parent; -1 when it is not in one.
int GridRow(QWidget* w)
{
    // The cast gives null for any other kind of layout or for none. Only items placed directly in
    // the parent's own grid are found; a widget in a layout nested inside that grid gives -1. The
    // widget must have a parent.
    auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
    const int index = grid != nullptr ? grid->indexOf(w) : -1;
    if (index < 0)
        return -1;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // The grid reports four values through pointers, so the three that aren't needed still require
    // variables.
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return row;
}

} // namespace

// QTest runs the private slots in the order they are declared, once per row where a slot has a
// namesake ending in _data. Tests of the main window build their own Caryndel, so widget values
// don't leak from one test to the next; the remembered seed choice does outlive a window, and the
// test that changes it clears it again. Widgets are found by object name, so renaming one in the
// form breaks the tests that look it up.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The window lives in an inner scope, so messages from its construction and its destruction
    // both arrive while Collect is installed.
    void constructionConnectsEverything()
    {
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(Collect);
        {
            Caryndel window;
        }
        // The old handler goes back before the check, because a failing QVERIFY2 returns from the
        // slot at once and would leave Collect swallowing the messages of later tests.
        qInstallMessageHandler(previous);
        // A misspelt slot or signal shows up as a warning of connect or of
        // connectSlotsByName.
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }

    void frame()
    {
        Caryndel window;
        QCOMPARE(window.objectName(), QString("CaryndelClass"));
        QCOMPARE(window.windowTitle(), QString("Caryndel - Cell Nuclei"));
        QCOMPARE(window.size(), QSize(1166, 864));
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.toolButtonStyle(), Qt::ToolButtonTextOnly);
        QCOMPARE(window.dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
        QVERIFY(window.statusBar()->isSizeGripEnabled());
        QCOMPARE(window.statusBar()->objectName(), QString("statusBar"));
        // Looks for one rule only, so the style sheet may hold others as well.
        QVERIFY(window.statusBar()->styleSheet().contains("background-color: rgb(121, 128, 255);"));
        QVERIFY(Child<QToolBar>(window, "mainToolBar")->actions().isEmpty());
        auto* scroll = Child<QScrollArea>(window, "scrollAreaa");
        QCOMPARE(scroll->minimumSize(), QSize(512, 512));
        QCOMPARE(scroll->maximumSize(), QSize(1024, 1024));
        QVERIFY(scroll->widgetResizable());
        QCOMPARE(scroll->widget()->objectName(), QString("scrollAreaWidgetImage"));
        auto* frame = Child<QLabel>(window, "ImageFrame");
        // The image label sits directly on the scroll area's inner widget, so an image larger than
        // the view can be scrolled.
        QCOMPARE(frame->parentWidget(), scroll->widget());
        QVERIFY(frame->text().isEmpty());
        // Without scaled contents a QLabel shows its pixmap at the pixmap's own size instead of
        // stretching it to the label.
        QVERIFY(!frame->hasScaledContents());
        QVERIFY(Child<QLabel>(window, "openfilenameLabel")->text().startsWith("*.ics "));
        QCOMPARE(Child<QLabel>(window, "openfilenameLabel")->maximumSize(), QSize(513, 16));
    }

    // One row per action, with its state in a new window that has no stack open: only open, exit,
    // help and about start enabled. Texts are compared exactly, including the run of dots in
    // "Open...." and the blank at the end of the *.ics entry, so a change of wording in the window
    // needs the same change here and in menus.
    void actions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("icon");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("open") << "actionOpenICSFile"
                              << "Open...."
                              << "Ctrl+O" << true << true;
        QTest::newRow("csv") << "actionSaveAll3DObjectscsv"
                             << "Save All 3D Objects(*. csv)"
                             << "Ctrl+S" << true << false;
        QTest::newRow("measurements") << "actionSaveNucleusMeasurementscsv"
                                      << "Save Nucleus Measurements (*.csv)"
                                      << "" << true << false;
        QTest::newRow("ics") << "actionSaveAllLabeled3DCellNucleiIcs"
                             << "Save All Labeled 3D Cell Nuclei (*.ics) "
                             << "Ctrl+Alt+S" << true << false;
        QTest::newRow("tif") << "actionSaveLabeledNucleiTiff"
                             << "Save Labeled Nuclei as TIFF"
                             << "" << true << false;
        QTest::newRow("preview") << "actionSavePreviewPicture"
                                 << "Save Preview Picture"
                                 << "" << true << false;
        QTest::newRow("roi") << "actionSaveROIContourscont"
                             << "Save ROI Contours(*.cont)"
                             << "" << true << false;
        QTest::newRow("mip") << "actionSaveMIPContourscont"
                             << "Save MIP Contours(*.cont)"
                             << "" << true << false;
        QTest::newRow("exit") << "actionExit"
                              << "Exit"
                              << "Ctrl+Q" << true << true;
        QTest::newRow("tools") << "action3DCellNucleiSegmentation"
                               << "3D Cell Nuclei Segmentation"
                               << "Ctrl+A" << false << false;
        QTest::newRow("vis tool") << "actionVisualization_Tool"
                                  << "Volume/Iso-surface Rendering"
                                  << "" << false << false;
        QTest::newRow("volume") << "actionVolumeRendering"
                                << "Volume Rendering"
                                << "Ctrl+V" << false << false;
        QTest::newRow("iso") << "actionIsoSurfaceSegmentedCellNuclei"
                             << "Iso-Surface (Segmented Cell Nuclei)"
                             << "Ctrl+I" << false << false;
        QTest::newRow("mip view") << "actionMIPContours"
                                  << "Shiloutte Contours"
                                  << "Ctrl+M" << false << false;
        // The spelling is the one the window uses, and menus expects the same string; change the
        // three places together.
        QTest::newRow("help") << "actionHelp"
                              << "Stack segmenattion"
                              << "F1" << false << true;
        QTest::newRow("about") << "actionAbout"
                               << "About"
                               << "" << false << true;
    }
    void actions()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(bool, icon);
        QFETCH(bool, enabled);
        Caryndel window;
        auto* action = window.findChild<QAction*>(name);
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), text);
        // Both sides are compared as key sequences, so the row's "Ctrl+Alt+S" is parsed first and
        // its spelling as text doesn't matter.
        QCOMPARE(action->shortcut(), QKeySequence(shortcut));
        QCOMPARE(!action->icon().isNull(), icon);
        QCOMPARE(action->isEnabled(), enabled);
    }

    // Compares whole lists, so an added, missing or moved entry fails as well as a changed text. A
    // new menu command has to be entered here at its exact position.
    void menus()
    {
        Caryndel window;
        QStringList titles;
        // The entries of a menu bar are the menus' own actions, hence a->menu() on each. An entry
        // added to the bar without a menu would give null here.
        for (QAction* a : window.menuBar()->actions())
            titles << a->menu()->objectName() + "=" + a->text();
        QCOMPARE(titles, (QStringList{"menuFile=File", "menuView=View", "menu3D_Cell_Nuclei_Analysis=Tools",
                                      "menuVisualization=Visualization", "menuHelp=Help"}));
        QCOMPARE(Texts(Child<QMenu>(window, "menuFile")->actions()),
                 (QStringList{"Open....", "|", "Save All 3D Objects(*. csv)", "Save Nucleus Measurements (*.csv)",
                              "Save All Labeled 3D Cell Nuclei (*.ics) ", "Save Labeled Nuclei as TIFF",
                              "Save Preview Picture", "Save ROI Contours(*.cont)", "Save MIP Contours(*.cont)",
                              "Export All Results...", "|", "Exit"}));
        // These texts equal the dock titles in docks_data, because a dock's toggle action takes
        // its text from the dock's window title. Renaming a dock therefore changes this menu too.
        QCOMPARE(
            Texts(Child<QMenu>(window, "menuView")->actions()),
            (QStringList{"Output Log Script", "Metadata Sidebar", "3D MLS Method Toolbar", "Slice-Channel Sidebar"}));
        QCOMPARE(Texts(Child<QMenu>(window, "menu3D_Cell_Nuclei_Analysis")->actions()),
                 (QStringList{"3D Cell Nuclei Segmentation", "Track Result Folders..."}));
        // The separator at the end counts: actions() lists it even where a menu doesn't draw a
        // trailing separator.
        QCOMPARE(Texts(Child<QMenu>(window, "menuVisualization")->actions()),
                 (QStringList{"Volume/Iso-surface Rendering", "Volume Rendering", "|",
                              "Iso-Surface (Segmented Cell Nuclei)", "Shiloutte Contours", "|"}));
        QCOMPARE(Texts(Child<QMenu>(window, "menuHelp")->actions()), (QStringList{"Stack segmenattion", "About"}));
    }

    void viewTogglesHideDocks()
    {
        Caryndel window;
        // A child of a hidden window is never visible, so without showing the window first the
        // checks on the dock would fail whatever the toggle does.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* dock = Child<QDockWidget>(window, "dockWidgetSegToolbar");
        QVERIFY(dock->isVisible());
        // The toggle action is checkable and each trigger flips it, so the first hides the dock
        // and the second brings it back.
        dock->toggleViewAction()->trigger();
        QVERIFY(!dock->isVisible());
        dock->toggleViewAction()->trigger();
        QVERIFY(dock->isVisible());
    }

    // The area column serves two checks in docks: where the dock is, and the only area it may be
    // docked in. It is stored as int, so the enum needs no registration as a column type.
    void docks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("area");
        QTest::addColumn<QString>("style");
        QTest::newRow("input") << "dockWidgetInput"
                               << "Metadata Sidebar" << int(Qt::LeftDockWidgetArea)
                               << "background-color: rgb(199, 212, 212);";
        QTest::newRow("log") << "dockWidgetOutLog"
                             << "Output Log Script" << int(Qt::BottomDockWidgetArea)
                             << "background-color: rgb(191, 191, 191);";
        QTest::newRow("slice") << "dockWidgetslicechannel"
                               << "Slice-Channel Sidebar" << int(Qt::RightDockWidgetArea) << "";
        QTest::newRow("tool") << "dockWidgetSegToolbar"
                              << "3D MLS Method Toolbar" << int(Qt::LeftDockWidgetArea)
                              << "background-color: rgb(216, 196, 255);";
    }
    void docks()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(int, area);
        QFETCH(QString, style);
        Caryndel window;
        auto* dock = window.findChild<QDockWidget*>(name);
        QVERIFY(dock != nullptr);
        QCOMPARE(dock->windowTitle(), title);
        QCOMPARE(int(window.dockWidgetArea(dock)), area);
        // Being equal to the single area means that the dock can float and be dragged, as its
        // features allow, but can be docked again only at its own edge.
        QCOMPARE(int(dock->allowedAreas()), area);
        QCOMPARE(dock->styleSheet(), style);
        QVERIFY(!dock->isFloating());
        QCOMPARE(dock->features(),
                 QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        // Equal minimum and maximum pin the metadata dock at 390 x 210. The segmentation dock is
        // pinned in width only: it is 390 wide and may grow in height from 400.
        if (name == "dockWidgetInput") {
            QCOMPARE(dock->minimumSize(), QSize(390, 210));
            QCOMPARE(dock->maximumSize(), QSize(390, 210));
        } else if (name == "dockWidgetSegToolbar") {
            QCOMPARE(dock->minimumSize(), QSize(390, 400));
            QCOMPARE(dock->maximumWidth(), 390);
        }
    }

    // The texts carry meaningful blanks, such as the one before "Width:" and the two after
    // "Dimensions:", and are compared exactly. These are the values before a stack is opened.
    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const QList<QPair<QString, QString>> rows{
            {"Dimensionslabel", "Dimensions:  "},
            {"widthnameLabel", " Width:"},
            {"widthLabel", ""},
            {"heightlabelname", " Height:"},
            {"heightLabel", ""},
            {"zsectionslabelname", " Z Sections:"},
            {"zsectionsLabel", ""},
            {"timepointlabelname_2", " Time Point(s):"},
            {"timepointLabel", ""},
            {"channellabelname", " Channel(s):"},
            {"channelLabel", ""},
            {"scalelabel", "Scale: "},
            {"xyspacelabelname", " Voxel Size (X/Y):"},
            {"xyspacelabel", "um"},
            {"zspacelabelname", " Voxel Size (Z): "},
            {"zspaceLabel", "um"},
            {"zspacelabelname_2", " Time  (dt): "},
            {"tspaceLabel", ""},
            {"datatypelabel", "Data Type:"},
            {"datatypeLabel", ""},
            {"labelChannel1", ""},
            {"labelChannel2", ""},
            {"zlabel", "  Z"},
            {"zvaluelabel", "0.00 um"},
            {"zslabel", " 1/70"},
            {"labelNObjectsValue", "0"},
            {"labelNObjectSize", "0"},
            {"labelSeedSize", "0"},
            {"labelDetectedObjects", "Min Size of Detected objects: "},
            {"labelDetectedObjectsUnit", "um^3"},
        };
        // The object name doubles as the row's tag, so a failure names the label directly.
        for (const auto& row : rows)
            QTest::newRow(qPrintable(row.first)) << row.first << row.second;
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Caryndel window;
        auto* label = window.findChild<QLabel*>(name);
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), text);
    }

    void groupsButtonsAndTabs()
    {
        Caryndel window;
        QCOMPARE(Child<QGroupBox>(window, "inputgroupBox")->title(), QString("Image Header"));
        QCOMPARE(Child<QPushButton>(window, "ChannelpushButton1")->text(), QString("Channel 1"));
        QCOMPARE(Child<QPushButton>(window, "ChannelpushButton2")->text(), QString("Channel 2"));
        QCOMPARE(Child<QPushButton>(window, "SegmentationpushButton")->text(), QString("OK"));
        QVERIFY(!Child<QPushButton>(window, "SegmentationpushButton")->isCheckable());
        QCOMPARE(Child<QPushButton>(window, "pushButtonStandardModeSegmentation")->text(), QString("OK"));
        auto* ch1 = Child<QRadioButton>(window, "radioButtonCh1");
        auto* ch2 = Child<QRadioButton>(window, "radioButtonCh2");
        // Qt groups auto-exclusive radio buttons by their parent widget, so the shared parent is
        // what makes choosing one channel release the other.
        QVERIFY(ch1->text().isEmpty() && ch1->autoExclusive() && ch1->parentWidget() == ch2->parentWidget());
        QCOMPARE(ch1->layoutDirection(), Qt::RightToLeft);

        // Puts the current page and the titles into one string, so a single comparison covers
        // both: a widget with two pages, standing on the first, gives "0:Expert Mode,Standard
        // Mode".
        auto tabs = [&](const char* name) {
            auto* t = Child<QTabWidget>(window, name);
            QStringList titles;
            for (int i = 0; i < t->count(); ++i)
                titles << t->tabText(i);
            return QString::number(t->currentIndex()) + ":" + titles.join(',');
        };
        QCOMPARE(tabs("tabWidget"), QString("0:Channels"));
        QCOMPARE(tabs("ztabWidget"), QString("0:Slice"));
        // The two blanks in "Standard  Mode" are part of the title. The order matters beyond this
        // check, as toolFitsAtDefaultSize selects the standard page by index 1.
        QCOMPARE(tabs("tabWidgetSegmentationTool"), QString("0:Expert Mode,Standard  Mode"));
        // The order matters here too: the tests of the seed widgets take Seed Detection as page 1.
        QCOMPARE(tabs("SegmentationparameterstabWidget"), QString("0:Object Detection,Seed Detection,Region Growing"));
        auto* tool = Child<QTabWidget>(window, "tabWidgetSegmentationTool");
        QCOMPARE(tool->tabPosition(), QTabWidget::West);
        QCOMPARE(tool->minimumSize(), QSize(370, 345));
        QCOMPARE(tool->maximumSize(), QSize(370, 345));
        QCOMPARE(Child<QWidget>(window, "widget")->accessibleName(), QString("Background/Foreground"));
        // With the format set to rich text the <sub> markup is drawn as a subscript rather than
        // shown as typed.
        QCOMPARE(Child<QLabel>(window, "labelDeltakCD")->textFormat(), Qt::RichText);
        QVERIFY(Child<QLabel>(window, "labelDeltakCD")->text().contains("Delta K<sub>O</sub>)"));
        QVERIFY(Child<QLabel>(window, "labelDeltakRG")->text().contains("Delta K<sub>RG</sub>)"));
        QCOMPARE(Child<QListWidget>(window, "listWidgetLog")->count(), 0);
    }

    // One table for both kinds of box: integer boxes keep their whole numbers in the double
    // columns, and spinBoxes converts them back. The starting values matter elsewhere, because a
    // test that sets a box to its starting value gets no signal from it.
    void spinBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals"); // -1: an integer spin box
        QTest::addColumn<double>("value");
        QTest::newRow("xy") << "SpinBoxxyspacelabel" << 0.0 << 5.0 << 0.1 << 2 << 0.0;
        QTest::newRow("z") << "SpinBoxzspacing" << 0.0 << 10.0 << 0.1 << 2 << 0.0;
        QTest::newRow("deltakCD") << "deltakCDSpinBox" << -2.0 << 2.0 << 0.1 << 2 << 0.5;
        QTest::newRow("iterCD") << "iterCDSpinBox" << 0.0 << 1000.0 << 1.0 << -1 << 500.0;
        QTest::newRow("markerK") << "objectmarkerscaleSpinBox" << -2.0 << 2.0 << 0.1 << 2 << 0.5;
        QTest::newRow("erosion") << "itermarkerSpinBox" << 1.0 << 10.0 << 1.0 << -1 << 3.0;
        QTest::newRow("markerVolume") << "markervolumeFilterSpinBox" << 0.0 << 200.0 << 0.5 << 1 << 1.0;
        QTest::newRow("deltakRG") << "levelsetsRGSpinBox" << -1.0 << 1.0 << 0.1 << 2 << 0.2;
        QTest::newRow("iterRG") << "iterRGSpinBox" << 0.0 << 500.0 << 1.0 << -1 << 50.0;
        QTest::newRow("cellVolume") << "volumeFilterSpinBox" << 0.0 << 200.0 << 1.0 << 1 << 0.0;
        // This box has two decimals while volumeFilterSpinBox above has one;
        // standardMinimumVolumeRoundsInExpertBox depends on that difference.
        QTest::newRow("standard volume") << "doubleSpinBoxDetectedObjects" << 0.0 << 99.99 << 0.5 << 2 << 0.0;
    }
    void spinBoxes()
    {
        QFETCH(QString, name);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(int, decimals);
        QFETCH(double, value);
        Caryndel window;
        // Searching by class also tests the kind of box: findChild for QSpinBox gives null if the
        // form holds a QDoubleSpinBox of that name, and the other way round.
        if (decimals < 0) {
            auto* box = window.findChild<QSpinBox*>(name);
            QVERIFY(box != nullptr);
            QCOMPARE(box->minimum(), int(minimum));
            QCOMPARE(box->maximum(), int(maximum));
            QCOMPARE(box->singleStep(), int(step));
            QCOMPARE(box->value(), int(value));
        } else {
            auto* box = window.findChild<QDoubleSpinBox*>(name);
            QVERIFY(box != nullptr);
            QCOMPARE(box->minimum(), minimum);
            QCOMPARE(box->maximum(), maximum);
            QCOMPARE(box->singleStep(), step);
            QCOMPARE(box->decimals(), decimals);
            QCOMPARE(box->value(), value);
        }
    }

    // The three standard-mode ranges fit the factors checked in standardMode: 0 to 100 times 0.02
    // gives 0 to 2, and -100 to 100 times 0.01 gives -1 to 1. Widening a range here would push the
    // result past the limit of the expert box that receives it.
    void sliders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("tickInterval");
        QTest::addColumn<int>("tickPosition");
        QTest::newRow("slice") << "SliceverticalSlider" << 0 << 70 << 1 << int(QSlider::TicksRight);
        QTest::newRow("objects") << "verticalSliderNObjects" << 0 << 100 << 10 << int(QSlider::TicksLeft);
        QTest::newRow("size") << "verticalSliderObjectSize" << -100 << 100 << 10 << int(QSlider::TicksLeft);
        QTest::newRow("seed") << "verticalSliderSeedSize" << 0 << 100 << 10 << int(QSlider::TicksLeft);
    }
    void sliders()
    {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, tickInterval);
        QFETCH(int, tickPosition);
        Caryndel window;
        auto* slider = window.findChild<QSlider*>(name);
        QVERIFY(slider != nullptr);
        QCOMPARE(slider->orientation(), Qt::Vertical);
        QCOMPARE(slider->minimum(), minimum);
        QCOMPARE(slider->maximum(), maximum);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(slider->tickInterval(), tickInterval);
        QCOMPARE(int(slider->tickPosition()), tickPosition);
        if (name == "SliceverticalSlider") {
            // A vertical slider normally has its minimum at the bottom; inverted, value 0 is at
            // the top. The page step of 1 makes a page key or a click in the groove move by one
            // section only.
            QVERIFY(slider->invertedAppearance());
            QCOMPARE(slider->pageStep(), 1);
        }
    }

    // Each expert spin box feeds its parameter; setting the current value
    // again emits nothing.
    void valueSlots()
    {
        Caryndel window;
        // The eight values differ from the starting values in spinBoxes_data, so each box does
        // emit a change, and they fit the boxes' ranges and decimals, so they arrive unrounded.
        Child<QDoubleSpinBox>(window, "deltakCDSpinBox")->setValue(-1.3);
        Child<QSpinBox>(window, "iterCDSpinBox")->setValue(17);
        Child<QDoubleSpinBox>(window, "objectmarkerscaleSpinBox")->setValue(1.1);
        Child<QSpinBox>(window, "itermarkerSpinBox")->setValue(7);
        Child<QDoubleSpinBox>(window, "levelsetsRGSpinBox")->setValue(-0.4);
        Child<QSpinBox>(window, "iterRGSpinBox")->setValue(99);
        Child<QDoubleSpinBox>(window, "volumeFilterSpinBox")->setValue(33.3);
        Child<QDoubleSpinBox>(window, "markervolumeFilterSpinBox")->setValue(4.5);
        const SegmentationParameters& p = window.Parameters();
        QCOMPARE(p.DeltakCD, -1.3);
        QCOMPARE(p.MaxIterCD, 17);
        QCOMPARE(p.MarkerK, 1.1);
        QCOMPARE(p.MaxErosionIter, 7);
        QCOMPARE(p.DeltakRG, -0.4);
        QCOMPARE(p.MaxIterRG, 99);
        QCOMPARE(p.CellVolume, 33.3);
        QCOMPARE(p.MarkerVolume, 4.5);
        // Out-of-range input is clamped by the spin box before it reaches the parameter.
        Child<QSpinBox>(window, "itermarkerSpinBox")->setValue(50);
        // 50 becomes 10, the maximum that spinBoxes_data lists for this box.
        QCOMPARE(window.Parameters().MaxErosionIter, 10);
    }

    // Each row names a slider, the label that echoes it, and the expert box it drives. Objects 35
    // gives 35 * 0.02 = 0.7, size 37 gives 37 * 0.01 = 0.37, and seed 25 gives 1.0 - 25 * 0.02 =
    // 0.5. The seed scale runs backwards: a larger slider value gives a smaller result, down to
    // -1.0 at 100.
    void standardMode_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("spinBox");
        QTest::addColumn<double>("expected");
        QTest::newRow("objects 35") << "verticalSliderNObjects" << 35 << "labelNObjectsValue"
                                    << "deltakCDSpinBox" << 0.7;
        QTest::newRow("objects 100") << "verticalSliderNObjects" << 100 << "labelNObjectsValue"
                                     << "deltakCDSpinBox" << 2.0;
        QTest::newRow("size -100") << "verticalSliderObjectSize" << -100 << "labelNObjectSize"
                                   << "levelsetsRGSpinBox" << -1.0;
        QTest::newRow("size 37") << "verticalSliderObjectSize" << 37 << "labelNObjectSize"
                                 << "levelsetsRGSpinBox" << 0.37;
        QTest::newRow("seed 100") << "verticalSliderSeedSize" << 100 << "labelSeedSize"
                                  << "objectmarkerscaleSpinBox" << -1.0;
        QTest::newRow("seed 25") << "verticalSliderSeedSize" << 25 << "labelSeedSize"
                                 << "objectmarkerscaleSpinBox" << 0.5;
    }
    void standardMode()
    {
        QFETCH(QString, slider);
        QFETCH(int, value);
        QFETCH(QString, label);
        QFETCH(QString, spinBox);
        QFETCH(double, expected);
        Caryndel window;
        window.findChild<QSlider*>(slider)->setValue(value);
        QCOMPARE(window.findChild<QLabel*>(label)->text(), QString::number(value));
        // Moving the slider writes the converted value into the expert box as well, so the two
        // modes don't disagree after a slider has moved.
        QCOMPARE(window.findChild<QDoubleSpinBox*>(spinBox)->value(), expected);
        const SegmentationParameters& p = window.Parameters();
        // The name of the driven box decides which parameter and which standard-mode value belong
        // to the row. A row with a new box needs a branch of its own, or it would be checked as
        // MarkerK.
        if (spinBox == "deltakCDSpinBox") {
            QCOMPARE(p.DeltakCD, expected);
            QCOMPARE(window.StandardDeltakCD(), value * 0.02);
        } else if (spinBox == "levelsetsRGSpinBox") {
            QCOMPARE(p.DeltakRG, expected);
            QCOMPARE(window.StandardDeltakRG(), value * 0.01);
        } else {
            QCOMPARE(p.MarkerK, expected);
            QCOMPARE(window.StandardMarkerK(), 1.0 - value * 0.02);
        }
    }

    void standardMinimumVolumeRoundsInExpertBox()
    {
        Caryndel window;
        // The standard value keeps both decimals, 12.34. The expert box it is passed to holds one
        // decimal and rounds to 12.3, and the parameter ends up with the rounded number.
        Child<QDoubleSpinBox>(window, "doubleSpinBoxDetectedObjects")->setValue(12.34);
        QCOMPARE(window.StandardCellVolume(), 12.34);
        QCOMPARE(Child<QDoubleSpinBox>(window, "volumeFilterSpinBox")->value(), 12.3);
        QCOMPARE(window.Parameters().CellVolume, 12.3);
    }

    // Walks one window through three stages: before a stack is open, after opening one and running
    // the Tools command, and after opening again. A small stack is enough, and two channels let
    // both sets of channel controls come on.
    void enablingOverUse()
    {
        QTemporaryDir dir;
        synth::SynthOptions options;
        options.Width = 24;
        options.Height = 20;
        options.Depth = 4;
        options.Channels = 2;
        const QString path = WriteSynth(dir, "two", options);

        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = path;
        // After this the open action takes its file from dialogs.Path instead of waiting for a
        // person, and the errors it reports are gathered in dialogs.Errors. Tests may change Path
        // later, before the next use.
        dialogs.Install(window);

        // The order of the names fixes the place of each digit in the expected strings below. A
        // name inserted here needs a digit at the same place in each of them.
        const QStringList names{"actionOpenICSFile",
                                "actionExit",
                                "actionHelp",
                                "actionAbout",
                                "actionSaveAll3DObjectscsv",
                                "actionSaveAllLabeled3DCellNucleiIcs",
                                "actionSaveROIContourscont",
                                "actionSaveMIPContourscont",
                                "action3DCellNucleiSegmentation",
                                "actionVisualization_Tool",
                                "actionVolumeRendering",
                                "actionIsoSurfaceSegmentedCellNuclei",
                                "actionMIPContours",
                                "radioButtonCh1",
                                "radioButtonCh2",
                                "ChannelpushButton1",
                                "ChannelpushButton2",
                                "tabWidgetSegmentationTool",
                                "SegmentationparameterstabWidget",
                                "SegmentationpushButton",
                                "pushButtonStandardModeSegmentation",
                                "SliceverticalSlider",
                                "standardSeedMethodComboBox"};
        // One digit per name, so a failing comparison shows at which control the state differs.
        auto state = [&] {
            QString s;
            for (const QString& n : names)
                s += Enabled(window, n) ? '1' : '0';
            return s;
        };
        // The enabled states line up under their names.
        // clang-format off
        //                               open exit help about 4 saves  tools vt vr iso mip r1 r2 b1 b2 tool tabs ok std slider seeds
        QCOMPARE(state(), QString("1111" "0000" "0" "0" "0" "0" "0" "00" "00" "0" "0" "0" "0" "1" "0"));
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // Checked before the state, so a stack that can't be read is reported with its own message
        // rather than as a wrong row of digits.
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));
        // The parameters and both runs are usable as soon as a stack is open.
        QCOMPARE(state(), QString("1111" "0000" "1" "1" "1" "0" "1" "11" "11" "1" "1" "1" "1" "1" "1"));
        // Key shortcuts reach their action only in a window that is shown, hence the wait before
        // the key click.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier); // the Tools command's shortcut
        // The Tools command changes none of these states. The saves and the iso-surface view stay
        // off, since opening a stack and choosing the command still leave no segmentation to save
        // or show.
        QCOMPARE(state(), QString("1111" "0000" "1" "1" "1" "0" "1" "11" "11" "1" "1" "1" "1" "1" "1"));
        auto* log = Child<QListWidget>(window, "listWidgetLog");
        // The new last line of the log proves that the shortcut ran the command; the unchanged
        // states alone couldn't show it.
        QCOMPARE(log->item(log->count() - 1)->text(), QString("<1> Single Image stack Segmentation"));
        // A new open keeps them usable.
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QCOMPARE(state(), QString("1111" "0000" "1" "1" "1" "0" "1" "11" "11" "1" "1" "1" "1" "1" "1"));
        // clang-format on
    }

    // Standard mode offers the seed method too: Erosion on a first start,
    // then whatever was chosen last, in the next window as after a restart.
    // An unknown stored value falls back to Erosion.
    void standardSeedChoiceIsRemembered()
    {
        // Starts from an empty memory so that the first window stands for a first start, and the
        // same call at the end keeps a remembered choice out of the tests that follow.
        ForgetRememberedChoices();
        // Makes sure that the settings lie in the temporary directory before anything is stored,
        // so that the test doesn't write into the settings of the person running it.
        QVERIFY(SettingsFile().startsWith(kTemporarySettings.Dir.path()));
        // Builds a new window at each call, which stands for a restart. A lambda returning QString
        // can't use QVERIFY, so faults come back as "none" or "misplaced" and appear as the actual
        // value in the failing QCOMPARE.
        const auto standardChoice = [] {
            Caryndel window;
            auto* method = Child<QComboBox>(window, "standardSeedMethodComboBox");
            if (method == nullptr)
                return QString("none");
            QWidget* page = Child<QWidget>(window, "tabStandardMode");
            // Beside the OK button, the specified sliders at their defaults.
            if (method->parentWidget() != page || method->count() != 2 || method->itemText(1) != "Shape" ||
                Child<QSlider>(window, "verticalSliderSeedSize")->value() != 0)
                return QString("misplaced");
            return method->currentText();
        };
        QCOMPARE(standardChoice(), QString("Erosion"));
        {
            // The scope destroys this window before standardChoice builds the next one, so the
            // choice can pass between them only through what was stored.
            Caryndel window;
            Child<QComboBox>(window, "standardSeedMethodComboBox")->setCurrentText("Shape");
            // The expert mode keeps its own choice.
            QCOMPARE(Child<QComboBox>(window, "seedMethodComboBox")->currentText(), QString("Erosion"));
        }
        QCOMPARE(standardChoice(), QString("Shape"));
        QVERIFY(QFileInfo::exists(SettingsFile()));
        {
            Caryndel window;
            // Going back to Erosion after Shape shows that a later choice replaces the stored one;
            // the first-start check alone would only have shown the default.
            Child<QComboBox>(window, "standardSeedMethodComboBox")->setCurrentText("Erosion");
        }
        QCOMPARE(standardChoice(), QString("Erosion"));
        // Writes behind the window's back into the same settings. The temporary QSettings object
        // is destroyed at the end of the statement, which writes the value out before the next
        // window reads it.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Caryndel", "Caryndel")
            .setValue("StandardMode/Seeds", "watershed");
        QCOMPARE(standardChoice(), QString("Erosion"));
        ForgetRememberedChoices();
    }

    // Ctrl+A in the log pane selects its lines (and Ctrl+C copies them)
    // instead of choosing the Tools command, whose shortcut it is elsewhere.
    void selectAllInTheLog()
    {
        QTemporaryDir dir;
        synth::SynthOptions options;
        options.Width = 24;
        options.Height = 20;
        options.Depth = 4;
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        // The path goes straight to the loader, so dialogs needs no Path here.
        QVERIFY(window.LoadIcsStack(WriteSynth(dir, "one", options)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* log = Child<QListWidget>(window, "listWidgetLog");
        // Loading the stack leaves two lines in the log. Both the selection and the copied text
        // below are counted against them.
        QCOMPARE(log->count(), 2);
        // Focus decides who gets Ctrl+A: the list while it has the focus, the Tools command
        // otherwise.
        log->setFocus();
        QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(log->count(), 2); // no "<1> Single Image stack Segmentation"
        QCOMPARE(log->selectedItems().size(), 2);
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        // The copied text is the lines in list order, joined by a line feed with none at the end.
        QCOMPARE(QGuiApplication::clipboard()->text(), log->item(0)->text() + "\n" + log->item(1)->text());
        // Moves the focus out of the log, so that the same keys now reach the Tools command and
        // add its line.
        Child<QSlider>(window, "SliceverticalSlider")->setFocus();
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(log->item(log->count() - 1)->text(), QString("<1> Single Image stack Segmentation"));
    }

    // Covers the other way into the parameters. Usually each change of a widget arrives through
    // its slot; the Tools command reads the widgets as they stand, so it also picks up values
    // whose signal was never delivered.
    void toolsCommandCopiesWidgets()
    {
        Caryndel window;
        // Widgets set while the slots are blocked: only the Tools command can
        // bring these values into the parameters.
        for (QObject* o : window.findChildren<QWidget*>())
            o->blockSignals(true);
        Child<QDoubleSpinBox>(window, "deltakCDSpinBox")->setValue(1.5);
        Child<QSpinBox>(window, "iterCDSpinBox")->setValue(12);
        Child<QDoubleSpinBox>(window, "objectmarkerscaleSpinBox")->setValue(-0.5);
        Child<QSpinBox>(window, "itermarkerSpinBox")->setValue(5);
        Child<QDoubleSpinBox>(window, "levelsetsRGSpinBox")->setValue(0.9);
        Child<QSpinBox>(window, "iterRGSpinBox")->setValue(7);
        Child<QDoubleSpinBox>(window, "volumeFilterSpinBox")->setValue(8.5);
        Child<QDoubleSpinBox>(window, "markervolumeFilterSpinBox")->setValue(2.5);
        Child<QDoubleSpinBox>(window, "doubleSpinBoxDetectedObjects")->setValue(3.25);
        // With signals blocked the sliders don't reach the expert boxes either. Otherwise 10 here
        // would set deltakCDSpinBox to 0.2 and replace the 1.5 from above.
        Child<QSlider>(window, "verticalSliderNObjects")->setValue(10);
        Child<QSlider>(window, "verticalSliderObjectSize")->setValue(-20);
        Child<QSlider>(window, "verticalSliderSeedSize")->setValue(40);
        for (QObject* o : window.findChildren<QWidget*>())
            o->blockSignals(false);
        // The box already holds 12 while the parameter is still at its default of 500, which
        // proves that the blocking worked and that what follows is the command's doing.
        QCOMPARE(window.Parameters().MaxIterCD, 500);
        // Calls the slot by name, because the action is disabled until a stack is open and
        // triggering a disabled action does nothing. The call returns false if no such slot
        // exists, so a renamed slot fails here.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_action3DCellNucleiSegmentation_triggered"));
        const SegmentationParameters& p = window.Parameters();
        QCOMPARE(p.DeltakCD, 1.5);
        QCOMPARE(p.MaxIterCD, 12);
        QCOMPARE(p.MarkerK, -0.5);
        QCOMPARE(p.MaxErosionIter, 5);
        QCOMPARE(p.DeltakRG, 0.9);
        QCOMPARE(p.MaxIterRG, 7);
        QCOMPARE(p.CellVolume, 8.5);
        QCOMPARE(p.MarkerVolume, 2.5);
        QCOMPARE(window.StandardCellVolume(), 3.25);
        // The standard values are worked out from the sliders: 10 * 0.02 = 0.2, -20 * 0.01 = -0.2
        // and 1.0 - 40 * 0.02 = 0.2. The expert parameters above keep the numbers of their own
        // boxes.
        QCOMPARE(window.StandardDeltakCD(), 0.2);
        QCOMPARE(window.StandardDeltakRG(), -0.2);
        QCOMPARE(window.StandardMarkerK(), 1.0 - 40 * 0.02);
    }

    // The seed settings on the Seed Detection tab, each beside its label,
    // start from the parameters' defaults; the diameter box is off until
    // Shape is chosen.
    void seedWidgetsStartAtTheDefaults()
    {
        Caryndel window;
        auto* tabs = Child<QTabWidget>(window, "SegmentationparameterstabWidget");
        auto* method = Child<QComboBox>(window, "seedMethodComboBox");
        auto* diameter = Child<QDoubleSpinBox>(window, "nucleusDiameterDoubleSpinBox");
        QVERIFY(method != nullptr && diameter != nullptr);
        QWidget* page = tabs->widget(1);
        QCOMPARE(tabs->tabText(1), QString("Seed Detection"));
        const std::pair<const char*, QWidget*> rows[] = {{"Seed method:", method},
                                                         {"Nucleus diameter (um):", diameter}};
        for (const auto& [text, widget] : rows) {
            QCOMPARE(widget->parentWidget(), page);
            bool labelled = false;
            // A label belongs to a field when it has the expected text and stands in the same grid
            // row, so moving either one to another row fails.
            for (QLabel* label : page->findChildren<QLabel*>())
                labelled = labelled || (label->text() == text && GridRow(label) == GridRow(widget));
            QVERIFY2(labelled, text);
        }
        // The diameter comes directly below the method it depends on, with no row between them.
        QCOMPARE(GridRow(diameter), GridRow(method) + 1);

        QStringList items;
        for (int i = 0; i < method->count(); ++i)
            items << method->itemText(i);
        QCOMPARE(items, (QStringList{"Erosion", "Shape"}));
        // A spin box shows its special text only at its minimum, so the minimum has to stay 0 for
        // 0 to read as "Auto".
        QCOMPARE(diameter->minimum(), 0.0); // "Auto"
        QCOMPARE(diameter->specialValueText(), QString("Auto"));
        QCOMPARE(diameter->maximum(), 100.0);
        QCOMPARE(diameter->singleStep(), 0.5);
        QCOMPARE(diameter->decimals(), 1);

        // Freshly built parameters are the yardstick, so a changed default doesn't need a change
        // here as long as the window follows it.
        const SegmentationParameters defaults;
        QCOMPARE(method->currentText(), QString(defaults.Seeds == SeedMethod::Shape ? "Shape" : "Erosion"));
        QCOMPARE(diameter->value(), defaults.NucleusDiameter);
        QVERIFY(window.Parameters().Seeds == defaults.Seeds);
        QCOMPARE(window.Parameters().NucleusDiameter, defaults.NucleusDiameter);
        // Asks only about the widgets between the box and its page. The tabs around the page are
        // still off without a stack, so isEnabled would say false for either method.
        QCOMPARE(diameter->isEnabledTo(page), defaults.Seeds == SeedMethod::Shape);
    }

    // The method box sets the parameter and switches the diameter box; the
    // diameter feeds its parameter within its range and is kept while
    // erosion is chosen.
    void seedMethodSwitchesTheDiameter()
    {
        Caryndel window;
        // Running the command switches the parameter tabs on without a stack. Only then does
        // isEnabled, which also looks at the ancestors, tell something about the diameter box
        // itself.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_action3DCellNucleiSegmentation_triggered")); // tabs on
        auto* method = Child<QComboBox>(window, "seedMethodComboBox");
        auto* diameter = Child<QDoubleSpinBox>(window, "nucleusDiameterDoubleSpinBox");
        QVERIFY(method != nullptr && diameter != nullptr);
        method->setCurrentText("Erosion");
        QVERIFY(!diameter->isEnabled());

        method->setCurrentText("Shape");
        QVERIFY(window.Parameters().Seeds == SeedMethod::Shape);
        QVERIFY(diameter->isEnabled());
        QCOMPARE(window.Parameters().NucleusDiameter, 10.0); // set by a program: the diameter stays
        // Below 1 um lies "Auto": values between go the way they went.
        const QList<QPair<double, double>> typed{{12.5, 12.5}, {1.0, 1.0},     {0.5, 0.0}, {0.5, 1.0},
                                                 {0.2, 0.0},   {250.0, 100.0}, {7.26, 7.3}};
        // The order of the pairs counts, since a value between 0 and 1 is settled by the one
        // before it. From 1.0 a 0.5 goes down to 0, from 0 the same 0.5 goes up to 1.0, and 0.2
        // then goes down to 0 again. 250 stops at the maximum of 100, and 7.26 is rounded to one
        // decimal, 7.3.
        for (const auto& [value, kept] : typed) {
            diameter->setValue(value);
            QCOMPARE(window.Parameters().NucleusDiameter, kept);
        }
        diameter->setValue(1.0);
        // One step down from 1.0 would be 0.5, which lies in the gap and lands on "Auto"; one step
        // up from there skips the gap the other way and gives 1.0.
        diameter->stepDown();
        QCOMPARE(diameter->text(), QString("Auto"));
        QCOMPARE(window.Parameters().NucleusDiameter, AutoNucleusDiameter);
        diameter->stepUp();
        QCOMPARE(window.Parameters().NucleusDiameter, 1.0);
        // Any value other than "Auto" will do, so that the switch to Erosion below can be seen to
        // keep it.
        diameter->setValue(7.3);

        method->setCurrentText("Erosion");
        QVERIFY(window.Parameters().Seeds == SeedMethod::Erosion);
        QVERIFY(!diameter->isEnabled());
        QCOMPARE(window.Parameters().NucleusDiameter, 7.3);

        // Choosing Shape by hand preselects "Auto".
        method->setCurrentIndex(1);
        // QComboBox emits activated only when a person picks an entry, so the test emits it
        // itself. It is this signal that replaces the 7.3 by "Auto"; the change by setCurrentText
        // further up left the diameter alone.
        emit method->activated(1);
        QCOMPARE(diameter->text(), QString("Auto"));
        QCOMPARE(window.Parameters().NucleusDiameter, AutoNucleusDiameter);
    }

    // "Load Parameters..." beside the expert mode's OK sets what a parameter
    // file or run record names, keeps the rest, says what a field could not
    // take, and refuses a broken file naming it.
    void loadParametersFromAFile()
    {
        QTemporaryDir dir;
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        auto* button = Child<QPushButton>(window, "loadParametersPushButton");
        QVERIFY(button != nullptr);
        // Asked relative to the window, this is false as long as anything between the button and
        // the window is off, so it doesn't depend on the window being shown.
        QVERIFY(!button->isEnabledTo(&window));
        QVERIFY(QMetaObject::invokeMethod(&window, "on_action3DCellNucleiSegmentation_triggered"));
        QVERIFY(button->isEnabledTo(&window));
        QCOMPARE(button->parentWidget(), Child<QPushButton>(window, "SegmentationpushButton")->parentWidget());
        auto* method = Child<QComboBox>(window, "seedMethodComboBox");
        auto* diameter = Child<QDoubleSpinBox>(window, "nucleusDiameterDoubleSpinBox");
        auto* shift = Child<QDoubleSpinBox>(window, "levelsetsRGSpinBox");
        auto* iterations = Child<QSpinBox>(window, "iterCDSpinBox");
        auto* log = Child<QListWidget>(window, "listWidgetLog");
        // A value that is neither the default of 500 nor named in the preset, so finding it
        // afterwards shows that loading leaves other parameters alone.
        iterations->setValue(123);

        // The directory comes from a macro set by the build, so the test reads the preset file
        // itself. Editing that preset means changing the numbers and the log line below.
        dialogs.Path = QString(CARYNDEL_PRESETS_DIR) + "/dense-embryo.json";
        button->click();
        QCOMPARE(method->currentText(), QString("Shape"));
        QCOMPARE(diameter->value(), 12.0);
        QCOMPARE(shift->value(), 0.1);
        const SegmentationParameters& p = window.Parameters();
        QVERIFY(p.Seeds == SeedMethod::Shape);
        QCOMPARE(p.NucleusDiameter, 12.0);
        QCOMPARE(p.DeltakRG, 0.1);
        QCOMPARE(p.MaxIterCD, 123); // not in the file: kept
        QVERIFY(dialogs.Errors.isEmpty());
        // The log line names the file and only the parameters taken from it, with their values.
        QCOMPARE(log->item(log->count() - 1)->text(),
                 "Parameters from " + dialogs.Path + ": Seeds shape, NucleusDiameter 12, DeltakRG 0.1");

        const QString record = dir.filePath("L_run.json");
        // Opening for writing empties the file, so the same record can be rewritten for each case.
        // The file is closed when f goes out of scope, before the button reads it.
        const auto write = [](const QString& path, const char* text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // Covers both ways of writing a parameter: an object with value and origin, as for
        // DeltakRG, and a bare value, as for Seeds. 0.125 has one decimal more than its box can
        // hold.
        write(record, R"({"program": {"name": "caryndel-segment"}, "parameters": {
                          "DeltakRG": {"value": 0.125, "origin": "option"}, "Seeds": "erosion",
                          "ZSpacing": {"value": 3.5, "origin": "option"}}})");
        dialogs.Path = record;
        button->click();
        QVERIFY(window.Parameters().Seeds == SeedMethod::Erosion);
        // The record doesn't name a diameter, so the 12 from the preset stays, even though the
        // method is now Erosion.
        QCOMPARE(window.Parameters().NucleusDiameter, 12.0);
        // Compares with the field instead of a fixed number, since 0.125 lies halfway between two
        // values the box can show. What matters is that the parameter and the field agree.
        QCOMPARE(window.Parameters().DeltakRG, shift->value());
        QStringList last;
        // Gathers the last three lines, oldest first, so the notes checked below must be the final
        // two that this load wrote.
        for (int i = log->count() - 3; i < log->count(); ++i)
            last << log->item(i)->text();
        QCOMPARE(last[1], QString("Not taken exactly (the field's range or decimals): DeltakRG 0.125 (set to %1)")
                              .arg(shift->value()));
        QCOMPARE(last[2], QString("The voxel size in the file is not used: the stack's decides it"));

        write(record, R"({"parameters": {"MarkerVol": 1}})");
        // Taken just before the click, so that the refused file can be shown to add exactly one
        // line.
        const int lines = log->count();
        button->click();
        QCOMPARE(dialogs.Errors.size(), 1);
        // The message leads from the file to the key inside it, parameters.MarkerVol, and then
        // gives the reason, so the entry can be found in a long record.
        QVERIFY2(dialogs.Errors[0].contains(record + ": parameters.MarkerVol: unknown parameter"),
                 qPrintable(dialogs.Errors[0]));
        QCOMPARE(log->count(), lines + 1);
        QVERIFY(window.Parameters().Seeds == SeedMethod::Erosion); // unchanged

        dialogs.Path.clear(); // cancelled: nothing happens
        button->click();
        QCOMPARE(log->count(), lines + 1);
        QCOMPARE(dialogs.Errors.size(), 1);
    }

    void toolsCommandCopiesSeedWidgets()
    {
        Caryndel window;
        auto* method = Child<QComboBox>(window, "seedMethodComboBox");
        auto* diameter = Child<QDoubleSpinBox>(window, "nucleusDiameterDoubleSpinBox");
        QVERIFY(method != nullptr && diameter != nullptr);
        // Set with the slots blocked: only the Tools command brings them in.
        method->blockSignals(true);
        // The diameter box is blocked like the method box above, so neither change reaches its
        // slot.
        diameter->blockSignals(true);
        method->setCurrentText("Shape");
        diameter->setValue(9.5);
        method->blockSignals(false);
        diameter->blockSignals(false);
        QVERIFY(window.Parameters().Seeds == SeedMethod::Erosion);
        // The method already reads Shape, but its blocked signal never switched the diameter box
        // on. The check is relative to the parent, because the tabs around it are still off too.
        QVERIFY(!diameter->isEnabledTo(diameter->parentWidget()));
        QVERIFY(QMetaObject::invokeMethod(&window, "on_action3DCellNucleiSegmentation_triggered"));
        QVERIFY(window.Parameters().Seeds == SeedMethod::Shape);
        QCOMPARE(window.Parameters().NucleusDiameter, 9.5);
        // Here the full check is right: the command has switched on both the tabs and the box.
        QVERIFY(diameter->isEnabled());
    }

    // At the default window size the Seed Detection tab shows every row
    // uncut and asks for no more width than the other parameter tabs, so
    // the tab bar has no less room than before.
    void seedTabFitsTheToolbar()
    {
        Caryndel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = Child<QTabWidget>(window, "SegmentationparameterstabWidget");
        tabs->setCurrentIndex(1);
        QWidget* page = tabs->currentWidget();
        // Makes the layout settle now, so the sizes compared below are the final ones and not
        // those from before the page was shown.
        page->layout()->activate();
        const QSize needed = page->minimumSizeHint();
        QVERIFY2(needed.width() <= page->width() && needed.height() <= page->height(),
                 qPrintable(QString("needs %1x%2, has %3x%4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(page->width())
                                .arg(page->height())));
        // The tab widget has to be as wide as its widest page asks for, so the page may need no
        // more than the others or it would press on the tool's fixed width.
        int widestOther = 0;
        for (int i = 0; i < tabs->count(); ++i)
            if (i != 1)
                widestOther = std::max(widestOther, tabs->widget(i)->minimumSizeHint().width());
        QVERIFY2(needed.width() <= widestOther, qPrintable(QString("%1 > %2").arg(needed.width()).arg(widestOther)));
        // Only direct children are measured; the inner parts of spin boxes and combo boxes are
        // placed by their owners in coordinates of their own.
        for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QString name = w->objectName();
            QVERIFY2(page->rect().contains(w->geometry()), qPrintable(name));
            QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(name));
            // The height a wrapping label needs depends on the width it got, so it is asked for
            // that width; its minimum size hint wouldn't tell whether the last line is cut.
            if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->wordWrap())
                QVERIFY2(w->height() >= label->heightForWidth(w->width()), qPrintable(name));
            else
                QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(name));
        }
    }

    // At the default window size the parameter tabs show every title
    // without scroll arrows, and in standard mode each slider keeps its
    // height clear of its value box, so the handle at 0 stays visible.
    void toolFitsAtDefaultSize()
    {
        Caryndel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tool = Child<QTabWidget>(window, "tabWidgetSegmentationTool");
        // The tool has a fixed size, so its contents must fit into 370 x 345 and can't make it
        // grow.
        QCOMPARE(tool->size(), QSize(370, 345));

        auto* tabs = Child<QTabWidget>(window, "SegmentationparameterstabWidget");
        QTabBar* bar = tabs->tabBar();
        // A tab must lie fully inside the bar and be wider than its title in the bar's font, which
        // rules out both scrolled-off and shortened titles.
        for (int i = 0; i < bar->count(); ++i)
            QVERIFY2(bar->rect().contains(bar->tabRect(i)) &&
                         bar->tabRect(i).width() > bar->fontMetrics().horizontalAdvance(bar->tabText(i)),
                     qPrintable(bar->tabText(i)));
        // The bar's scroll arrows are child buttons that may exist while hidden, so their
        // visibility is checked and not their presence.
        for (QToolButton* arrow : bar->findChildren<QToolButton*>())
            QVERIFY(!arrow->isVisible());

        // Index 1 is the standard mode page. Its widgets are laid out only once it is shown, so
        // pending events are handled before anything is measured.
        tool->setCurrentIndex(1);
        QApplication::processEvents();
        const std::pair<const char*, const char*> sliders[] = {{"verticalSliderNObjects", "labelNObjectsValue"},
                                                               {"verticalSliderObjectSize", "labelNObjectSize"},
                                                               {"verticalSliderSeedSize", "labelSeedSize"}};
        for (const auto& [sliderName, valueName] : sliders) {
            auto* slider = Child<QSlider>(window, sliderName);
            auto* value = Child<QLabel>(window, valueName);
            QVERIFY(slider->isVisible() && value->isVisible());
            // Both rectangles are brought into the tool's coordinates, since the positions of
            // slider and label count from their own parents and can't be compared directly.
            const QRect sliderRect(slider->mapTo(tool, QPoint(0, 0)), slider->size());
            const QRect valueRect(value->mapTo(tool, QPoint(0, 0)), value->size());
            QVERIFY2(!sliderRect.intersects(valueRect),
                     qPrintable(QString("%1 at y %2 + %3, value box at y %4; page %5 of %6 needed")
                                    .arg(sliderName)
                                    .arg(sliderRect.y())
                                    .arg(sliderRect.height())
                                    .arg(valueRect.y())
                                    .arg(tool->currentWidget()->height())
                                    .arg(tool->currentWidget()->minimumSizeHint().height())));
            QVERIFY2(slider->height() >= slider->minimumHeight(), sliderName);
            QVERIFY2(value->height() >= value->minimumSizeHint().height(), valueName);
            // A slider or label can keep its size and still stick out below the tool, where it
            // would be cut off.
            QVERIFY2(tool->rect().contains(sliderRect) && tool->rect().contains(valueRect), sliderName);
        }
        QWidget* page = tool->currentWidget();
        QVERIFY2(page->minimumSizeHint().height() <= page->height(),
                 qPrintable(QString("needs %1, has %2").arg(page->minimumSizeHint().height()).arg(page->height())));
    }

    // The time-point dialog shows "File Name:" whole beside the file name's
    // label of its given size.
    void timePointDialogShowsItsTexts()
    {
        TimePointSelection dialog;
        dialog.SetFile("embryo.ics", 3);
        // Shown with show rather than exec, so the test keeps control while the dialog is open.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* label = dialog.ui.label;
        QCOMPARE(label->text(), QString("File Name:"));
        // The text needs at least its width in the label's own font; a narrower label would cut it
        // off.
        QVERIFY2(
            label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
            qPrintable(
                QString("%1 < %2").arg(label->width()).arg(label->fontMetrics().horizontalAdvance(label->text()))));
        QCOMPARE(label->height(), 16);
        QCOMPARE(dialog.ui.filenameLabel->size(), QSize(260, 16));
        QVERIFY(!label->geometry().intersects(dialog.ui.filenameLabel->geometry()));
        // An upper limit only: the dialog may turn out smaller, but must not grow to make room for
        // the texts.
        QVERIFY(dialog.width() <= 395 && dialog.height() <= 136);
    }

    // The controls for slices and channels can be used before a stack is open. The calls must go
    // through without an image: nothing is drawn, and the section label stays at its first text
    // although the slider stands at 42.
    void slicerAndChannelsBeforeOpenDrawNothing()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Color = Qt::blue;
        dialogs.Install(window);
        Child<QSlider>(window, "SliceverticalSlider")->setValue(42);
        QVERIFY(QMetaObject::invokeMethod(&window, "ChannelOn1", Q_ARG(bool, true)));
        QVERIFY(QMetaObject::invokeMethod(&window, "ChannelOn2", Q_ARG(bool, true)));
        QVERIFY(QMetaObject::invokeMethod(&window, "ChannelColor1"));
        window.RenderCurrentSlice();
        QVERIFY(Shown(window).isNull());
        QCOMPARE(Child<QLabel>(window, "zslabel")->text(), QString(" 1/70"));
        // Releasing memory must also work while no stack has been loaded.
        QVERIFY(QMetaObject::invokeMethod(&window, "ForceReleaseMemory"));
    }

    void exitClosesTheWindow()
    {
        Caryndel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Goes through the shortcut of the Exit action rather than calling close, so the key and
        // its connection are tested together.
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window.isVisible());
    }

    void aboutBox()
    {
        Caryndel window;
        bool seen = false;
        // Has to be set up before the trigger below, which doesn't return until the box has been
        // closed.
        AnswerNextModal([&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->objectName(), QString("HelpAboutClass"));
            QCOMPARE(modal->windowTitle(), QString("HelpAbout"));
            QCOMPARE(modal->parentWidget(), &window);
            QVERIFY(!modal->windowIcon().isNull());
            auto* picture = Child<QLabel>(*modal, "label_img");
            // This overload returns the pixmap itself instead of a pointer, so it can be tested
            // for null like any other value.
            const QPixmap pixmap = picture->pixmap(Qt::ReturnByValue);
            QVERIFY(!pixmap.isNull());
            QCOMPARE(pixmap.size(), QSize(32, 32));
            // The label has the same 32 x 32 as the picture, so the picture is shown whole and
            // unscaled.
            QCOMPARE(picture->geometry(), QRect(140, 10, 32, 32));
            QCOMPARE(Child<QLabel>(*modal, "label_copy")->geometry(), QRect(30, 80, 251, 171));
            QVERIFY(Child<QLabel>(*modal, "label_copy")->text().contains("Version 1.02"));
            QCOMPARE(Child<QPushButton>(*modal, "okpushButton")->geometry(), QRect(120, 260, 81, 21));
        });
        Child<QAction>(window, "actionAbout")->trigger();
        // The checks sit in a callback, and without this one a box that never opened would pass
        // unnoticed.
        QVERIFY(seen);
        QVERIFY(window.findChild<HelpAbout*>() == nullptr); // destroyed after it closed
    }

    void aboutOkAccepts()
    {
        HelpAbout about;
        // The spy has to be connected before the click, as it counts only signals sent after it
        // was made.
        QSignalSpy accepted(&about, &QDialog::accepted);
        QTest::mouseClick(about.ui.okpushButton, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
    }

    void helpGuide()
    {
        Caryndel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool seen = false;
        // The callback compares the guide with the menus of the running window, so renaming a menu
        // entry without updating the guide fails here.
        AnswerNextModal([&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->objectName(), QString("ToolHelpClass"));
            QCOMPARE(modal->windowTitle(), QString("Stack segmentation help"));
            QCOMPARE(modal->size(), QSize(507, 702));
            auto* browser = Child<QTextBrowser>(*modal, "textBrowser");
            QVERIFY(browser->isReadOnly());
            const QString text = browser->toPlainText();
            QVERIFY(text.contains("Single stack segmentation:"));
            // The guide names the menu entries and shortcuts that exist.
            for (const char* part : {"1. Open image stack (*.ics)", "(Ctrl + O)", "2. Stack segmentation", "(Ctrl + A)",
                                     "3D MLS Method Toolbar", "3. Visualization of segmented cell nuclei", "(Ctrl + I)",
                                     "(Ctrl + M)", "4. Export Results", "5. Exit", "(Ctrl + Q)"})
                QVERIFY2(text.contains(QString::fromUtf8(part)), part);
            // Both kinds of input, and only menu entries that exist, by their texts.
            for (const char* part : {"*.ics", "TIFF", "OME-TIFF", "*.tif"})
                QVERIFY2(text.contains(QString::fromUtf8(part)), part);
            // Menu paths are the guide's italic runs, "Menu -> Entry" with an arrow.
            int named = 0;
            // Walks the text by blocks and, within each, by fragments. A fragment is a run of one
            // character format, so a menu path set wholly in italics arrives in one piece.
            for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextFragment fragment = it.fragment();
                    if (!fragment.charFormat().fontItalic())
                        continue;
                    // A path like "File" and "Exit" around an arrow splits into exactly two parts.
                    // Italics used for anything else in the guide would fail the size check, so
                    // they are reserved for menu paths.
                    const QStringList path = fragment.text().split(QString::fromUtf8(" \u2192 "));
                    QVERIFY2(path.size() == 2, qPrintable(fragment.text()));
                    QMenu* menu = nullptr;
                    for (QMenu* m : window.findChildren<QMenu*>())
                        if (m->title() == path[0])
                            menu = m;
                    bool exists = false;
                    // An unknown menu gives an empty list and so counts as a missing entry. Both
                    // texts are trimmed because some entries, such as the *.ics save, end in a
                    // blank.
                    for (const QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>{})
                        exists = exists || action->text().trimmed() == path[1].trimmed();
                    QVERIFY2(exists, qPrintable(fragment.text()));
                    ++named;
                }
            // Without a lower limit a guide that had lost its italics would pass, since the loop
            // would find nothing to check.
            QVERIFY(named >= 12);
        });
        // F1 opens the guide and the call comes back only after the callback has closed it, so
        // seen is already set on the next line.
        QTest::keyClick(&window, Qt::Key_F1);
        QVERIFY(seen);
        QVERIFY(window.findChild<ToolHelp*>() == nullptr);
    }
};

// Supplies main, which creates the application object that widgets need before the first window is
// built, and then runs the slots. Because the class is declared in a source file, its moc output
// has to be included after it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
