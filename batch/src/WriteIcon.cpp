// Writes the batch program's window icon as a PNG of the given size, for the
// desktop entry: the installed icon is the picture the window shows.
//
//   caryndel-batch-icon OUTPUT.png SIZE
#include "BatchIcons.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::cerr << "usage: caryndel-batch-icon OUTPUT.png SIZE\n";
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::cerr << "caryndel-batch-icon: size " << argv[2] << " is not between 16 and 1024\n";
        return 2;
    }
    // Drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!caryndel::BatchLogoPixmap(size).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::cerr << "caryndel-batch-icon: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
