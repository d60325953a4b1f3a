/*
 * Fills the generated form, then puts the drawn picture in it.
 */
#include "HelpAbout.h"

#include "BatchIcons.h"

namespace caryndel::batch {

HelpAbout::HelpAbout(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    ui.label_img->setPixmap(BatchAboutPixmap());
}

} // namespace caryndel::batch
