// Opens a stack in the main window (time point 1), optionally moves to a
// section and runs the expert-mode segmentation, and saves a picture of the
// whole window:
//   caryndel-screenshot STACK.ics OUT.png [SECTION] [--run]
// With --run it also prints, on standard error, when each status message of
// the run appeared and the longest pause of the window's event loop during
// the run. Run it under xvfb-run -a (or QT_QPA_PLATFORM=offscreen).
#include "Caryndel.h"
#include "TimePointSelection.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool run = false;
    QStringList positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--run") == 0)
            run = true;
        else
            positional << QString::fromLocal8Bit(argv[i]);
    }
    if (positional.size() < 2) {
        std::fprintf(stderr, "usage: %s STACK.ics OUT.png [SECTION] [--run]\n", argv[0]);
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
    if (!window.LoadIcsStack(positional[0]))
        return 1;
    if (positional.size() > 2)
        window.findChild<QSlider*>("SliceverticalSlider")->setValue(positional[2].toInt());

    if (run) {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestPause = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestPause = std::max(longestPause, now - last);
            last = now;
        });
        QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& text) {
            if (!text.isEmpty())
                std::fprintf(stderr, "%8.3f s  %s\n", clock.elapsed() / 1000.0, qPrintable(text));
        });
        QEventLoop wait;
        QObject::connect(&window, &caryndel::Caryndel::RunFinished, &wait, &QEventLoop::quit);
        window.findChild<QAction*>("action3DCellNucleiSegmentation")->trigger();
        clock.start();
        tick.start(10);
        window.findChild<QPushButton*>("SegmentationpushButton")->click();
        wait.exec();
        tick.stop();
        std::fprintf(stderr, "run: %.3f s, %d objects; longest event-loop pause %lld ms\n", clock.elapsed() / 1000.0,
                     window.LabelCount() - 1, static_cast<long long>(longestPause));
    }

    int status = 0;
    QTimer::singleShot(300, [&] {
        if (!window.grab().save(positional[1]))
            status = 1;
        app.quit();
    });
    app.exec();
    return status;
}
