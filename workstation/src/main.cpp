#include "Caryndel.h"

#include "caryndel/views/OpenGLCheck.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The 3D views need VTK's surface format before the application exists.
    caryndel::views::SetDefaultSurfaceFormat();
    QApplication application(argc, argv);
    caryndel::Caryndel window;
    window.show();
    return application.exec();
}
