/*
 * Gathers the run records of one segmented stack into a single list of time points with their
 * label files. RunRecordsOf turns a mix of directories and record files into record paths, and
 * ReadResultSeries parses these in turn and merges their entries. All records must agree on the
 * stack and the voxel size, which the first one sets.
 */
#include "caryndel/ResultSeries.h"

#include "caryndel/RunRecord.h"
#include "caryndel/StackError.h"
#include "caryndel/TidyTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace caryndel::track {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The length test comes first, as the subtraction would wrap around for a text shorter than the
// ending. Case matters: ".TIF" does not match.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The labelled TIFF when the set has one (faster to read), else the ICS header.
std::string LabelFileOf(const Json& files, const fs::path& directory)
{
    // The first .tif wins at once, whatever its place in the list. Empty when there is neither
    // kind, which the caller reports.
    std::string ics;
    for (const Json& file : files) {
        const std::string name = file.get<std::string>();
        if (EndsWith(name, ".tif"))
            return (directory / name).string();
        if (EndsWith(name, ".ics"))
            ics = (directory / name).string();
    }
    return ics;
}

} // namespace

// Keeps the order of the given paths. That order matters, since the first record becomes the
// reference for the others.
std::vector<std::string> RunRecordsOf(const std::vector<std::string>& paths)
{
    std::vector<std::string> records;
    for (const std::string& path : paths) {
        // With an error code the file tests return false for an unreadable or absent path instead
        // of throwing, so it ends in the StackError below.
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            const std::vector<std::string> found = RunRecordsIn(path);
            if (found.empty())
                throw StackError(path, "no run record (*_run.json) in the directory");
            records.insert(records.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(path, ec)) {
            records.push_back(path);
        } else {
            throw StackError(path, "neither a result directory nor a run record");
        }
    }
    return records;
}

ResultSeries ReadResultSeries(const std::vector<std::string>& records)
{
    ResultSeries series;
    // Keyed by time point, so entries spread over several records come out once and in rising
    // order.
    std::map<int, std::string> labels;
    bool first = true;
    for (const std::string& recordPath : records) {
        std::ifstream in(recordPath, std::ios::binary);
        if (!in)
            throw StackError(recordPath, "cannot open the run record");
        // Covers broken JSON, a missing key and a value of the wrong type alike, so the error
        // names the record.
        try {
            const Json record = Json::parse(in);
            const std::string stack = record.at("input").at("path").get<std::string>();
            const double xy = record.at("voxel_size").at("XYSpacing").at("value").get<double>();
            const double z = record.at("voxel_size").at("ZSpacing").at("value").get<double>();
            if (first) {
                series.Stack = stack;
                series.Variant = record.value("engine_variant", std::string());
                series.XYSpacing = xy;
                series.ZSpacing = z;
                first = false;
            } else if (stack != series.Stack) {
                throw StackError(recordPath, "segments " + stack + ", the records before it " + series.Stack +
                                                 "; a tracking follows one stack");
            } else if (xy != series.XYSpacing || z != series.ZSpacing) {
                throw StackError(recordPath, "gives another voxel size than the records before it");
            }
            // File names in a record are relative to the directory the record lies in.
            const fs::path directory = fs::path(recordPath).parent_path();
            for (const Json& entry : record.at("results")) {
                const int t = entry.at("time_point").get<int>();
                // An entry without "files" is kept with an empty path, as a time point without
                // labels. One that lists files but no label stack among them is an error.
                const std::string file = entry.contains("files") ? LabelFileOf(entry.at("files"), directory) : "";
                if (entry.contains("files") && file.empty())
                    throw StackError(recordPath, "time point " + std::to_string(t) +
                                                     " has no labelled stack (the run wrote neither ics nor tif)");
                // A result fills in a time point that had none, and an entry without files never
                // removes one. If one record gives time point 4 no files and another gives it a
                // TIFF, the TIFF is used in either order. Two different files for it are refused.
                const auto [it, added] = labels.emplace(t, file);
                if (!added && it->second.empty())
                    it->second = file;
                else if (!added && !file.empty() && it->second != file)
                    throw StackError(recordPath, "time point " + std::to_string(t) + " has results in " + file +
                                                     " and in " + it->second);
            }
        } catch (const Json::exception& e) {
            throw StackError(recordPath, std::string("not a run record: ") + e.what());
        }
    }
    // Written as a negated test so that NaN is refused too.
    if (!(series.XYSpacing > 0.0 && series.ZSpacing > 0.0))
        throw StackError(records.empty() ? std::string("(no record)") : records.front(),
                         "the voxel size is not positive");
    for (const auto& [t, path] : labels)
        series.TimePoints.push_back({t, path});
    return series;
}

} // namespace caryndel::track
