// Several time points segmented at once: the same files, outcomes and hook
// order as one after the other.
#include "caryndel/IcsReader.h"
#include "caryndel/SeriesRun.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;
using caryndel::test::TempDir;

namespace {

// What one run shows to the outside. Two runs count as equal when these parts agree.
struct Observed {
    SeriesRunResult Result;
    std::vector<std::string> Calls; // Started, Done and Failed, with their time point
    std::map<std::string, std::string> Files; // by name
};

// The test parameter is the number of jobs. The series is made once for the suite and only read
// afterwards, and each run writes to a folder of its own.
class SeriesJobs : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        synth::SynthOptions o;
        o.Width = 48;
        o.Height = 40;
        o.Depth = 8;
        o.TimePoints = 5;
        o.Nuclei = 4;
        o.Seed = 5;
        synth::WriteIcs(synth::Generate(o), dir_->File("series"));
    }
    static void TearDownTestSuite() { delete dir_; }

    // Runs time points 1-5 into a new folder where time point 3's statistics
    // file cannot be written; stopAfter > 0 asks to stop once that many are done.
    static Observed Run(int jobs, const std::string& name, int stopAfter = 0)
    {
        SeriesRunSettings s;
        s.InputPath = dir_->File("series.ics");
        ReadIcsHeader(s.InputPath, s.Header);
        s.Parameters.XYSpacing = s.Header.XYSpacing;
        s.Parameters.ZSpacing = s.Header.ZSpacing;
        s.Parameters.Seeds = SeedMethod::Shape;
        s.Parameters.NucleusDiameter = AutoNucleusDiameter;
        s.OutputDirectory = dir_->File(name);
        s.BaseName = "Lseries";
        s.Files = OutputFiles{true, false, false, false, false, true, false}; // csv and tif
        // Writing a file fails where a directory has its name. Creating this directory also
        // creates the output folder above it.
        fs::create_directories(dir_->File(name + "/Lseries_t003.csv")); // in the way of a file
        SeriesSegmenter segmenter(s);
        Observed seen;
        SeriesRunHooks hooks;
        // Calls is filled without a lock, so the test relies on the hooks being called one at a
        // time.
        hooks.Started = [&](size_t, int t) { seen.Calls.push_back("started " + std::to_string(t)); };
        // Atomic, so StopRequested may read the count on another thread than the one that calls
        // Done.
        std::atomic<int> done{0};
        hooks.Done = [&](size_t, const TimePointOutcome& o) {
            ++done;
            seen.Calls.push_back("done " + std::to_string(o.TimePoint) + (o.Ok() ? "" : " with errors"));
        };
        hooks.Failed = [&](size_t, const TimePointFailure& f) {
            seen.Calls.push_back("failed " + std::to_string(f.TimePoint));
        };
        // With stopAfter at 0 the run is never asked to stop.
        hooks.StopRequested = [&] { return stopAfter > 0 && done >= stopAfter; };
        seen.Result = RunSeries(segmenter, {1, 2, 3, 4, 5}, hooks, jobs);
        // The blocking directory is skipped, as it is not a regular file.
        for (const auto& entry : fs::directory_iterator(s.OutputDirectory))
            if (entry.is_regular_file())
                seen.Files[entry.path().filename().string()] = ReadFile(entry.path());
        return seen;
    }

    static inline TempDir* dir_ = nullptr;
};

TEST_P(SeriesJobs, GiveTheFilesOutcomesAndOrderOfOneJob)
{
    const int jobs = GetParam();
    // The job count is part of the folder name because the suite's instances share one temporary
    // folder.
    const Observed one = Run(1, "one" + std::to_string(jobs));
    const Observed many = Run(jobs, "many" + std::to_string(jobs));
    // Compares the order as well as the content of the calls.
    EXPECT_EQ(many.Calls, one.Calls);
    EXPECT_EQ(many.Files, one.Files);
    EXPECT_EQ(many.Files.size(), 8u); // csv and tif of all but the third, whose set is refused whole
    ASSERT_EQ(many.Result.Outcomes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(many.Result.Outcomes[i].Nuclei, one.Result.Outcomes[i].Nuclei);
        EXPECT_EQ(many.Result.Outcomes[i].EstimatedNucleusDiameter, one.Result.Outcomes[i].EstimatedNucleusDiameter);
        // Index 2 is time point 3. It counts as an outcome with two errors, not as a failure, and
        // the time points after it still run.
        EXPECT_EQ(many.Result.Outcomes[i].Errors.size(), i == 2 ? 2u : 0u);
    }
    EXPECT_EQ(many.Result.Reached, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_P(SeriesJobs, AStopWritesNothingOfTheTimePointsAfter)
{
    // With several jobs, later time points may already be under way when the stop is asked for,
    // yet they must leave no file.
    const Observed seen = Run(GetParam(), "stopped" + std::to_string(GetParam()), 2);
    EXPECT_TRUE(seen.Result.Stopped);
    EXPECT_EQ(seen.Result.Reached, (std::vector<int>{1, 2}));
    for (const auto& [name, bytes] : seen.Files)
        EXPECT_TRUE(name.find("_t001") != std::string::npos || name.find("_t002") != std::string::npos) << name;
    // Two time points with a csv and a tif each.
    EXPECT_EQ(seen.Files.size(), 4u);
}

// Eight jobs are more than the five time points, so some have nothing to do.
INSTANTIATE_TEST_SUITE_P(Jobs, SeriesJobs, ::testing::Values(2, 3, 8));

} // namespace
