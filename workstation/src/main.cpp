/*
 * Answers a help or version request on the console, or else opens the main window and runs Qt's
 * event loop, whose result becomes the exit code.
 */
#include "Caryndel.h"

#include "caryndel/gui/CommandLine.h"
#include "caryndel/views/OpenGLCheck.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[])
{
    const caryndel::gui::ProgramHelp help{
        "Caryndel", "The interactive segmenter of cell nuclei in 3D fluorescence-microscopy stacks.",
        "Opens an ICS or TIFF stack (File > Open), shows its sections (each channel alone or both overlaid), segments "
        "it (expert or standard mode), shows the nuclei in 3D (iso-surfaces, volume rendering, MIP contours; "
        "OpenGL 3.2, which Mesa's software renderer provides) and exports the results: the statistics CSV, "
        "the labelled ICS and TIFF volumes, the contour files, the project file and a preview picture."};
    // Handled before QApplication is created, so these requests need no display.
    if (caryndel::gui::PrintHelpOrVersion(argc, argv, help, std::cout)) {
        return 0;
    }
    // The 3D views need VTK's surface format before the application exists.
    caryndel::views::SetDefaultSurfaceFormat();
    QApplication application(argc, argv);
    // Declared after application and so destroyed before it, as Qt widgets need a living
    // QApplication.
    caryndel::Caryndel window;
    window.show();
    return application.exec();
}
