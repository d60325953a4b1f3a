// Opens a stack in the main window (time point 1), optionally moves to a
// section, and saves a picture of the whole window:
//   caryndel-screenshot STACK.ics OUT.png [SECTION]
// Run it under xvfb-run -a (or QT_QPA_PLATFORM=offscreen).
#include "Caryndel.h"
#include "TimePointSelection.h"

#include <QApplication>
#include <QSlider>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s STACK.ics OUT.png [SECTION]\n", argv[0]);
        return 2;
    }
    caryndel::Caryndel window;
    caryndel::CaryndelDialogs dialogs = caryndel::CaryndelDialogs::Native();
    dialogs.ChooseTimePoint = [](caryndel::TimePointSelection&) { return false; };
    dialogs.ShowError = [](QWidget*, const QString&, const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    window.SetDialogs(dialogs);
    window.show();
    if (!window.LoadIcsStack(QString::fromLocal8Bit(argv[1])))
        return 1;
    if (argc > 3)
        window.findChild<QSlider*>("SliceverticalSlider")->setValue(QString(argv[3]).toInt());
    int status = 0;
    QTimer::singleShot(300, [&] {
        if (!window.grab().save(QString::fromLocal8Bit(argv[2])))
            status = 1;
        app.quit();
    });
    app.exec();
    return status;
}
