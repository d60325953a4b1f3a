/*
 * Checks whether the display can give the OpenGL version the 3D views need, and sets up the
 * widgets that use it. OpenGLProblem makes a throwaway context on an offscreen surface and returns
 * an empty string on success. SetDefaultSurfaceFormat has to run before the contexts it is meant
 * for are created.
 */
#include "caryndel/views/OpenGLCheck.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

namespace caryndel::views {

QString OpenGLProblem()
{
    const QSurfaceFormat wanted = QVTKOpenGLNativeWidget::defaultFormat();
    QOpenGLContext context;
    context.setFormat(wanted);
    if (!context.create())
        return QObject::tr("No OpenGL context can be created on this display.");
    QOffscreenSurface surface;
    // The surface takes the format the context really got, so that the two are compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QObject::tr("The OpenGL context cannot be used on this display.");
    const QSurfaceFormat got = context.format();
    context.doneCurrent();
    // Version 3.1 is refused; 3.2 and 4.0 pass.
    if (got.majorVersion() < 3 || (got.majorVersion() == 3 && got.minorVersion() < 2))
        return QObject::tr("The 3D views need OpenGL 3.2; this display offers %1.%2.")
            .arg(got.majorVersion())
            .arg(got.minorVersion());
    return {};
}

void SetDefaultSurfaceFormat()
{
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
}

QVTKOpenGLNativeWidget* MakeVtkWidget(QWidget* parent, const QString& objectName, vtkRenderer* renderer)
{
    auto* widget = new QVTKOpenGLNativeWidget(parent);
    widget->setObjectName(objectName);
    auto window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    // The widget holds its own reference, so the window outlives this local pointer.
    widget->setRenderWindow(window);
    widget->setEnabled(true);
    if (renderer)
        window->AddRenderer(renderer);
    return widget;
}

} // namespace caryndel::views
