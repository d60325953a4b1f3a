// caryndel-segment in an output directory others can write into: whatever
// someone put at a name the run creates (a link to a file elsewhere, a pipe,
// a directory), no file outside the directory changes and the run ends.

#include "caryndel/ResultSet.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/Synth.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace caryndel;
using caryndel::test::ReadFile;

namespace {

struct Ended {
    bool Finished = false; // false: still running at the deadline, then killed
    int Status = -1;
    std::string Log;
};

// Runs caryndel-segment; a run still going after a generous deadline (one
// blocked on a pipe) is killed and reported as not finished.
Ended RunSegment(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::vector<std::string> args{CARYNDEL_SEGMENT_EXE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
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
    Ended ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended.Log = ReadFile(log);
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended.Finished = true;
    ended.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.Log = ReadFile(log);
    return ended;
}

enum class Planted { LinkToOutsideFile, Pipe, Directory };

const char* NameOf(Planted kind)
{
    switch (kind) {
    case Planted::LinkToOutsideFile:
        return "link";
    case Planted::Pipe:
        return "pipe";
    case Planted::Directory:
        return "directory";
    }
    return "";
}

class HostileFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = fs::temp_directory_path() / ("caryndel-hostile-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        synth::SynthOptions o;
        o.Width = 40;
        o.Height = 36;
        o.Depth = 6;
        o.TimePoints = 1;
        o.Nuclei = 3;
        o.Seed = 7;
        synth::WriteIcs(synth::Generate(o), (dir_ / "series").string());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static inline fs::path dir_;
};

// Every name a run of time point 1 with every file kind creates in its
// output directory (the temporaries' names are new each time and made
// exclusively), each with a link to a file outside it, a pipe and a
// directory holding a file.
TEST_F(HostileFolder, NothingOutsideChangesAndTheRunEnds)
{
    const TimePointFileNames names = OutputFileNames("Lseries", 1);
    const std::vector<std::string> created{names.ObjectStatistics,
                                           names.MipContours,
                                           names.LabeledIcs,
                                           LabeledIcsNames(names.LabeledIcs).Data,
                                           names.RoiContours,
                                           names.Project,
                                           names.LabeledTiff,
                                           names.Preview,
                                           "." + names.SetName + ".set",
                                           "Lseries_run.json"};
    const fs::path victim = dir_ / "victim.txt";
    const std::string victimText = "another user's file\n";
    const std::string input = ReadFile(dir_ / "series.ics") + ReadFile(dir_ / "series.ids");
    int cases = 0, refused = 0;
    for (const std::string& name : created) {
        for (const Planted kind : {Planted::LinkToOutsideFile, Planted::Pipe, Planted::Directory}) {
            SCOPED_TRACE(name + " as a " + NameOf(kind));
            caryndel::test::WriteFile(victim, victimText);
            const fs::path out = dir_ / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            const fs::path at = out / name;
            switch (kind) {
            case Planted::LinkToOutsideFile:
                fs::create_symlink(victim, at);
                break;
            case Planted::Pipe:
                ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
                break;
            case Planted::Directory:
                fs::create_directory(at);
                caryndel::test::WriteFile(at / "inside.txt", victimText);
                break;
            }
            const Ended run = RunSegment({(dir_ / "series.ics").string(), "-q", "-o", out.string(), "--write",
                                          "csv,mip,ics,roi,sgpj,tif", "--preview"},
                                         dir_ / "run.log");
            ++cases;
            EXPECT_TRUE(run.Finished) << "still running after 60 s";
            EXPECT_TRUE(run.Status == 0 || run.Status == 1) << run.Status << "\n" << run.Log;
            EXPECT_EQ(ReadFile(victim), victimText);
            EXPECT_EQ(ReadFile(dir_ / "series.ics") + ReadFile(dir_ / "series.ids"), input);
            if (kind == Planted::Directory) {
                EXPECT_EQ(ReadFile(at / "inside.txt"), victimText);
            }
            if (run.Status == 1) {
                ++refused;
                EXPECT_NE(run.Log.find(name), std::string::npos) << "the message names no file:\n" << run.Log;
            }
            // Whatever was planted either stays or gave way to a result file.
            struct stat status { };
            const bool stays = ::lstat(at.c_str(), &status) == 0;
            EXPECT_TRUE(stays) << "the name was removed";
            if (stays && !S_ISREG(status.st_mode)) {
                EXPECT_EQ(run.Status, 1) << "a result file is missing but the run reported success";
            }
        }
    }
    RecordProperty("cases", cases);
    RecordProperty("refused", refused);
}

} // namespace
