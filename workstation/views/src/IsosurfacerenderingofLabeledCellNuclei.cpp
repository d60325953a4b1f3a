#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"

#include "caryndel/views/BackgroundBuild.h"
#include "caryndel/views/OpenGLCheck.h"
#include "caryndel/views/Scenes.h"

#include <QGridLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkRenderer.h>

#include <stdexcept>

namespace caryndel {

IsosurfacerenderingofLabeledCellNuclei::IsosurfacerenderingofLabeledCellNuclei(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IsosurfacerenderingofLabeledCellNucleiClass"));
    resize(552, 550);
    setModal(false);
    setWindowTitle(tr("Iso-Surface Labeling of labelled Cell Nuclei"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
    // Closed (its frame's close button or Escape), the view holds no memory.
    connect(this, &QDialog::finished, this, &IsosurfacerenderingofLabeledCellNuclei::ReleaseScene);
}

void IsosurfacerenderingofLabeledCellNuclei::ReleaseScene()
{
    if (!surfaceqvtkWidget)
        return;
    gridLayout->removeWidget(surfaceqvtkWidget);
    // Later: the closing event may still be on its way through the widget.
    surfaceqvtkWidget->deleteLater();
    surfaceqvtkWidget = nullptr;
    scene_ = {};
}

QString IsosurfacerenderingofLabeledCellNuclei::BuildView(const views::StackView& stack, const LabelVolumeRef& result)
{
    if (surfaceqvtkWidget)
        return tr("The iso-surfaces have already been built.");
    // Checked first: a view that cannot be shown is not built.
    const QString problem = views::OpenGLProblem();
    if (!problem.isEmpty())
        return tr("The iso-surfaces cannot be shown: %1").arg(problem);
    views::IsoSurfaceScene scene;
    try {
        views::RunInBackground(parentWidget(), tr("Building the iso-surfaces..."), [&](views::BuildProgress& progress) {
            scene = views::BuildIsoSurfaceScene(stack, result, &progress);
        });
    } catch (const views::BuildCancelled&) {
        cancelled_ = true;
        return tr("The iso-surfaces were not built: cancelled.");
    } catch (const std::exception& e) {
        return tr("The iso-surfaces cannot be built: %1").arg(QString::fromStdString(e.what()));
    }
    scene_ = std::move(scene);
    // Turning the view draws the coarse copy; once the mouse is released the
    // full surfaces are drawn again.
    views::SwitchPreviewWhileMoving(scene_);
    surfaceqvtkWidget = views::MakeVtkWidget(this, QStringLiteral("surfaceqvtkWidget"), scene_.Renderer);
    gridLayout->addWidget(surfaceqvtkWidget, 0, 0, 1, 1);
    surfaceqvtkWidget->update();
    return {};
}

} // namespace caryndel
