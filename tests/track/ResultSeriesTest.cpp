/*
 * Writes small run records into a temporary folder and reads them back as one series of time
 * points. Record builds the JSON text, RunRecordsOf finds the records of a folder and
 * ReadResultSeries merges them. One test checks the merged series, the other that a second record
 * which does not fit is refused.
 */
#include "caryndel/ResultSeries.h"
#include "caryndel/StackError.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace caryndel::test {
namespace {

// A run record of the fields the tracking reads: results of the given time
// points with the given files (none: the time point failed).
std::string Record(const std::string& input, double xy, const std::vector<std::pair<int, std::string>>& results)
{
    std::string text = "{\"input\": {\"path\": \"" + input +
                       "\"}, \"voxel_size\": {\"XYSpacing\": {\"value\": " + std::to_string(xy) +
                       "}, \"ZSpacing\": {\"value\": 2.0}}, \"results\": [";
    for (size_t k = 0; k < results.size(); ++k) {
        const auto& [t, files] = results[k];
        text += (k ? ", " : "") + std::string("{\"time_point\": ") + std::to_string(t);
        // An empty file list stands for a failed time point, which gets a reason instead of files.
        text += files.empty() ? ", \"failed\": \"out of memory\"}" : ", \"files\": [" + files + "]}";
    }
    return text + "]}";
}

TEST(ResultSeries, GathersTheTimePointsOfSeveralRecords)
{
    TempDir dir;
    WriteFile(dir.File("a_t002_run.json"), Record("/s/e.ics", 0.5,
                                                  {{2, "\"La_t002.csv\", \"La_t002.ics\", "
                                                       "\"La_t002.ids\", \"La_t002.tif\""}}));
    // The record with time point 2 was written first; the series must still run 1, 2, 3. Time
    // point 3 failed and keeps its place with an empty path.
    WriteFile(dir.File("a_t001_run.json"), Record("/s/e.ics", 0.5, {{1, "\"La_t001.ics\", \"La_t001.ids\""}, {3, ""}}));
    const track::ResultSeries series = track::ReadResultSeries(track::RunRecordsOf({dir.Path().string()}));
    EXPECT_EQ(series.Stack, "/s/e.ics");
    EXPECT_EQ(series.XYSpacing, 0.5);
    EXPECT_EQ(series.ZSpacing, 2.0);
    ASSERT_EQ(series.TimePoints.size(), 3u);
    EXPECT_EQ(series.TimePoints[0].LabelPath, dir.File("La_t001.ics"));
    EXPECT_EQ(series.TimePoints[1].LabelPath, dir.File("La_t002.tif")); // the TIFF when there is one
    EXPECT_EQ(series.TimePoints[2].LabelPath, ""); // failed
}

TEST(ResultSeries, RefusesRecordsThatDoNotMakeOneSeries)
{
    // Each pair is a second record and a part of the message it must cause. The third, for
    // example, fits in stack and voxel size but repeats time point 1, which the first record
    // already has.
    const std::vector<std::pair<std::string, std::string>> cases{
        {Record("/s/other.ics", 0.5, {{2, "\"Lo_t002.ics\""}}), "a tracking follows one stack"},
        {Record("/s/e.ics", 0.7, {{2, "\"La_t002.ics\""}}), "another voxel size"},
        {Record("/s/e.ics", 0.5, {{1, "\"Lb_t001.ics\""}}), "time point 1 has results in"},
        {Record("/s/e.ics", 0.5, {{2, "\"La_t002.csv\""}}), "time point 2 has no labelled stack"},
        {"{\"input\": {}}", "not a run record"},
    };
    for (const auto& [second, problem] : cases) {
        TempDir dir;
        WriteFile(dir.File("a_run.json"), Record("/s/e.ics", 0.5, {{1, "\"La_t001.ics\""}}));
        WriteFile(dir.File("b_run.json"), second);
        try {
            track::ReadResultSeries({dir.File("a_run.json"), dir.File("b_run.json")});
            ADD_FAILURE() << "accepted " << second;
        } catch (const StackError& e) {
            // The blame goes to the second record, since the first one is valid alone.
            EXPECT_EQ(e.path(), dir.File("b_run.json"));
            EXPECT_NE(e.problem().find(problem), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace caryndel::test
