#pragma once

#include "caryndel/Linker.h"
#include "caryndel/TrackMeasures.h"

#include <opencv2/core.hpp>

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace caryndel::track {

// The labels of a labelled ICS pair (any integer or float sample type; of
// its time point timePoint, 1-based, when it has several) or of a
// multi-page TIFF (8, 16 or 32-bit unsigned samples, one page per section),
// chosen by the file's content. Voxel sizes are left at 1 um. Throws
// StackError naming the file.
LabelStack ReadLabelFile(const std::string& path, int timePoint = 1);

// Columns after the tracks table's own: their names, and a row's cells
// (as many as names, joined by commas) for the nucleus label of frame.
struct TrackTableColumns {
    std::vector<std::string> Names;
    std::function<std::string(int frame, int32_t label)> Cells;
};

// One row per nucleus per frame, ordered by frame and label: time_point,
// label, track_id, parent_track_id, generation, centroid_x_um, centroid_y_um,
// centroid_z_um, volume_um3, voxels, then extra's columns.
void WriteTracksCsv(std::ostream& out, const Lineage& lineage, const TrackTableColumns& extra = {});

// The Cell Tracking Challenge's track list: "L B E P" per track, frames
// 0-based, P the parent track (0: none).
void WriteCtcTracks(std::ostream& out, const std::vector<Track>& tracks);
// Reads it back (generations recomputed from the parents). Throws StackError
// naming path for a line that is not four non-negative integers, B > E, a
// label given twice or a parent that is not listed.
std::vector<Track> ReadCtcTracks(std::istream& in, const std::string& path);

// The name of the mask of frame in a series of frameCount frames, as the
// challenge names them: prefix + three digits (four from 1000 frames on) +
// ".tif" ("mask007.tif", "man_track007.tif").
std::string CtcMaskName(const std::string& prefix, int frame, int frameCount);

// labels with each nucleus's label replaced by its track id (nuclei as the
// lineage gives them for that frame; labels it does not list become 0).
LabelStack RelabelByTrack(const LabelStack& labels, const std::vector<TrackedNucleus>& nuclei);

// The division tree over time: one horizontal line per track from its first
// to its last frame, a connector from a dividing track to each daughter,
// lineages in colours, time points along the bottom (8-bit BGR).
cv::Mat DrawLineage(const Lineage& lineage);

// Writes the tracks table (tracks.csv), the challenge's list (res_track.txt)
// and masks (maskNNN.tif, values track ids, from labelsOf(frame)) and the
// lineage picture (lineage.png) into directory, which must exist. Each mask
// replaces its file once complete; the list, table and picture replace theirs
// together after the masks (AtomicFileSet), so a complete res_track.txt
// means complete masks; what a killed run left is completed or swept first.
// A target that is a symbolic link is refused.
// progress(frame) is called before each mask; extra adds columns to the
// table. Throws StackError naming the file that cannot be written.
void WriteTrackResults(const std::string& directory, const Lineage& lineage,
                       const std::function<LabelStack(int frame)>& labelsOf, double xySpacing, double zSpacing,
                       const std::function<void(int frame)>& progress = {}, const TrackTableColumns& extra = {});

// Writes a ground truth in the challenge's layout: man_track.txt and
// man_trackNNN.tif, each file atomically, the list last.
void WriteCtcTruth(const std::string& directory, const std::vector<Track>& tracks,
                   const std::function<LabelStack(int frame)>& labelsOf, int frameCount, double xySpacing,
                   double zSpacing);

} // namespace caryndel::track
