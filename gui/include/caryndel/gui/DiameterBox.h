#pragma once

class QComboBox;
class QDoubleSpinBox;

namespace caryndel::gui {

// Makes the nucleus diameter box offer "Auto" (the diameter estimated from
// the stack, AutoNucleusDiameter) as its lowest value, below 1 um: a step
// down from 1 um reaches Auto, a step up from Auto gives 1 um, and a value
// typed between the two goes the way it went. Choosing Shape in the seed
// method box (by the user, not by a program setting it) preselects Auto.
// The box's range must start at 0 with "Auto" as its special value text.
void SetUpDiameterBox(QComboBox& method, QDoubleSpinBox& diameter);

} // namespace caryndel::gui
