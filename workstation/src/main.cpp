#include "Caryndel.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

int main(int argc, char* argv[])
{
    // The 3D views render through VTK's OpenGL widget, whose surface format
    // must be the default before the application exists.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication application(argc, argv);
    caryndel::Caryndel window;
    window.show();
    return application.exec();
}
