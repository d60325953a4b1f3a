/*
 * Starts the batch window and returns the event loop's exit status. Help and version requests are
 * answered before Qt starts, so they need no display.
 */
#include "BatchCaryndel.h"

#include "caryndel/gui/CommandLine.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[])
{
    const caryndel::gui::ProgramHelp help{
        "BatchCaryndel", "The batch segmenter of cell nuclei: every time point of an ICS series.",
        "Open a series (File > Open Time Series), set the segmentation parameters and the output folder, then "
        "Batch Process: each time point is read, "
        "segmented and written with numbered result files (statistics CSV, labelled ICS volume, contour "
        "files, project file, and a preview picture when asked for) and a run record, while the window "
        "logs the progress. caryndel-segment --batch-compatible gives the same files from the command line."};
    if (caryndel::gui::PrintHelpOrVersion(argc, argv, help, std::cout)) {
        return 0;
    }
    QApplication app(argc, argv);
    int status = 0;
    {
        // The inner scope destroys the window while app still exists, since no widget may outlive
        // its QApplication.
        caryndel::batch::BatchCaryndel window;
        window.show();
        status = app.exec();
    }
    return status;
}
