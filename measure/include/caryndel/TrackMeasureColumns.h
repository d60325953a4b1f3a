#pragma once

// caryndel-table's measurement columns in a tracks table: each frame's
// nuclei measured on the labels the linking reads and on the channels of the
// input the run records name.

#include "caryndel/MeasureTable.h"
#include "caryndel/SeriesTracking.h"

namespace caryndel {

// Adds MeasurementColumns to settings' tracks table: hooks' Frame (kept and
// called first) measures every frame as it is linked. The series is read
// from settings' run records; warn hears, once, why an input's intensities
// are left empty (with the number of such frames on later calls: count > 1).
// Without surfaces the mesh columns stay empty. Throws StackError as
// ReadResultSeries does.
void AddMeasureColumns(track::TrackingSettings& settings, track::TrackingHooks& hooks, bool surfaces,
                       const std::function<void(const std::string& problem, int count)>& warn);

} // namespace caryndel
