#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/Scenes.h"
#include "caryndel/views/ViewInput.h"

#include <QDialog>
#include <QString>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

class QGridLayout;
class QVTKOpenGLNativeWidget;

namespace caryndel {

// Every piece of every segmented nucleus as a smoothed iso-surface in a
// colour of its own. Not modal. The dialog starts empty and creates its VTK
// widget only when BuildView builds the scene; once the dialog is closed the
// widget and the scene are let go (the menu command builds a new view).
class IsosurfacerenderingofLabeledCellNuclei : public QDialog {
    Q_OBJECT

public:
    explicit IsosurfacerenderingofLabeledCellNuclei(QWidget* parent = nullptr);

    // Builds one surface per object piece of result (the label volume of the
    // last run, same size as the stack): iso levels from channel 1, data
    // from the rendered channel, each in its nucleus's colour (NucleusColour),
    // all in one mesh; a coarse copy of it is drawn while the view is turned.
    // Returns an empty string, or why nothing is shown. Does not show the
    // dialog.
    QString BuildView(const views::StackView& stack, const LabelVolumeRef& result);
    // The last build was cancelled by the user (its message says so; it is
    // no failure worth a message box).
    bool Cancelled() const { return cancelled_; }

    QVTKOpenGLNativeWidget* VtkWidget() const { return surfaceqvtkWidget; }
    vtkRenderer* Renderer() const { return scene_.Renderer; }
    const views::IsoSurfaceScene& Scene() const { return scene_; }

private:
    void ReleaseScene();

    QGridLayout* gridLayout = nullptr;
    QVTKOpenGLNativeWidget* surfaceqvtkWidget = nullptr;
    views::IsoSurfaceScene scene_;
    bool cancelled_ = false;
};

} // namespace caryndel
