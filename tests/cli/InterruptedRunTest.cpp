// caryndel-segment killed while it writes, and two runs into one directory:
// every time point's result files are all from one run, old or new, and a
// following run leaves no temporary behind.

#include "caryndel/ResultSet.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;

namespace {

constexpr int TimePoints = 6;

using Files = std::map<std::string, std::string>; // name -> content

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Every regular file of d by name (hidden ones too), but the run record: it
// belongs to the run as a whole, not to a time point's set.
Files Contents(const fs::path& d)
{
    Files files;
    for (const auto& e : fs::directory_iterator(d))
        if (e.is_regular_file() && !EndsWith(e.path().filename().string(), "_run.json"))
            files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

std::vector<std::string> Hidden(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

// A caryndel-segment process writing into a directory.
class Segment {
public:
    Segment(const std::string& input, const fs::path& out, const std::vector<std::string>& options, const fs::path& log)
    {
        std::vector<std::string> args{CARYNDEL_SEGMENT_EXE, input, "-q", "-o", out.string()};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Segment() { Wait(); }

    bool Running()
    {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }
    void Kill() { Send(SIGKILL); }
    void Send(int signal)
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }
    // The exit status; -1 when killed.
    int Wait()
    {
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_)
            pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// A series of six time points, the files of an "old" run (other parameters,
// other seeds: every file but the project file differs) and of the "new" run
// that the tests interrupt.
class InterruptedRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = fs::temp_directory_path() / ("caryndel-interrupted-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        synth::SynthOptions o;
        o.Width = 48;
        o.Height = 44;
        o.Depth = 8;
        o.TimePoints = TimePoints;
        o.Nuclei = 4;
        o.Seed = 11;
        synth::WriteIcs(synth::Generate(o), (dir_ / "series").string());
        ASSERT_EQ(Segment(Input(), dir_ / "old", OldOptions(), dir_ / "old.log").Wait(), 0)
            << ReadFile(dir_ / "old.log");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Segment(Input(), dir_ / "new", {}, dir_ / "new.log").Wait(), 0) << ReadFile(dir_ / "new.log");
        runTime_ = std::chrono::steady_clock::now() - start;
        old_ = Contents(dir_ / "old");
        new_ = Contents(dir_ / "new");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string Input() { return (dir_ / "series.ics").string(); }
    static std::vector<std::string> OldOptions() { return {"--seeds", "shape", "--delta-k-rg", "0.3"}; }

    // A directory holding the old run's files.
    static fs::path OldCopy(const std::string& name)
    {
        const fs::path d = dir_ / name;
        fs::remove_all(d);
        fs::copy(dir_ / "old", d);
        return d;
    }

    // Checks that each time point's files in d are all the old run's or all
    // the new run's (a file both runs write alike fits either); a set whose
    // journal is present is being replaced and is left out. Returns how
    // many sets are new.
    static int CheckSetsWhole(const fs::path& d)
    {
        const Files now = Contents(d);
        int fresh = 0;
        for (int n = 1; n <= TimePoints; ++n) {
            const TimePointFileNames names = OutputFileNames("Lseries", n);
            if (now.count("." + names.SetName + ".set"))
                continue;
            const std::vector<std::string> set{names.ObjectStatistics, names.MipContours,
                                               names.LabeledIcs,       LabeledIcsNames(names.LabeledIcs).Data,
                                               names.RoiContours,      names.Project};
            bool allOld = true, allNew = true;
            for (const std::string& f : set) {
                const auto it = now.find(f);
                EXPECT_NE(it, now.end()) << f;
                if (it == now.end())
                    return fresh;
                allOld = allOld && it->second == old_.at(f);
                allNew = allNew && it->second == new_.at(f);
            }
            EXPECT_TRUE(allOld || allNew) << "time point " << n << " mixes the two runs";
            fresh += allNew && !allOld;
        }
        return fresh;
    }

    static inline fs::path dir_;
    static inline Files old_, new_;
    static inline std::chrono::steady_clock::duration runTime_{};
};

// Old and new differ in every file but the labelled stack's header and the
// project file, which name only sizes and files.
TEST_F(InterruptedRun, ReferenceRunsDifferInEveryOtherFile)
{
    ASSERT_EQ(old_.size(), 6u * TimePoints);
    ASSERT_EQ(new_.size(), old_.size());
    for (const auto& [name, content] : new_) {
        const std::string extension = fs::path(name).extension().string();
        EXPECT_EQ(content == old_.at(name), extension == ".sgpj" || extension == ".ics") << name;
    }
}

// Killed at points spread over the run, and right when a set's temporaries
// or its journal appear: every set is whole, and the next run (which writes
// only time point 1) completes what was being replaced and removes every
// temporary.
TEST_F(InterruptedRun, KilledRunLeavesEverySetWhole)
{
    struct Point {
        double Fraction; // of the uninterrupted run's time; < 0: on a file's appearance
        const char* Wait; // for a hidden name containing this (a set's first temporary, its journal)
    };
    const std::vector<Point> points{{0.1, ""},  {0.25, ""},        {0.4, ""},    {0.55, ""},  {0.7, ""},
                                    {0.85, ""}, {-1, ".csv.tmp-"}, {-1, ".set"}, {-1, ".set"}};
    int killedWithJournal = 0, setsChecked = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k);
        const fs::path out = OldCopy("kill-" + std::to_string(k));
        Segment run(Input(), out, {}, dir_ / "kill.log");
        if (points[k].Fraction >= 0) {
            std::this_thread::sleep_for(runTime_ * points[k].Fraction);
        } else {
            // Watch the directory until a file of the kind appears.
            const auto give_up = std::chrono::steady_clock::now() + 10 * runTime_;
            bool seen = false;
            while (!seen && run.Running() && std::chrono::steady_clock::now() < give_up)
                for (const std::string& name : Hidden(out))
                    seen = seen || name.find(points[k].Wait) != std::string::npos;
        }
        run.Kill();
        run.Wait();
        const std::vector<std::string> left = Hidden(out);
        for (const std::string& name : left)
            killedWithJournal += name.size() > 4 && name.compare(name.size() - 4, 4, ".set") == 0;
        CheckSetsWhole(out);
        setsChecked += TimePoints;

        Segment following(Input(), out, {"-t", "1"}, dir_ / "following.log");
        ASSERT_EQ(following.Wait(), 0) << ReadFile(dir_ / "following.log");
        EXPECT_TRUE(Hidden(out).empty()) << "left: " << (Hidden(out).empty() ? "" : Hidden(out)[0]);
        EXPECT_GE(CheckSetsWhole(out), 1);
        setsChecked += TimePoints;
        fs::remove_all(out);
    }
    RecordProperty("sets_checked", setsChecked);
    RecordProperty("kills_with_journal", killedWithJournal);
}

// SIGINT and SIGTERM while a set is being written (its first temporary or
// its journal seen) and while the next time point is segmented (the first
// set seen complete): the set being written is finished or the time point
// being segmented dropped (no journal, no temporary stays), the status is
// the signal's, and the record says the run was stopped and lists exactly
// the time points whose sets are new.
TEST_F(InterruptedRun, SignalledRunStopsCleanlyAndSaysSo)
{
    using Json = nlohmann::json;
    const std::string firstNew = new_.at("Lseries_t001.csv");
    const std::vector<std::function<bool(const fs::path&)>> points{
        [](const fs::path& out) {
            for (const std::string& name : Hidden(out))
                if (name.find(".tmp-") != std::string::npos && name.find("probe") == std::string::npos)
                    return true;
            return false;
        },
        [](const fs::path& out) {
            for (const std::string& name : Hidden(out))
                if (EndsWith(name, ".set"))
                    return true;
            return false;
        },
        [&firstNew](const fs::path& out) { return ReadFile(out / "Lseries_t001.csv") == firstNew; },
    };
    int stopped = 0;
    for (const int signal : {SIGINT, SIGTERM}) {
        for (size_t k = 0; k < points.size(); ++k) {
            const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
            SCOPED_TRACE(name + " at point " + std::to_string(k));
            const fs::path out = OldCopy("signal");
            Segment run(Input(), out, {}, dir_ / "signal.log");
            const auto give_up = std::chrono::steady_clock::now() + 10 * runTime_;
            while (run.Running() && std::chrono::steady_clock::now() < give_up && !points[k](out)) { }
            run.Send(signal);
            const int status = run.Wait();
            const std::string log = ReadFile(dir_ / "signal.log");
            const int fresh = CheckSetsWhole(out);
            EXPECT_TRUE(Hidden(out).empty()) << "left: " << (Hidden(out).empty() ? "" : Hidden(out)[0]);
            if (status == 0) { // done before the signal came
                EXPECT_EQ(fresh, TimePoints);
                continue;
            }
            ++stopped;
            EXPECT_EQ(status, 128 + signal) << log;
            EXPECT_NE(log.find(name + " received"), std::string::npos) << log;
            EXPECT_GE(fresh, 1);
            EXPECT_LT(fresh, TimePoints);
            const Json record = Json::parse(ReadFile(out / "Lseries_run.json"));
            EXPECT_EQ(record["interrupted"]["signal"], name);
            std::vector<int> completed;
            for (int t = 1; t <= fresh; ++t)
                completed.push_back(t);
            EXPECT_EQ(record["interrupted"]["completed_time_points"], Json(completed));
            ASSERT_EQ(record["results"].size(), static_cast<size_t>(fresh));
            for (const Json& entry : record["results"])
                EXPECT_EQ(entry["run"], record["run"]);
        }
    }
    EXPECT_GT(stopped, 0);
    RecordProperty("stopped", stopped);
}

// A killed run leaves new sets under a record of the run before: the table
// tells the replaced statistics file from the record's own and leaves it out.
TEST_F(InterruptedRun, TableWarnsOfAFolderMixingRuns)
{
    const fs::path out = OldCopy("mixed");
    const TimePointFileNames names = OutputFileNames("Lseries", 2);
    for (const std::string& f : {names.ObjectStatistics, names.MipContours, names.LabeledIcs,
                                 LabeledIcsNames(names.LabeledIcs).Data, names.RoiContours, names.Project})
        fs::copy_file(dir_ / "new" / f, out / f, fs::copy_options::overwrite_existing);
    const std::string command = std::string(CARYNDEL_TABLE_EXE) + " " + out.string() + " -o " +
                                (out / "table.csv").string() + " 2>" + (dir_ / "table.log").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadFile(dir_ / "table.log");
    EXPECT_NE(log.find((out / "Lseries_t002.csv").string() + " was replaced by another run than the one " +
                       (out / "Lseries_run.json").string() + " describes"),
              std::string::npos)
        << log;
    const std::string table = ReadFile(out / "table.csv");
    EXPECT_NE(table.find("\nseries,1,"), std::string::npos);
    EXPECT_EQ(table.find("\nseries,2,"), std::string::npos) << "rows of the replaced file";
    EXPECT_NE(table.find("\nseries,3,"), std::string::npos);
}

// Two runs started together into one directory: the second is refused with
// a message, or runs after the first; each set is whole either way.
TEST_F(InterruptedRun, ConcurrentRunsNeverMixASet)
{
    int refused = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const fs::path out = OldCopy("concurrent");
        Segment first(Input(), out, {}, dir_ / "first.log");
        Segment second(Input(), out, OldOptions(), dir_ / "second.log");
        const int a = first.Wait(), b = second.Wait();
        for (const auto& [status, log] : {std::pair{a, dir_ / "first.log"}, std::pair{b, dir_ / "second.log"}}) {
            if (status == 0)
                continue;
            EXPECT_EQ(status, 1);
            EXPECT_NE(ReadFile(log).find("another run is writing into the directory"), std::string::npos)
                << ReadFile(log);
            ++refused;
        }
        EXPECT_TRUE(a == 0 || b == 0);
        CheckSetsWhole(out);
        EXPECT_TRUE(Hidden(out).empty());
    }
    RecordProperty("refused", refused);
}

} // namespace
