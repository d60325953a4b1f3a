// main() of the view tests that need a QApplication. VTK's Qt widget wants
// its surface format to be the default before the application exists.
#include "caryndel/views/OpenGLCheck.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a platform chosen and without an X display, the offscreen
    // platform lets the tests run (those needing OpenGL skip themselves).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    caryndel::views::SetDefaultSurfaceFormat();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
