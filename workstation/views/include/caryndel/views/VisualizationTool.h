#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/Scenes.h"
#include "caryndel/views/ViewInput.h"

#include <QDialog>
#include <QString>

class QDockWidget;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;
class QVTKOpenGLNativeWidget;

namespace caryndel {

// The volume rendering of the opened stack and, after a segmentation, the
// iso-surfaces of all nuclei in one scene, with one slider that makes the
// volume (upwards) or the surfaces (downwards) transparent. The dialog is run
// modally by the command that creates it and lives only for that command.
class VisualizationTool : public QDialog {
    Q_OBJECT

public:
    explicit VisualizationTool(QWidget* parent = nullptr);

    // Builds the scene: the rendered channel's volume, and with result (the
    // last run's label volume, or null before any run) the surfaces, each in
    // its nucleus's colour (NucleusColour); sets the radio buttons and the slider
    // as the scene allows. Returns an empty string, or why nothing can be
    // shown. Call once, before exec().
    QString BuildScene(const views::StackView& stack, const LabelVolumeRef* result);
    // The last build was cancelled by the user (its message says so; it is
    // no failure worth a message box).
    bool Cancelled() const { return cancelled_; }

    bool VolumeVisible() const { return volumeOn_; }
    bool SurfacesVisible() const { return isoOn_; }
    const views::VisualizationScene& Scene() const { return scene_; }
    QVTKOpenGLNativeWidget* VtkWidget() const { return qvtkWidgetVisualization; }
    // While the slider moves the coarse preview of the surfaces is drawn and
    // the volume sampled more coarsely; this long after the last step the
    // full picture follows.
    static constexpr int kSettleMilliseconds = 300;
    bool Settling() const;

public slots:
    void TransperancyChanged(int position);
    void VolumeOn(bool on);
    void IsoOn(bool on);

private slots:
    void Settle();

private:
    void RenderNow();

    QHBoxLayout* layout_ = nullptr;
    QVTKOpenGLNativeWidget* qvtkWidgetVisualization = nullptr;
    QDockWidget* dockWidget = nullptr;
    QGroupBox* groupBox = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QGroupBox* groupBox_3 = nullptr;
    QRadioButton* radioButtonVolumeRendering = nullptr;
    QRadioButton* radioButtonIsoSurface = nullptr;
    QSlider* verticalSliderTransparency = nullptr;
    QLabel* labelVolume = nullptr;
    QLabel* labelIso = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* labelVolumeValue = nullptr;
    QLabel* labelIsoValue = nullptr;

    int width_ = 0, height_ = 0, depth_ = 0;
    double xySpacing_ = 0.0, zSpacing_ = 0.0;
    int labelCount_ = 0;
    bool volumeOn_ = false;
    bool isoOn_ = false;
    views::VisualizationScene scene_;
    QTimer* settle_ = nullptr;
    bool cancelled_ = false;
};

} // namespace caryndel
