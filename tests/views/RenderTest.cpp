// The 3D views rendered on a display (xvfb-run with Mesa's software OpenGL):
// the pictures are grabbed from the dialogs' VTK widgets and checked. Skips
// without a display. With CARYNDEL_VIEWS_PICTURES=<dir> the pictures are
// also written there as PNG files.
#include "ViewFixtures.h"

#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/VisualizationTool.h"
#include "caryndel/views/VolumeRendering.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActorCollection.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkProperty.h>
#include <vtkVolumeCollection.h>
#include <vtkWeakPointer.h>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace caryndel {
namespace {

using test::ViewStack;

// Builds the 3D dialogs from synthetic stacks, draws them in a real window and judges the pictures
// by their pixels. A test first checks that BuildView or BuildScene answers with an empty string,
// then Grab exposes the dialog, renders it and reads the framebuffer back, and Count reduces that
// image to a Tally. The background given to Count has to match the dialog: white for the volume
// and iso-surface views, mid grey for the visualization tool. Where pixels alone can't tell, the
// tests also look into the VTK scene, at its actors, mesh colours and preview state. The fixture
// holds no state, so each test builds its own stack and dialogs.
class Rendered : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, so no dialog or OpenGL widget is made
    // without a display. An unset DISPLAY and an empty one count the same.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    }

    // Shows the dialog, lets the widget render and grabs its picture.
    static QImage Grab(QDialog& dialog, QVTKOpenGLNativeWidget* widget, const char* name)
    {
        // A test may grab the same dialog several times; only a hidden one is shown and waited
        // for, so later grabs don't run the event loop here.
        if (!dialog.isVisible()) {
            dialog.show();
            // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A window
            // that is not exposed is recorded as a failure and the grab goes on.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        }
        // Draws now instead of at the next paint event, so a change made just before the call,
        // such as a slider step, is in the picture.
        widget->renderWindow()->Render();
        // One fixed format without alpha lets whole images be compared with == and pixels be read
        // as plain colours.
        QImage image = widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const QString dir = qEnvironmentVariable("CARYNDEL_VIEWS_PICTURES");
        // The result of save is not checked: a picture that can't be written doesn't fail the
        // test.
        if (!dir.isEmpty())
            image.save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
        return image;
    }
};

// The means and Coloured cover only the pixels that differ from the background. A blank picture
// leaves every field 0, so a check such as Coloured > Pixels / 2 fails on it.
struct Tally {
    int Pixels = 0; // differing from the background
    double Red = 0, Green = 0, Blue = 0; // their mean components
    int Coloured = 0; // pixels whose red and blue differ by more than 8
};

Tally Count(const QImage& image, QRgb background)
{
    Tally t;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The three component differences are added up and a total of 6 still counts as
            // background, which absorbs rounding. Against white, (253, 253, 253) totals 6 and is
            // passed over, while (252, 253, 253) totals 7 and is counted.
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) <=
                6)
                continue;
            ++t.Pixels;
            // The colour fields hold sums until the loop ends and become means below.
            t.Red += qRed(p);
            t.Green += qGreen(p);
            t.Blue += qBlue(p);
            // Green is left out on purpose of this measure: a pure green such as (0, 200, 0) is
            // not coloured, which lets the tool's test tell surface colours from the green volume.
            if (std::abs(qRed(p) - qBlue(p)) > 8)
                ++t.Coloured;
        }
    // Without this guard a blank picture would divide 0 by 0 and give NaN means.
    if (t.Pixels > 0) {
        t.Red /= t.Pixels;
        t.Green /= t.Pixels;
        t.Blue /= t.Pixels;
    }
    return t;
}

TEST_F(Rendered, VolumeOfChannelOneIsGreenOfChannelTwoRed)
{
    const ViewStack s = test::MakeSynthStack(2);
    VolumeRendering green;
    ASSERT_EQ(green.BuildView(s.View(true, false)), QString());
    ASSERT_NE(green.VtkWidget(), nullptr);
    EXPECT_EQ(green.VtkWidget()->objectName(), "volumeqvtkWidget");
    const Tally g = Count(Grab(green, green.VtkWidget(), "volume-channel1"), qRgb(255, 255, 255));
    VolumeRendering red;
    ASSERT_EQ(red.BuildView(s.View(false, true)), QString());
    const Tally r = Count(Grab(red, red.VtkWidget(), "volume-channel2"), qRgb(255, 255, 255));

    const int area = 560 * 547;
    // 560 * 547 is 306,320, so more than 15,316 pixels have to differ from white.
    EXPECT_GT(g.Pixels, area / 20) << "the volume is not blank";
    EXPECT_GT(r.Pixels, area / 20);
    // Over white, a volume without blue leaves blue lowest; channel 1 keeps
    // green above red, channel 2 has red alone.
    EXPECT_GT(g.Green, g.Blue + 20);
    // Channel 1's ramp runs from green over yellow to red, so bright voxels carry red too and no
    // margin is asked for.
    EXPECT_GT(g.Green, g.Red);
    EXPECT_GT(r.Red, r.Green + 20);
    // Here green and blue both come from the white behind the volume, so their means stay close
    // together.
    EXPECT_NEAR(r.Green, r.Blue, 2.0);
}

TEST_F(Rendered, EveryNucleusPieceInOneMeshInTheColourOfItsNucleus)
{
    const ViewStack s = test::MakeSynthStack(1);
    const LabelVolumeRef volume = s.Volume();
    const std::vector<views::ObjectPiece> found = views::FindObjectPieces(volume, s.Channel1);
    ASSERT_GE(found.size(), 4u);
    // A nucleus may consist of several pieces, so colours are compared with the number of distinct
    // labels, not of pieces.
    std::set<int> labels;
    for (const views::ObjectPiece& piece : found)
        labels.insert(piece.Label);
    IsosurfacerenderingofLabeledCellNuclei dialog;
    ASSERT_EQ(dialog.BuildView(s.View(), volume), QString());
    EXPECT_EQ(dialog.VtkWidget()->objectName(), "surfaceqvtkWidget");
    ASSERT_EQ(dialog.Renderer()->GetActors()->GetNumberOfItems(), 1);
    ASSERT_EQ(dialog.Scene().Pieces.size(), found.size());
    auto* mesh = vtkPolyData::SafeDownCast(dialog.Scene().Surfaces->GetMapper()->GetInput());
    vtkDataArray* colours = mesh->GetCellData()->GetArray(views::kSurfaceColours);
    ASSERT_NE(colours, nullptr);
    std::set<std::tuple<int, int, int>> distinct;
    for (vtkIdType c = 0; c < colours->GetNumberOfTuples(); ++c) {
        // GetTuple3 returns a pointer to a buffer the array reuses, so the values are copied out
        // before the next call.
        const double* v = colours->GetTuple3(c);
        distinct.insert({int(v[0]), int(v[1]), int(v[2])});
    }
    // Equality also needs every nucleus to have at least one triangle and no two labels to share a
    // colour.
    EXPECT_EQ(distinct.size(), labels.size()) << "a colour per nucleus, its pieces sharing it";
    const Tally t = Count(Grab(dialog, dialog.VtkWidget(), "isosurfaces"), qRgb(255, 255, 255));
    EXPECT_GT(t.Pixels, 552 * 550 / 50) << "the surfaces are drawn";
    EXPECT_GT(t.Coloured, t.Pixels / 2) << "in colours, not grey";
}

// Dragging with the mouse turns the view with the coarse stand-in drawn;
// once the button is released the full surfaces are drawn again.
TEST_F(Rendered, TurningTheIsoSurfacesDrawsTheCoarseCopyUntilTheMouseIsReleased)
{
    const ViewStack s = test::MakeSynthStack(1);
    const LabelVolumeRef volume = s.Volume();
    IsosurfacerenderingofLabeledCellNuclei dialog;
    ASSERT_EQ(dialog.BuildView(s.View(), volume), QString());
    // This grab also exposes the window before mouse events are sent, and serves as the reference
    // for the last check.
    const QImage still = Grab(dialog, dialog.VtkWidget(), "iso-before-turn");
    ASSERT_TRUE(dialog.Scene().Preview);
    EXPECT_FALSE(views::PreviewShown(dialog.Scene()));
    QWidget* widget = dialog.VtkWidget();
    const QPoint centre = widget->rect().center();
    // sendEvent delivers straight to the widget and returns when it is handled, so the checks that
    // follow need no event loop. The buttons argument is the state after the event, hence NoButton
    // on release.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // Five moves of 20 pixels end 100 pixels right of the centre, where the button is then
    // released.
    for (int step = 1; step <= 5; ++step)
        send(QEvent::MouseMove, centre + QPoint(20 * step, 0), Qt::LeftButton);
    EXPECT_TRUE(views::PreviewShown(dialog.Scene())) << "the coarse copy stands in while dragging";
    EXPECT_FALSE(dialog.Scene().Surfaces->GetVisibility());
    // Read without Grab, so no explicit Render is made while the button is still down.
    const Tally moving =
        Count(dialog.VtkWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32), qRgb(255, 255, 255));
    EXPECT_GT(moving.Coloured, moving.Pixels / 2) << "the stand-in is drawn in the nuclei's colours";
    send(QEvent::MouseButtonRelease, centre + QPoint(100, 0), Qt::NoButton);
    EXPECT_FALSE(views::PreviewShown(dialog.Scene())) << "the full surfaces once the mouse is released";
    EXPECT_TRUE(dialog.Scene().Surfaces->GetVisibility());
    EXPECT_NE(Grab(dialog, dialog.VtkWidget(), "iso-after-turn"), still) << "the view was turned";
}

// A closed iso-surface view lets its scene go: nothing holds the mesh once
// the events have been processed. Built again, it shows again.
TEST_F(Rendered, ClosingTheIsoSurfaceViewReleasesItsScene)
{
    const ViewStack s = test::MakeSynthStack(1);
    const LabelVolumeRef volume = s.Volume();
    IsosurfacerenderingofLabeledCellNuclei dialog;
    ASSERT_EQ(dialog.BuildView(s.View(), volume), QString());
    Grab(dialog, dialog.VtkWidget(), "iso-before-close");
    // A weak pointer adds no reference; it turns null once the last owner lets the mesh go.
    vtkWeakPointer<vtkDataObject> mesh = dialog.Scene().Surfaces->GetMapper()->GetInputDataObject(0, 0);
    // Without this check the final comparison with null could pass for a mesh that was never
    // there.
    ASSERT_NE(mesh, nullptr);
    QPointer<QVTKOpenGLNativeWidget> widget = dialog.VtkWidget();
    dialog.close();
    EXPECT_EQ(dialog.VtkWidget(), nullptr);
    EXPECT_FALSE(dialog.Scene().Renderer);
    // The dialog gives up its pointer at once, but the widget may live until pending events run.
    // The wait processes them, for at most 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.isNull(); }, 5000));
    EXPECT_EQ(mesh, nullptr) << "the mesh is freed";

    // The same dialog object is reused, so BuildView has to work again after a close.
    ASSERT_EQ(dialog.BuildView(s.View(), volume), QString());
    const Tally t = Count(Grab(dialog, dialog.VtkWidget(), "iso-rebuilt"), qRgb(255, 255, 255));
    EXPECT_GT(t.Coloured, 552 * 550 / 100);
}

TEST_F(Rendered, TransparencySliderHidesTheVolumeOrTheSurfacesAndTheRadioButtonsDoNothing)
{
    const ViewStack s = test::MakeSynthStack(1);
    const LabelVolumeRef volume = s.Volume();
    VisualizationTool tool;
    ASSERT_EQ(tool.BuildScene(s.View(), &volume), QString());
    EXPECT_EQ(tool.VtkWidget()->objectName(), "qvtkWidgetVisualization");
    auto* slider = tool.findChild<QSlider*>(QStringLiteral("verticalSliderTransparency"));
    auto* volumeRadio = tool.findChild<QRadioButton*>(QStringLiteral("radioButtonVolumeRendering"));
    auto* isoRadio = tool.findChild<QRadioButton*>(QStringLiteral("radioButtonIsoSurface"));
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(volumeRadio->isEnabled() && volumeRadio->isChecked());
    EXPECT_TRUE(isoRadio->isEnabled() && isoRadio->isChecked());
    // The scene's background of 0.5 lies at 127.5 in bytes; Count's tolerance covers either
    // rounding.
    const QRgb grey = qRgb(127, 127, 127);

    const QImage both = Grab(tool, tool.VtkWidget(), "tool-start");
    // 729 * 534 / 50 is 7,785 pixels, about 2 percent of that area.
    EXPECT_GT(Count(both, grey).Pixels, 729 * 534 / 50);

    slider->setValue(100); // surfaces fully transparent: grey and green only
    // While the slider moves the coarse preview stands in for the surfaces;
    // the full picture follows once it rests.
    EXPECT_TRUE(tool.Settling());
    EXPECT_TRUE(views::PreviewShown(tool.Scene()));
    // Settling ends only as events are processed, which qWaitFor does while it polls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tool.Settling(); }, 10000));
    EXPECT_FALSE(views::PreviewShown(tool.Scene()));
    const QImage volumeOnly = Grab(tool, tool.VtkWidget(), "tool-plus100");
    const Tally v = Count(volumeOnly, grey);
    EXPECT_GT(v.Pixels, 729 * 534 / 50);
    // Green blended over grey changes red and blue alike, so a single coloured pixel would betray
    // a surface still drawn.
    EXPECT_EQ(v.Coloured, 0) << "red equals blue everywhere: no surface colour left";
    EXPECT_GT(v.Green, v.Red + 20);

    slider->setValue(-100); // volume invisible, surfaces opaque
    // Grabbed before the wait below: the dialog is already visible, so Grab runs no event loop and
    // the preview is still up.
    const QImage preview = Grab(tool, tool.VtkWidget(), "tool-minus100-moving");
    const Tally p = Count(preview, grey);
    EXPECT_GT(p.Coloured, p.Pixels / 2) << "the preview shows the surfaces in their colours";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tool.Settling(); }, 10000));
    const QImage surfacesOnly = Grab(tool, tool.VtkWidget(), "tool-minus100");
    const Tally t = Count(surfacesOnly, grey);
    EXPECT_GT(t.Coloured, t.Pixels / 2);

    // Turning the view draws the previews too, and the full scene once still.
    vtkRenderWindow* window = tool.VtkWidget()->renderWindow();
    // VTK's interactor raises this rate during a drag and lowers it afterwards; setting it by hand
    // imitates that without mouse events. The switch shows only after the next Render.
    window->SetDesiredUpdateRate(15.0);
    window->Render();
    EXPECT_TRUE(views::PreviewShown(tool.Scene()));
    window->SetDesiredUpdateRate(0.0001);
    window->Render();
    EXPECT_FALSE(views::PreviewShown(tool.Scene()));

    // The radio buttons switch nothing.
    QTest::mouseClick(volumeRadio, Qt::LeftButton);
    QTest::mouseClick(isoRadio, Qt::LeftButton);
    EXPECT_EQ(tool.Scene().Renderer->GetVolumes()->GetNumberOfItems(), 1);
    // An exact match needs the slider still at -100, the camera unmoved and the full surfaces
    // drawn instead of the preview.
    EXPECT_EQ(Grab(tool, tool.VtkWidget(), "tool-radios"), surfacesOnly);
}

TEST_F(Rendered, ToolWithoutSegmentationShowsTheVolumeWithTheSliderDisabled)
{
    const ViewStack s = test::MakeSynthStack(1);
    VisualizationTool tool;
    // A null label volume stands for a stack without segmentation.
    ASSERT_EQ(tool.BuildScene(s.View(), nullptr), QString());
    EXPECT_FALSE(tool.findChild<QSlider*>()->isEnabled());
    EXPECT_FALSE(tool.findChild<QRadioButton*>(QStringLiteral("radioButtonIsoSurface"))->isEnabled());
    EXPECT_FALSE(tool.findChild<QRadioButton*>(QStringLiteral("radioButtonIsoSurface"))->isChecked());
    EXPECT_EQ(tool.Scene().Renderer->GetActors()->GetNumberOfItems(), 0);
    EXPECT_GT(Count(Grab(tool, tool.VtkWidget(), "tool-no-result"), qRgb(127, 127, 127)).Pixels, 729 * 534 / 50);
}

} // namespace
} // namespace caryndel

namespace caryndel {
namespace {

TEST_F(Rendered, FlatStacksRenderWithoutFailing)
{
    // A single section, and a single row: degenerate volumes still give a
    // dialog (VTK may draw little or nothing of them).
    for (const auto& [w, h, d] : {std::make_tuple(20, 16, 1), std::make_tuple(20, 1, 6)}) {
        ViewStack s;
        s.Info.Width = w;
        s.Info.Height = h;
        s.Info.Depth = d;
        s.Info.XYSpacing = 0.5;
        s.Info.ZSpacing = 1.0;
        s.Channel1 = AllocateSliceStack(w, h, d);
        for (cv::Mat& slice : s.Channel1)
            slice.setTo(200);
        // The cast comes first so that the whole product is computed as size_t. Every voxel
        // belongs to label 1.
        s.Labels.assign(static_cast<size_t>(w) * h * d, 1);
        // Labels from 1 up to one below this count are objects, so 2 admits label 1.
        s.LabelCount = 2;
        VolumeRendering volume;
        ASSERT_EQ(volume.BuildView(s.View()), QString());
        // The picture is not judged, only that rendering gets through. Both rounds use the same
        // name, so a saved picture of the first is replaced by the second.
        Grab(volume, volume.VtkWidget(), "flat-volume");
        IsosurfacerenderingofLabeledCellNuclei iso;
        const LabelVolumeRef labels = s.Volume();
        ASSERT_EQ(iso.BuildView(s.View(), labels), QString());
        Grab(iso, iso.VtkWidget(), "flat-iso");
        // The one surface actor is expected even if a flat piece yields little or no mesh.
        EXPECT_EQ(iso.Renderer()->GetActors()->GetNumberOfItems(), 1);
    }
}

} // namespace
} // namespace caryndel
