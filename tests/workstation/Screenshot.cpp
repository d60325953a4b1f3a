#include "Caryndel.h"
#include <QApplication>
#include <QTimer>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    caryndel::Caryndel w;
    auto d = caryndel::CaryndelDialogs::Native();
    d.ChooseTimePoint = [](caryndel::TimePointSelection&) { return false; };
    w.SetDialogs(d);
    w.show();
    if (argc > 1) w.LoadIcsStack(argv[1]);
    if (argc > 3) QMetaObject::invokeMethod(&w, "on_action3DCellNucleiSegmentation_triggered");
    QTimer::singleShot(300, [&] { w.grab().save(argc > 2 ? argv[2] : "/tmp/gen/shot/main.png"); app.quit(); });
    return app.exec();
}
