#include "HelpAbout.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitCaryndelQrc()
{
    Q_INIT_RESOURCE(caryndel);
}

namespace caryndel {

void InitWorkstationResources()
{
    InitCaryndelQrc();
}

HelpAbout::HelpAbout(QWidget* parent) : QDialog(parent)
{
    InitWorkstationResources();
    ui.setupUi(this);
}

} // namespace caryndel
