/*
 * Shows a stack as a volume, with the surfaces of a segmentation if there is one, and lets a
 * slider fade one against the other. The constructor lays out the controls without any scene;
 * BuildScene then fills scene_ and puts the VTK widget in the layout. From there each slider
 * change draws a quick preview at once and restarts the settle_ timer, whose timeout draws the
 * full picture. The slots test for the renderer or the widget because the controls exist before
 * both.
 */
#include "caryndel/views/VisualizationTool.h"

#include "caryndel/views/BackgroundBuild.h"
#include "caryndel/views/OpenGLCheck.h"

#include <QDockWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include <stdexcept>

namespace caryndel {

namespace {

// Frames per second asked of VTK while the slider moves, and for a still picture.
constexpr double kSliderUpdateRate = 15.0;
// At 0.0001 frames per second a frame may take 10,000 seconds, so VTK has no cause to trade
// quality for speed.
constexpr double kStillUpdateRate = 0.0001;

} // namespace

VisualizationTool::VisualizationTool(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VisualizationToolClass"));
    resize(729, 534);
    setWindowTitle(tr("VisualizationTool"));
    layout_ = new QHBoxLayout(this);

    dockWidget = new QDockWidget(this);
    dockWidget->setObjectName(QStringLiteral("dockWidget"));
    dockWidget->setWindowTitle(tr("Volume/iso-surface"));
    dockWidget->setStyleSheet(QStringLiteral("background-color: rgb(231, 247, 255);"));
    // The dock sits in a dialog, not a main window: it stays in place.
    dockWidget->setFeatures(QDockWidget::NoDockWidgetFeatures);
    auto* dockContents = new QWidget(dockWidget);
    dockContents->setObjectName(QStringLiteral("dockWidgetContents"));
    auto* dockLayout = new QVBoxLayout(dockContents);

    groupBox = new QGroupBox(tr("Input"), dockContents);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* inputLayout = new QVBoxLayout(groupBox);
    radioButtonVolumeRendering = new QRadioButton(tr("Volume Rendering"), groupBox);
    radioButtonVolumeRendering->setObjectName(QStringLiteral("radioButtonVolumeRendering"));
    radioButtonVolumeRendering->setEnabled(false);
    // The volume and the surfaces can be in the scene together, so neither button takes part in
    // Qt's exclusive grouping.
    radioButtonVolumeRendering->setAutoExclusive(false);
    inputLayout->addWidget(radioButtonVolumeRendering);
    dockLayout->addWidget(groupBox);

    groupBox_2 = new QGroupBox(tr("Output"), dockContents);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    auto* outputLayout = new QVBoxLayout(groupBox_2);
    radioButtonIsoSurface = new QRadioButton(tr("Iso-Surface "), groupBox_2);
    radioButtonIsoSurface->setObjectName(QStringLiteral("radioButtonIsoSurface"));
    radioButtonIsoSurface->setEnabled(false);
    radioButtonIsoSurface->setAutoExclusive(false);
    outputLayout->addWidget(radioButtonIsoSurface);
    dockLayout->addWidget(groupBox_2);

    groupBox_3 = new QGroupBox(tr("Transperancy"), dockContents);
    groupBox_3->setObjectName(QStringLiteral("groupBox_3"));
    auto* sliderLayout = new QGridLayout(groupBox_3);
    verticalSliderTransparency = new QSlider(Qt::Vertical, groupBox_3);
    verticalSliderTransparency->setObjectName(QStringLiteral("verticalSliderTransparency"));
    verticalSliderTransparency->setRange(-100, 100);
    verticalSliderTransparency->setSingleStep(10);
    verticalSliderTransparency->setPageStep(20);
    // The signals are connected at the end of the constructor, so this value does not reach
    // TransperancyChanged and the two value labels stay empty until the slider first changes.
    verticalSliderTransparency->setValue(1);
    // The minimum (-100, the volume's end) sits at the top, so the keys and the
    // wheel are inverted too: Up moves the handle up.
    verticalSliderTransparency->setInvertedAppearance(true);
    verticalSliderTransparency->setInvertedControls(true);
    verticalSliderTransparency->setTickPosition(QSlider::TicksBothSides);
    verticalSliderTransparency->setTickInterval(10);
    verticalSliderTransparency->setMinimumHeight(200);
    labelVolume = new QLabel(tr("Volume"), groupBox_3);
    labelVolume->setObjectName(QStringLiteral("labelVolume"));
    labelIso = new QLabel(tr("Iso Surface"), groupBox_3);
    labelIso->setObjectName(QStringLiteral("labelIso"));
    label_3 = new QLabel(tr("0%"), groupBox_3);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_4 = new QLabel(tr("100%"), groupBox_3);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_5 = new QLabel(tr("100%"), groupBox_3);
    label_5->setObjectName(QStringLiteral("label_5"));
    labelVolumeValue = new QLabel(groupBox_3);
    labelVolumeValue->setObjectName(QStringLiteral("labelVolumeValue"));
    labelIsoValue = new QLabel(groupBox_3);
    labelIsoValue->setObjectName(QStringLiteral("labelIsoValue"));
    // Top: the volume's end (-100, volume transparent); bottom: the surfaces'.
    sliderLayout->addWidget(labelVolume, 0, 0, 1, 3);
    sliderLayout->addWidget(labelVolumeValue, 1, 0, 1, 3);
    // The slider spans rows 2 to 4, so the labels beside it mark its top, middle and bottom: 100%,
    // 0% and 100% for the positions -100, 0 and 100.
    sliderLayout->addWidget(verticalSliderTransparency, 2, 0, 3, 1);
    sliderLayout->addWidget(label_4, 2, 1, Qt::AlignTop);
    sliderLayout->addWidget(label_3, 3, 1, Qt::AlignVCenter);
    sliderLayout->addWidget(label_5, 4, 1, Qt::AlignBottom);
    sliderLayout->addWidget(labelIso, 5, 0, 1, 3);
    sliderLayout->addWidget(labelIsoValue, 6, 0, 1, 3);
    dockLayout->addWidget(groupBox_3);
    dockLayout->addStretch(1);
    dockWidget->setWidget(dockContents);

    layout_->addStretch(1); // the VTK widget takes this place once the scene is built
    layout_->addWidget(dockWidget);

    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMilliseconds);
    connect(settle_, &QTimer::timeout, this, &VisualizationTool::Settle);
    connect(verticalSliderTransparency, &QSlider::valueChanged, this, &VisualizationTool::TransperancyChanged);
    connect(radioButtonVolumeRendering, &QRadioButton::toggled, this, &VisualizationTool::VolumeOn);
    connect(radioButtonIsoSurface, &QRadioButton::toggled, this, &VisualizationTool::IsoOn);
}

// Returns an empty string on success and otherwise a message for the user. A null result means
// there is no segmentation. Once it has succeeded, further calls are refused and leave the scene
// as it is; after a cancel or a failure it may be called again, since no widget was made.
QString VisualizationTool::BuildScene(const views::StackView& stack, const LabelVolumeRef* result)
{
    if (qvtkWidgetVisualization)
        return tr("The visualization tool's scene has already been built.");
    // Asked before the build, so nobody waits for a scene that cannot be shown.
    const QString problem = views::OpenGLProblem();
    if (!problem.isEmpty())
        return tr("The visualization tool cannot be shown: %1").arg(problem);

    // Set ahead of the build, so these hold the given stack's values even if the build is then
    // cancelled or fails.
    width_ = stack.Info.Width;
    height_ = stack.Info.Height;
    depth_ = stack.Info.Depth;
    xySpacing_ = stack.Info.XYSpacing;
    zSpacing_ = stack.Info.ZSpacing;
    try {
        // The work fills a local scene, which reaches scene_ only when it is complete. The lambda
        // holds stack, result and scene by reference, so RunInBackground must not return before
        // the work has ended.
        views::VisualizationScene scene;
        views::RunInBackground(parentWidget(), tr("Building the scene..."), [&](views::BuildProgress& progress) {
            scene = views::BuildVisualizationScene(stack, result, &progress);
        });
        scene_ = std::move(scene);
    } catch (const views::BuildCancelled&) {
        // A cancel also sets cancelled_, which a failure leaves alone; both return a message.
        scene_ = {};
        cancelled_ = true;
        return tr("The visualization tool was not built: cancelled.");
    } catch (const std::exception& e) {
        scene_ = {};
        return tr("The visualization tool cannot be built: %1").arg(QString::fromStdString(e.what()));
    }
    volumeOn_ = true;
    radioButtonVolumeRendering->setEnabled(true);
    radioButtonVolumeRendering->setChecked(true);
    // Without surfaces there is nothing to balance the volume against, so the slider is enabled
    // only when a result is given.
    verticalSliderTransparency->setEnabled(false);
    if (result) {
        isoOn_ = true;
        labelCount_ = result->LabelCount;
        radioButtonIsoSurface->setEnabled(true);
        radioButtonIsoSurface->setChecked(true);
        verticalSliderTransparency->setEnabled(true);
    } else {
        isoOn_ = false;
        radioButtonIsoSurface->setEnabled(false);
        radioButtonIsoSurface->setChecked(false);
    }

    // Turning the view draws the previews, as moving the slider does.
    views::SwitchPreviewWhileMoving(scene_);
    // Needs the renderer of the finished scene_. From here on the check at the top of BuildScene
    // refuses another build.
    qvtkWidgetVisualization = views::MakeVtkWidget(this, QStringLiteral("qvtkWidgetVisualization"), scene_.Renderer);
    // takeAt hands the item to the caller, who must delete it. Item 0 is the stretch only until
    // the widget is inserted; a second run would take out the widget's own item.
    delete layout_->takeAt(0); // the stretch
    layout_->insertWidget(0, qvtkWidgetVisualization, 1);
    qvtkWidgetVisualization->update();
    return {};
}

void VisualizationTool::TransperancyChanged(int position)
{
    const views::Transparency t = views::TransparencyAt(position);
    // The labels show transparency, the complement of the factors: a VolumeFactor of 0.25 reads
    // 75.0%.
    labelVolumeValue->setText(QStringLiteral("%1%").arg((1.0 - t.VolumeFactor) * 100.0, 0, 'f', 1));
    labelIsoValue->setText(QStringLiteral("%1%").arg((1.0 - t.SurfaceOpacity) * 100.0, 0, 'f', 1));
    // With no scene the labels still follow the slider, but nothing is drawn and the timer is not
    // started.
    if (!scene_.Renderer)
        return;
    // Without a segmentation the scene holds no surface actors; the volume still follows.
    views::ShowPreview(scene_, true);
    views::ApplyTransparency(scene_, position);
    if (qvtkWidgetVisualization)
        qvtkWidgetVisualization->renderWindow()->SetDesiredUpdateRate(kSliderUpdateRate);
    RenderNow();
    // Starting a running timer begins its interval anew, so changes that come faster than
    // kSettleMilliseconds keep putting Settle off, and it runs once after the last of them.
    settle_->start();
}

// True from a slider change until the timer fires, that is, while the full picture is still owed.
bool VisualizationTool::Settling() const
{
    return settle_->isActive();
}

// Undoes both the preview and the fast update rate set by TransperancyChanged; both must be reset
// before the render for it to give the full picture.
void VisualizationTool::Settle()
{
    views::ShowPreview(scene_, false);
    if (qvtkWidgetVisualization)
        qvtkWidgetVisualization->renderWindow()->SetDesiredUpdateRate(kStillUpdateRate);
    RenderNow();
}

// Render draws the scene right away and update has Qt repaint the widget with it. While the widget
// is missing or hidden nothing is drawn, but scene_ keeps its changes for the next render.
void VisualizationTool::RenderNow()
{
    if (qvtkWidgetVisualization && qvtkWidgetVisualization->isVisible()) {
        qvtkWidgetVisualization->renderWindow()->Render();
        qvtkWidgetVisualization->update();
    }
}

void VisualizationTool::VolumeOn(bool)
{
    // The radio buttons show what the scene holds; they switch nothing.
}

// Empty like VolumeOn. The setChecked calls in BuildScene reach both slots through toggled before
// the VTK widget exists, so any work added here must allow for that.
void VisualizationTool::IsoOn(bool) { }

} // namespace caryndel
