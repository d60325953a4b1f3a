#include "BatchCaryndel.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int status = 0;
    {
        caryndel::batch::BatchCaryndel window;
        window.show();
        status = app.exec();
    }
    return status;
}
