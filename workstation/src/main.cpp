#include "Caryndel.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    caryndel::Caryndel window;
    window.show();
    return application.exec();
}
