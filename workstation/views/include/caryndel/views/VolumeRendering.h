#pragma once

#include "caryndel/views/ViewInput.h"

#include <QDialog>
#include <QString>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

class QGridLayout;
class QVTKOpenGLNativeWidget;

namespace caryndel {

// Ray-cast volume rendering of the opened stack's rendered channel: green
// running to yellow and red for channel 1, red for channel 2. Not modal. The
// dialog starts empty and creates its VTK widget only when BuildView builds
// the scene, so an empty dialog needs no OpenGL.
class VolumeRendering : public QDialog {
    Q_OBJECT

public:
    explicit VolumeRendering(QWidget* parent = nullptr);

    // Builds the scene and puts it into the VTK widget. Returns an empty
    // string, or why nothing is shown (no usable OpenGL, data that do not fit
    // together); the dialog then stays empty. Does not show the dialog.
    QString BuildView(const views::StackView& stack);

    QVTKOpenGLNativeWidget* VtkWidget() const { return volumeqvtkWidget; }
    vtkRenderer* Renderer() const { return renderer_; }

private:
    QGridLayout* gridLayout = nullptr;
    QVTKOpenGLNativeWidget* volumeqvtkWidget = nullptr;
    vtkSmartPointer<vtkRenderer> renderer_;
};

} // namespace caryndel
