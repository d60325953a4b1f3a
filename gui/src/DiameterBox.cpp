/*
 * Keeps the nucleus diameter box either at the automatic value or at 1 and above, and couples it
 * to the seed method box.
 */
#include "caryndel/gui/DiameterBox.h"

#include "caryndel/SegmentationParameters.h"

#include <QComboBox>
#include <QDoubleSpinBox>

#include <memory>

namespace caryndel::gui {

void SetUpDiameterBox(QComboBox& method, QDoubleSpinBox& diameter)
{
    QDoubleSpinBox* box = &diameter;
    auto previous = std::make_shared<double>(box->value());
    QObject::connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), box, [box, previous](double value) {
        if (value > AutoNucleusDiameter && value < 1.0) {
            // Stepping down from 1 gives the automatic value and stepping up from it gives 1;
            // setValue re-enters this handler, which then records the new value.
            box->setValue(value < *previous ? AutoNucleusDiameter : 1.0);
            return;
        }
        *previous = value;
    });
    // The method box lists Erosion, then Shape.
    QObject::connect(&method, qOverload<int>(&QComboBox::activated), box, [box](int index) {
        if (index == 1)
            box->setValue(AutoNucleusDiameter);
    });
}

} // namespace caryndel::gui
