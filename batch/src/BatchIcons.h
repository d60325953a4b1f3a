#pragma once

#include <QIcon>
#include <QPixmap>

namespace caryndel {

// The batch program's pictures, drawn with plain shapes so they need no
// image files.
QPixmap BatchLogoPixmap(int size); // window icon: three nuclei in a dish
QPixmap BatchOpenPixmap(int size); // an open folder
QPixmap BatchAboutPixmap(); // 32 x 32 about picture
QIcon BatchLogoIcon();
QIcon BatchOpenIcon();

} // namespace caryndel
