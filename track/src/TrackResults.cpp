// The files a tracking writes: table, challenge list and masks, lineage picture.
#include "caryndel/AtomicFile.h"
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/PreviewPicture.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"
#include "caryndel/TrackFiles.h"

#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace caryndel::track {
namespace {

// Six decimals for numbers of whatever size. The buffer takes 63 characters and snprintf cuts the
// rest, which would need more than fifty digits before the point.
std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// lstat looks at the link itself, where stat would follow it to its target. A path that does not
// exist makes lstat fail and passes, so a first write goes ahead.
void RefuseSymbolicLink(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        throw StackError(path, "is a symbolic link; refusing to write through it");
}

std::string Join(const std::string& directory, const std::string& name)
{
    return (std::filesystem::path(directory) / name).string();
}

void SaveMask(const std::string& path, const LabelStack& labels, double xySpacing, double zSpacing)
{
    RefuseSymbolicLink(path);
    // Starting at 0 gives a stack of pure background a top label of 0. The count handed on
    // includes the background: labels up to 12 make 13.
    int32_t top = 0;
    for (const int32_t v : labels.Labels)
        top = std::max(top, v);
    const LabelVolumeRef volume(labels.Labels, labels.Width, labels.Height, labels.Depth, top + 1);
    SaveLabeledObjectsTiff(path, volume, xySpacing, zSpacing);
}

// Rows of the tree: leaves one after the other in depth-first order of the
// lineages, a dividing track midway between its first and last daughter.
std::vector<double> TrackRows(const std::vector<Track>& tracks, int& leaves)
{
    // Indexed by track id, which counts from 1, hence the extra slot; slot 0 stays unused.
    // Daughters keep the order of the track list, and that order decides which one is first and
    // which last.
    std::vector<std::vector<int>> children(tracks.size() + 1);
    for (const Track& t : tracks)
        if (t.Parent > 0 && t.Parent <= static_cast<int>(tracks.size()))
            children[static_cast<size_t>(t.Parent)].push_back(t.Id);
    std::vector<double> row(tracks.size() + 1, 0.0);
    leaves = 0;
    // Iterative post-order: a track's row follows from its daughters'.
    for (const Track& root : tracks) {
        if (root.Parent != 0)
            continue;
        // Each entry holds a track id and the index of its next daughter to visit. The explicit
        // stack lets long lineages grow on the heap, not in nested calls.
        std::vector<std::pair<int, size_t>> stack{{root.Id, 0}};
        while (!stack.empty()) {
            auto& [id, next] = stack.back();
            const std::vector<int>& own = children[static_cast<size_t>(id)];
            if (next < own.size()) {
                // Growing the vector can move its entries and leave the references id and next
                // dangling, so the loop starts over at once. The daughter's id is read and next
                // advanced before the call.
                stack.emplace_back(own[next++], 0);
                continue;
            }
            // The daughters' rows are settled by now. A root with two leaf daughters gives them
            // rows 0 and 1 and takes 0.5 itself, with leaves ending at 2; a single daughter is
            // both front and back, so the parent shares its row.
            row[static_cast<size_t>(id)] =
                own.empty() ? leaves++
                            : 0.5 * (row[static_cast<size_t>(own.front())] + row[static_cast<size_t>(own.back())]);
            stack.pop_back();
        }
    }
    return row;
}

} // namespace

// Writes one row per nucleus and frame, in frame order. Parent and generation belong to the track
// and repeat on each of its rows; TimePoints must have an entry for each frame that holds nuclei.
void WriteTracksCsv(std::ostream& out, const Lineage& lineage, const TrackTableColumns& extra)
{
    out << "time_point,label,track_id,parent_track_id,generation,centroid_x_um,centroid_y_um,centroid_z_um,"
           "volume_um3,voxels";
    for (const std::string& name : extra.Names)
        out << ',' << name;
    out << '\n';
    for (size_t f = 0; f < lineage.Frames.size(); ++f)
        for (const TrackedNucleus& t : lineage.Frames[f]) {
            // Track ids count from 1, so id 1 is the first entry. An id outside the list makes
            // at() throw.
            const Track& track = lineage.Tracks.at(static_cast<size_t>(t.TrackId - 1));
            const NucleusMeasure& n = t.Nucleus;
            out << lineage.TimePoints[f] << ',' << n.Label << ',' << t.TrackId << ',' << track.Parent << ','
                << track.Generation << ',' << Fixed(n.X) << ',' << Fixed(n.Y) << ',' << Fixed(n.Z) << ','
                << Fixed(n.Volume) << ',' << n.Voxels;
            // Cells gives the text of all the extra columns in one piece, so its commas must agree
            // with the names in the header. Without extra names it is not called.
            if (!extra.Names.empty())
                out << ',' << extra.Cells(static_cast<int>(f), n.Label);
            out << '\n';
        }
}

// Returns a copy in which each nucleus carries its track id. Labels without an entry in nuclei,
// and negative ones, become background.
LabelStack RelabelByTrack(const LabelStack& labels, const std::vector<TrackedNucleus>& nuclei)
{
    LabelStack out = labels;
    std::vector<std::pair<int32_t, int32_t>> map;
    map.reserve(nuclei.size());
    for (const TrackedNucleus& t : nuclei)
        map.emplace_back(t.Nucleus.Label, t.TrackId);
    // lower_bound below needs this order. Pairs sort by label first, and searching with the
    // smallest possible track id lands on the label's first pair.
    std::sort(map.begin(), map.end());
    // Remembers the last lookup, so a run of equal voxels costs one search. The starting 0 cannot
    // be mistaken for a label, because values of zero and below are dealt with before the
    // comparison.
    int32_t lastLabel = 0, lastTrack = 0;
    for (int32_t& v : out.Labels) {
        if (v <= 0) {
            v = 0;
            continue;
        }
        // With label 5 on track 1 and label 9 untracked, the voxels 5 5 9 5 become 1 1 0 1 after
        // three searches. lastLabel must be taken before v is overwritten with the track id.
        if (v != lastLabel) {
            const auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(v, INT32_MIN));
            lastLabel = v;
            lastTrack = it != map.end() && it->first == v ? it->second : 0;
        }
        v = lastTrack;
    }
    return out;
}

// Frames run along x and the rows from TrackRows along y, both scaled so that the usual picture
// stays near 1600 by 1200 pixels. Track ids must run from 1 to the number of tracks, since they
// index row and root directly.
cv::Mat DrawLineage(const Lineage& lineage)
{
    const std::vector<Track>& tracks = lineage.Tracks;
    // At least one frame, so the divisions below and the time axis also work for an empty lineage.
    const int frames = std::max<int>(1, static_cast<int>(lineage.Frames.size()));
    int leaves = 0;
    const std::vector<double> row = TrackRows(tracks, leaves);
    // 100 frames get 16 pixels each; 20 frames would get 80 and are held at 48. Beyond 1600 frames
    // the step stays at 1 and the picture grows wider.
    const int step = std::clamp(1600 / frames, 1, 48); // pixels per frame
    // 200 leaves give rows of 6 pixels; 50 would give 24 and are held at 14. The floor of 2 lets
    // the picture grow taller for very many leaves.
    const int rowHeight = std::clamp(1200 / std::max(leaves, 1), 2, 14);
    const int left = 50, top = 30, bottom = 40, right = 20;
    const int width = std::max(left + right + step * frames, 420); // room for the caption
    const int height = top + bottom + rowHeight * std::max(leaves, 1);
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    // Gives the middle of a frame's column and of a row, which may be fractional. With a step of
    // 16 and rows of 14 pixels, frame 0 at row 0.5 lies at x = 50 + 8 = 58 and y = 30 + 7 + 7 =
    // 44.
    const auto at = [&](int frame, double r) {
        return cv::Point(left + frame * step + step / 2, top + static_cast<int>(r * rowHeight) + rowHeight / 2);
    };
    // The lineage's root gives the colour.
    std::vector<int> root(tracks.size() + 1, 0);
    // One pass is enough only when a parent stands before its daughters in the list; the daughter
    // copies the root that its parent has already received.
    for (const Track& t : tracks)
        root[static_cast<size_t>(t.Id)] = t.Parent > 0 ? root[static_cast<size_t>(t.Parent)] : t.Id;
    const int thickness = rowHeight >= 6 ? 2 : 1;
    for (const Track& t : tracks) {
        const cv::Vec3b c = PreviewColour(root[static_cast<size_t>(t.Id)]);
        const cv::Scalar colour(c[0], c[1], c[2]);
        const double r = row[static_cast<size_t>(t.Id)];
        cv::line(picture, at(t.Begin, r), at(t.End, r), colour, thickness, cv::LINE_8);
        if (t.Parent > 0) {
            const Track& parent = tracks[static_cast<size_t>(t.Parent - 1)];
            const cv::Point from = at(parent.End, row[static_cast<size_t>(parent.Id)]);
            const cv::Point to = at(t.Begin, r);
            // The link is an elbow: vertical at the parent's last frame to the daughter's row,
            // then along that row to the daughter's first frame.
            cv::line(picture, from, cv::Point(from.x, to.y), colour, 1, cv::LINE_8);
            cv::line(picture, cv::Point(from.x, to.y), to, colour, 1, cv::LINE_8);
        }
    }
    // Time axis: about ten labelled ticks.
    const cv::Scalar ink(40, 40, 40);
    const int axis = height - bottom + 6;
    cv::line(picture, cv::Point(left, axis), cv::Point(left + step * frames, axis), ink, 1, cv::LINE_8);
    // Whole-number division: 45 frames give a tick at every 4th frame, 12 in all. Below 20 frames
    // each frame has its own.
    const int every = std::max(1, frames / 10);
    for (int f = 0; f < frames; f += every) {
        const int x = left + f * step + step / 2;
        cv::line(picture, cv::Point(x, axis), cv::Point(x, axis + 4), ink, 1, cv::LINE_8);
        // A frame without a time point in the list is labelled with its index.
        const int timePoint =
            f < static_cast<int>(lineage.TimePoints.size()) ? lineage.TimePoints[static_cast<size_t>(f)] : f;
        cv::putText(picture, std::to_string(timePoint), cv::Point(x - 6, axis + 18), cv::FONT_HERSHEY_SIMPLEX, 0.4, ink,
                    1, cv::LINE_8);
    }
    // Counts the tracks that have a parent. The caption halves this number, taking two daughters
    // per division, so 4 daughter tracks read as 2 divisions.
    int divisions = 0;
    for (const Track& t : tracks)
        divisions += t.Parent > 0 ? 1 : 0;
    cv::putText(picture,
                std::to_string(tracks.size()) + " tracks, " + std::to_string(divisions / 2) +
                    " divisions; time point along x",
                cv::Point(left, 20), cv::FONT_HERSHEY_SIMPLEX, 0.45, ink, 1, cv::LINE_8);
    return picture;
}

// Masks are written first, one file per frame, then table, picture and track list together as one
// set. labelsOf is asked for one frame at a time, so a long series does not need to be in memory
// at once.
void WriteTrackResults(const std::string& directory, const Lineage& lineage,
                       const std::function<LabelStack(int frame)>& labelsOf, double xySpacing, double zSpacing,
                       const std::function<void(int frame)>& progress, const TrackTableColumns& extra)
{
    const int frames = static_cast<int>(lineage.Frames.size());
    const std::string table = Join(directory, "tracks.csv");
    const std::string list = Join(directory, "res_track.txt");
    const std::string picturePath = Join(directory, "lineage.png");
    // These three paths are tested before the first mask is written; SaveMask tests each mask's
    // own path.
    for (const std::string& path : {table, list, picturePath})
        RefuseSymbolicLink(path);
    // A run killed while renaming is completed, then what killed runs left
    // is swept (the set's temporaries are what the sweep would remove).
    CompleteInterruptedSets(directory, "tracks");
    for (const char* prefix : {"mask", "tracks.csv", "res_track.txt", "lineage.png"})
        RemoveStaleTemporaries(directory, prefix);
    for (int f = 0; f < frames; ++f) {
        if (progress)
            progress(f);
        const LabelStack masks = RelabelByTrack(labelsOf(f), lineage.Frames[static_cast<size_t>(f)]);
        SaveMask(Join(directory, CtcMaskName("mask", f, frames)), masks, xySpacing, zSpacing);
    }
    const cv::Mat picture = DrawLineage(lineage);
    // Commit is reached only after all three temporaries have been written. An exception from one
    // of the writers leaves the function before that.
    AtomicFileSet set(directory, "tracks");
    set.Add(WriteTemporary(table, [&](std::ostream& out) { WriteTracksCsv(out, lineage, extra); }));
    set.Add(WriteTemporary(picturePath, [&](std::ostream& out) {
        const std::vector<uint8_t> png = EncodePng(picture);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }));
    set.Add(WriteTemporary(list, [&](std::ostream& out) { WriteCtcTracks(out, lineage.Tracks); }));
    set.Commit();
}

// Writes the masks exactly as labelsOf gives them, without RelabelByTrack, so their labels must
// already be the ids in tracks. The list comes last: an exception from a mask leaves before the
// list is touched.
void WriteCtcTruth(const std::string& directory, const std::vector<Track>& tracks,
                   const std::function<LabelStack(int frame)>& labelsOf, int frameCount, double xySpacing,
                   double zSpacing)
{
    const std::string list = Join(directory, "man_track.txt");
    RefuseSymbolicLink(list);
    for (int f = 0; f < frameCount; ++f)
        SaveMask(Join(directory, CtcMaskName("man_track", f, frameCount)), labelsOf(f), xySpacing, zSpacing);
    WriteFileAtomically(list, [&](std::ostream& out) { WriteCtcTracks(out, tracks); });
}

} // namespace caryndel::track
