// The view dialogs' frames and widgets, and everything they do without
// OpenGL: the MIP picture, the slider labels, the message when a 3D view
// cannot be shown, the builds off the window's thread.
#include "ViewFixtures.h"

#include "caryndel/views/BackgroundBuild.h"
#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"
#include "caryndel/views/MIPContoursDialog.h"
#include "caryndel/views/MipOutlines.h"
#include "caryndel/views/VisualizationTool.h"
#include "caryndel/views/VolumeRendering.h"

#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QVTKOpenGLNativeWidget.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <stdexcept>

namespace caryndel {
namespace {

using test::MakeBoxStack;
using test::ViewStack;

cv::Mat Mip(const SliceStack& slices)
{
    // Copying a cv::Mat shares its pixels, so without the clone the maximum would be written into
    // the first slice of the stack. The stack must hold at least one slice.
    cv::Mat mip = slices.front().clone();
    for (const cv::Mat& s : slices)
        cv::max(mip, s, mip);
    return mip;
}

void ExpectFrame(QDialog& dialog, const char* objectName, const char* title, QSize size)
{
    EXPECT_EQ(dialog.objectName(), objectName);
    EXPECT_EQ(dialog.windowTitle(), title);
    EXPECT_EQ(dialog.size(), size);
    auto* grid = dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 6);
    EXPECT_EQ(grid->contentsMargins(), QMargins(11, 11, 11, 11));
}

TEST(ViewDialogs, FramesOfTheEmptyDialogsHoldNoVtkWidget)
{
    VolumeRendering volume;
    ExpectFrame(volume, "VolumeRenderingClass", "Volume Rendering", QSize(560, 547));
    EXPECT_FALSE(volume.isModal());
    EXPECT_TRUE(volume.isSizeGripEnabled());
    IsosurfacerenderingofLabeledCellNuclei iso;
    ExpectFrame(iso, "IsosurfacerenderingofLabeledCellNucleiClass", "Iso-Surface Labeling of labelled Cell Nuclei",
                QSize(552, 550));
    EXPECT_FALSE(iso.isModal());
    MIPContoursDialog mip;
    ExpectFrame(mip, "MIPContoursDialogClass", "MIP Cell Nuclei Contours", QSize(865, 811));
    EXPECT_TRUE(mip.isModal());
    EXPECT_EQ(mip.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(mip.ImageLabel()->objectName(), "imagelabel");
    EXPECT_EQ(mip.ImageLabel()->text(), "TextLabel");
    VisualizationTool tool;
    EXPECT_EQ(tool.objectName(), "VisualizationToolClass");
    EXPECT_EQ(tool.windowTitle(), "VisualizationTool");
    EXPECT_EQ(tool.size(), QSize(729, 534));
    // Opening a stack creates the empty dialogs: no OpenGL may be needed yet.
    for (QDialog* d : std::initializer_list<QDialog*>{&volume, &iso, &mip, &tool})
        EXPECT_TRUE(d->findChildren<QVTKOpenGLNativeWidget*>().isEmpty()) << d->objectName().toStdString();
}

// ---------------------------------------------------------------------------
// MIP contour view

struct MipCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* Name;
    int Channels;
    bool Channel1On, Channel2On;
    // When false, a null volume is passed, as before any segmentation run.
    bool WithResult;
};

class MipDialogTest : public ::testing::TestWithParam<MipCase> { };

TEST_P(MipDialogTest, PictureIsTheColouredProjectionWithWhiteOutlines)
{
    const MipCase& c = GetParam();
    const ViewStack s = MakeBoxStack();
    const cv::Mat mip1 = Mip(s.Channel1), mip2 = Mip(s.Channel2);
    const LabelVolumeRef volume = s.Volume();
    MIPContoursDialog dialog;
    // BuildPicture returns its error message, so an empty string means the picture was made.
    ASSERT_EQ(dialog.BuildPicture(c.Channels, c.Channel1On, c.Channel2On, mip1, mip2, c.WithResult ? &volume : nullptr),
              QString());
    const QImage image = dialog.ImageLabel()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(image.size(), QSize(32, 28));
    // Red is expected only when channel 2 is the one switched on in a two-channel stack; the other
    // cases show channel 1 in green.
    const bool red = c.Channels == 2 && c.Channel2On && !c.Channel1On;
    // The expected outlines come from the same function that MipOutlinesTest checks by itself, so
    // this test is about how they are laid over the projection. Without a result the mask is zero
    // and each pixel has to show its plain channel colour.
    const cv::Mat outlines = c.WithResult ? views::ComputeMipOutlines(volume) : cv::Mat(28, 32, CV_8UC1, cv::Scalar(0));
    int white = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb p = image.pixel(x, y);
            if (outlines.at<uint8_t>(y, x)) {
                ++white;
                EXPECT_EQ(p, qRgb(255, 255, 255)) << x << "," << y;
            } else {
                const int v = (red ? mip2 : mip1).at<uint8_t>(y, x);
                // ASSERT stops at the first wrong pixel; a wrong colour could otherwise report up
                // to 896 failures for the 32 x 28 picture.
                ASSERT_EQ(p, red ? qRgb(v, 0, 0) : qRgb(0, v, 0)) << x << "," << y;
            }
        }
    if (c.WithResult) {
        // The rim of a w x h rectangle has 2 (w + h) - 4 pixels: 20 for 6 x 6, 12 for 4 x 4 and 18
        // for 5 x 6. The plain sum of 50 holds only while the three projections share no rim
        // pixel, so moving the boxes of the stack can change it.
        EXPECT_EQ(white, 20 + 12 + 18) << "rims of the 6 x 6, 4 x 4 and 5 x 6 projections";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MipDialogTest,
                         ::testing::Values(MipCase{"OneChannelBeforeAnyRun", 1, true, false, false},
                                           MipCase{"OneChannelWithResult", 1, true, false, true},
                                           MipCase{"ChannelTwoSelected", 2, false, true, true},
                                           MipCase{"ChannelOneSelected", 2, true, false, true}),
                         [](const ::testing::TestParamInfo<MipCase>& info) { return std::string(info.param.Name); });

TEST(MipDialog, ResultOfAnotherSizeIsReportedAndLeavesTheLabel)
{
    const ViewStack s = MakeBoxStack();
    std::vector<int32_t> labels(10 * 10 * 10, 0);
    const LabelVolumeRef other(labels, 10, 10, 10, 1);
    MIPContoursDialog dialog;
    // The 10 x 10 result cannot lie over the 32 x 28 projection. Only the presence of a message is
    // checked, so its wording may change freely.
    EXPECT_FALSE(dialog.BuildPicture(1, true, false, Mip(s.Channel1), cv::Mat(), &other).isEmpty());
    EXPECT_FALSE(dialog.BuildPicture(2, false, true, Mip(s.Channel1), cv::Mat(), nullptr).isEmpty())
        << "channel 2 chosen without its projection";
    // Setting a pixmap on a QLabel clears its text, so the placeholder still being there shows
    // that neither failed call put up a picture.
    EXPECT_EQ(dialog.ImageLabel()->text(), "TextLabel");
}

// ---------------------------------------------------------------------------
// Visualization tool widgets

TEST(VisualizationToolWidgets, DockGroupsRadioButtonsAndSlider)
{
    VisualizationTool tool;
    auto* dock = tool.findChild<QDockWidget*>(QStringLiteral("dockWidget"));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "Volume/iso-surface");
    EXPECT_EQ(dock->styleSheet(), "background-color: rgb(231, 247, 255);");
    const std::pair<const char*, const char*> groups[] = {
        {"groupBox", "Input"}, {"groupBox_2", "Output"}, {"groupBox_3", "Transperancy"}};
    for (const auto& [name, title] : groups) {
        auto* box = tool.findChild<QGroupBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->title(), title);
    }
    // Texts are compared character by character, including the space at the end of the second one.
    const std::pair<const char*, const char*> radios[] = {{"radioButtonVolumeRendering", "Volume Rendering"},
                                                          {"radioButtonIsoSurface", "Iso-Surface "}};
    for (const auto& [name, text] : radios) {
        auto* radio = tool.findChild<QRadioButton*>(name);
        ASSERT_NE(radio, nullptr) << name;
        EXPECT_EQ(radio->text(), text);
        EXPECT_FALSE(radio->isEnabled());
        // Qt makes radio buttons auto-exclusive by default, so that checking one clears its
        // siblings. Here that is off, and the two buttons also sit in different group boxes, which
        // keeps volume and surfaces independent of each other.
        EXPECT_FALSE(radio->autoExclusive());
    }
    EXPECT_EQ(tool.findChild<QRadioButton*>("radioButtonVolumeRendering")->parent()->objectName(), "groupBox");
    EXPECT_EQ(tool.findChild<QRadioButton*>("radioButtonIsoSurface")->parent()->objectName(), "groupBox_2");
    auto* slider = tool.findChild<QSlider*>(QStringLiteral("verticalSliderTransparency"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Vertical);
    // One slider carries two transparencies: the negative half belongs to the volume and the
    // positive half to the surfaces, each running from 0 to 100 percent.
    EXPECT_EQ(std::make_pair(slider->minimum(), slider->maximum()), std::make_pair(-100, 100));
    EXPECT_EQ(slider->singleStep(), 10);
    EXPECT_EQ(slider->pageStep(), 20);
    EXPECT_EQ(slider->value(), 1);
    // A vertical QSlider has its minimum at the bottom unless its appearance is inverted;
    // inverted, -100 is at the top.
    EXPECT_TRUE(slider->invertedAppearance());
    EXPECT_EQ(slider->tickInterval(), 10);
    EXPECT_NE(slider->tickPosition(), QSlider::NoTicks);
    // The two value labels are empty at first although the slider already stands at 1: they are
    // filled when it moves, not on construction.
    const std::pair<const char*, const char*> labels[] = {
        {"labelVolume", "Volume"}, {"labelIso", "Iso Surface"}, {"label_3", "0%"},    {"label_4", "100%"},
        {"label_5", "100%"},       {"labelVolumeValue", ""},    {"labelIsoValue", ""}};
    for (const auto& [name, text] : labels) {
        auto* label = tool.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), text) << name;
        EXPECT_EQ(label->parent()->objectName(), "groupBox_3") << name;
    }
}

struct LabelCase {
    // The sign picks the label that gets the number and the other one reads zero: -35 gives 35.0%
    // for the volume and 0.0% for the surfaces, 70 gives 0.0% and 70.0%.
    int Position;
    const char* Volume;
    const char* Iso;
};

class SliderLabelTest : public ::testing::TestWithParam<LabelCase> { };

TEST_P(SliderLabelTest, TransparenciesWithOneDecimal)
{
    VisualizationTool tool;
    auto* slider = tool.findChild<QSlider*>(QStringLiteral("verticalSliderTransparency"));
    // Qt emits valueChanged only when the value really changes. The slider starts at 1, so setting
    // 1 directly would leave both labels empty; that case goes to 0 first.
    slider->setValue(GetParam().Position == 1 ? 0 : 1); // so that every case is a move
    slider->setValue(GetParam().Position);
    EXPECT_EQ(tool.findChild<QLabel*>("labelVolumeValue")->text(), GetParam().Volume);
    EXPECT_EQ(tool.findChild<QLabel*>("labelIsoValue")->text(), GetParam().Iso);
}

INSTANTIATE_TEST_SUITE_P(Positions, SliderLabelTest,
                         ::testing::Values(LabelCase{-100, "100.0%", "0.0%"}, LabelCase{-35, "35.0%", "0.0%"},
                                           LabelCase{0, "0.0%", "0.0%"}, LabelCase{1, "0.0%", "1.0%"},
                                           LabelCase{70, "0.0%", "70.0%"}, LabelCase{100, "0.0%", "100.0%"}),
                         [](const ::testing::TestParamInfo<LabelCase>& info) {
                             // Test names may not contain a minus sign, so -35 becomes Minus35 and
                             // 70 becomes Plus70.
                             const int p = info.param.Position;
                             return (p < 0 ? "Minus" : "Plus") + std::to_string(std::abs(p));
                         });

// The top edge of a slider's handle as its style draws it.
int HandleTop(QSlider& slider)
{
    struct Probe : QSlider {
        using QSlider::initStyleOption;
    };
    // The option carries the slider's range, position and orientation, from which the style works
    // out where the handle goes. It has to be filled again after each move.
    QStyleOptionSlider option;
    static_cast<Probe&>(slider).initStyleOption(&option);
    // The rectangle is in widget coordinates, where y grows downwards, so a smaller top means a
    // higher handle.
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).top();
}

// The arrow keys and the wheel move the transparency slider's handle the way
// they point: up towards the volume's end at the top (the volume fading),
// down towards the surfaces' end at the bottom.
TEST(VisualizationToolDialog, UpMovesTheHandleUpTowardsTheVolumesEnd)
{
    VisualizationTool tool;
    // Showing the window runs its layout and gives the slider its real height; the handle
    // positions compared below depend on that.
    tool.show();
    auto* slider = tool.findChild<QSlider*>(QStringLiteral("verticalSliderTransparency"));
    ASSERT_NE(slider, nullptr);
    slider->setValue(100);
    const int bottom = HandleTop(*slider);
    slider->setValue(0);
    const int middle = HandleTop(*slider);
    ASSERT_LT(middle, bottom) << "the surfaces' end (100) is at the bottom";

    // Up has to lower the value by one single step, 0 to -10, because low values are at the top.
    // Inverting the appearance alone does not turn the keys round in Qt; the controls have a
    // property of their own.
    QTest::keyClick(slider, Qt::Key_Up);
    EXPECT_EQ(slider->value(), -10);
    EXPECT_LT(HandleTop(*slider), middle);
    EXPECT_EQ(tool.findChild<QLabel*>("labelVolumeValue")->text(), "10.0%");

    // Two steps down go from -10 through 0 to 10, so the handle crosses the middle and the number
    // moves over to the surfaces' label.
    QTest::keyClick(slider, Qt::Key_Down);
    QTest::keyClick(slider, Qt::Key_Down);
    EXPECT_EQ(slider->value(), 10);
    EXPECT_GT(HandleTop(*slider), middle);
    EXPECT_EQ(tool.findChild<QLabel*>("labelIsoValue")->text(), "10.0%");

    // A page is 20, which takes the slider from 10 back across zero to -10.
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), -10);

    // A turn of the wheel away from the user moves it up too.
    const QPoint centre = slider->rect().center();
    // An angle delta of 120 is one notch of a common wheel. How far a notch moves the slider
    // depends on the scroll lines set for the desktop, so only the direction is checked.
    QWheelEvent wheel(QPointF(centre), QPointF(slider->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_LT(slider->value(), -10);
}

// ---------------------------------------------------------------------------
// Long builds run on a thread of their own while the window keeps answering,
// with the wait cursor and a progress dialog.

// What the window's thread saw while the build ran.
struct SeenDuringBuild {
    // The starting values are ones that fail the checks, so a look that never took place cannot
    // pass for a good one.
    bool TimerFired = false;
    bool WaitCursor = false;
    QString Label;
    int Maximum = -1;
};

// Lets work wait (at most a while) until the window's thread has looked.
class Handshake {
public:
    void Looked() { looked_.release(); }
    // The limit is 20 seconds. If the window's thread is blocked, this returns false and the test
    // fails instead of hanging. The semaphore remembers a release, so it does not matter whether
    // the look or the wait comes first.
    bool WaitForLook() { return looked_.tryAcquire(1, 20000); }

private:
    QSemaphore looked_;
};

TEST(BackgroundBuild, WindowAnswersWhileWorkRunsElsewhere)
{
    QWidget window;
    SeenDuringBuild seen;
    Handshake handshake;
    QThread* workThread = nullptr;
    // Queued before the blocking call below. A timer of 0 ms fires only when events are processed,
    // so it can run in time only if RunInBackground keeps handling events while the work waits.
    QTimer::singleShot(0, [&] {
        seen.TimerFired = true;
        seen.WaitCursor =
            QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        handshake.Looked();
    });
    views::RunInBackground(&window, QStringLiteral("Building..."), [&](views::BuildProgress& progress) {
        workThread = QThread::currentThread();
        // The work reports one step of three and then ends. The call must still return normally,
        // so the count need not reach the total.
        progress.SetTotal(3);
        EXPECT_TRUE(handshake.WaitForLook()) << "the window's thread never ran during the build";
        progress.Advance();
    });
    EXPECT_TRUE(seen.TimerFired);
    EXPECT_TRUE(seen.WaitCursor);
    // The pointer is only compared and never followed, as the worker thread may be gone by now.
    EXPECT_NE(workThread, QThread::currentThread());
    // overrideCursor gives the top of Qt's cursor stack, so null means that each cursor set during
    // the build was also taken back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
}

TEST(BackgroundBuild, ProgressDialogCountsAndCancels)
{
    QWidget window;
    SeenDuringBuild seen;
    Handshake handshake;
    // A named std::function rather than a plain lambda, because it has to pass itself to the timer
    // again.
    std::function<void()> look = [&] {
        auto* dialog = window.findChild<QProgressDialog*>(QStringLiteral("buildProgressDialog"));
        if (dialog == nullptr || dialog->maximum() != 5) {
            // The dialog may not exist yet, or the worker may not have called SetTotal(5). The
            // look is repeated every 10 ms until the maximum reads 5, and the worker waits
            // meanwhile.
            QTimer::singleShot(10, look); // not counted yet
            return;
        }
        seen.Label = dialog->labelText();
        seen.Maximum = dialog->maximum();
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Cancel");
        // The click must come before Looked. Released first, the worker could reach Check before
        // the build was cancelled, and nothing would be thrown.
        cancel->click();
        handshake.Looked();
    };
    QTimer::singleShot(0, look);
    bool checked = false;
    EXPECT_THROW(views::RunInBackground(&window, QStringLiteral("Building the iso-surfaces..."),
                                        [&](views::BuildProgress& progress) {
                                            progress.SetTotal(5);
                                            EXPECT_TRUE(handshake.WaitForLook());
                                            // Shows that the work got as far as Check, so the
                                            // exception cannot have come from an earlier point.
                                            // Check throws on the worker's thread, and the caller
                                            // receives BuildCancelled on its own.
                                            checked = true;
                                            progress.Check();
                                        }),
                 views::BuildCancelled);
    EXPECT_TRUE(checked);
    EXPECT_EQ(seen.Label, "Building the iso-surfaces...");
    EXPECT_EQ(seen.Maximum, 5);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BackgroundBuild, FailureOfTheWorkReachesTheCaller)
{
    // The exception crosses from the worker to the calling thread with its type kept. The parent
    // window is null here, so this also covers a build without a window.
    EXPECT_THROW(views::RunInBackground(nullptr, QStringLiteral("Building..."),
                                        [](views::BuildProgress&) { throw std::invalid_argument("bad data"); }),
                 std::invalid_argument);
    // The wait cursor has to be taken back on the failing path too, or it would stay on for the
    // whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
// A display without OpenGL (run with the minimal platform): the 3D views
// report it and stay empty instead of ending the program.

class NoOpenGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running. The variable only has to be
        // non-empty; its value is not read.
        if (qEnvironmentVariableIsEmpty("CARYNDEL_EXPECT_NO_OPENGL"))
            GTEST_SKIP() << "runs on a platform without OpenGL (views_no_opengl_test)";
    }
};

TEST_F(NoOpenGL, ViewsReportItAndCreateNoVtkWidget)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();

    VolumeRendering rendering;
    // The builders return their error as text, and the message has to name OpenGL. The null widget
    // checked next shows that the attempt left no half-made view behind.
    EXPECT_TRUE(rendering.BuildView(s.View()).contains("OpenGL"));
    EXPECT_EQ(rendering.VtkWidget(), nullptr);

    IsosurfacerenderingofLabeledCellNuclei iso;
    EXPECT_TRUE(iso.BuildView(s.View(), volume).contains("OpenGL"));
    EXPECT_EQ(iso.VtkWidget(), nullptr);

    VisualizationTool tool;
    EXPECT_TRUE(tool.BuildScene(s.View(), &volume).contains("OpenGL"));
    EXPECT_EQ(tool.VtkWidget(), nullptr);
    tool.findChild<QSlider*>()->setValue(-50); // no scene: only the labels change
    EXPECT_EQ(tool.findChild<QLabel*>("labelVolumeValue")->text(), "50.0%");
}

} // namespace
} // namespace caryndel
