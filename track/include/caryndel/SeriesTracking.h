#pragma once

#include "caryndel/Linker.h"
#include "caryndel/ResultSeries.h"
#include "caryndel/TrackFiles.h"

#include <functional>
#include <string>
#include <vector>

namespace caryndel::track {

// What a tracking of one segmented stack takes.
struct TrackingSettings {
    std::vector<std::string> Paths; // result directories or run records (RunRecordsOf)
    std::string Output; // made when missing
    LinkOptions Link;
    TrackTableColumns Extra; // columns after the tracks table's own; asked only when writing
};

// What a tracking tells its caller as it goes. Every member may be empty.
struct TrackingHooks {
    // A time point the records do not list as segmented (a gap the links
    // may bridge).
    std::function<void(int timePoint)> Missing;
    // Before linking frame k (0-based) of count, time point timePoint; frame
    // gets its labels (empty for a missing time point's sizes).
    std::function<void(int k, int count, int timePoint)> Linking;
    std::function<void(const SeriesTimePoint& t, const LabelStack& labels)> Frame;
    // Every frame is linked.
    std::function<void()> Linked;
    // Before writing the mask of frame k of count.
    std::function<void(int k, int count)> Writing;
};

struct TrackingSummary {
    int TimePoints = 0; // from the first to the last the records list
    size_t Nuclei = 0;
    size_t Tracks = 0;
    int Divisions = 0;
    std::string LineagePicture; // the path of lineage.png
};

// Reads the run records of one stack, links the nuclei of its time points
// into tracks and writes tracks.csv, res_track.txt with maskNNN.tif and
// lineage.png into the output directory (WriteTrackResults), holding its
// DirectoryLock. Throws StackError naming the record, label file or output
// that cannot be used.
TrackingSummary TrackResultSeries(const TrackingSettings& settings, const TrackingHooks& hooks = {});

} // namespace caryndel::track
