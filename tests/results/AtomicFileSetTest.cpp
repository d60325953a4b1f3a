#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace caryndel;
using namespace caryndel::test;

namespace {

namespace fs = std::filesystem;

std::unique_ptr<AtomicFile> Temporary(const std::string& path, const std::string& content)
{
    return WriteTemporary(path, [&](std::ostream& out) { out << content; });
}

TEST(AtomicFileSet, CommitReplacesEveryFileAndLeavesOnlyThem)
{
    TempDir dir;
    WriteFile(dir.File("La_1.csv"), "old csv");
    WriteFile(dir.File("La_1.cont"), "old cont");
    AtomicFileSet set(dir.Path().string(), "La_1");
    EXPECT_EQ(set.JournalPath(), dir.File(".La_1.set"));
    set.Add(Temporary(dir.File("La_1.csv"), "new csv"));
    set.Add(Temporary(dir.File("La_1.cont"), "new cont"));
    set.Add(Temporary(dir.File("La_1.sgpj"), "marker"));
    // Before the commit the targets are untouched.
    EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "old csv");
    set.Commit();
    EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "new csv");
    EXPECT_EQ(ReadFile(dir.File("La_1.cont")), "new cont");
    EXPECT_EQ(ReadFile(dir.File("La_1.sgpj")), "marker");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"La_1.cont", "La_1.csv", "La_1.sgpj"}));
}

TEST(AtomicFileSet, UncommittedSetLeavesEveryTargetAsItWas)
{
    TempDir dir;
    WriteFile(dir.File("La_1.csv"), "old csv");
    {
        AtomicFileSet set(dir.Path().string(), "La_1");
        set.Add(Temporary(dir.File("La_1.csv"), "new csv"));
        set.Add(Temporary(dir.File("La_1.cont"), "new cont"));
        // A later file of the set fails: the caller drops the set.
        fs::create_directory(dir.File("La_1.sgpj"));
        EXPECT_THROW(set.Add(Temporary(dir.File("La_1.sgpj"), "marker")), StackError);
    }
    EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "old csv");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"La_1.csv", "La_1.sgpj"}));
}

// A journal this process left when a rename failed is replaced by its next
// commit of the set (a window program writes many sets in one process); a
// journal another process left is not.
TEST(AtomicFileSet, OwnLeftJournalIsReplacedAnotherIsNot)
{
    TempDir dir;
    {
        AtomicFileSet set(dir.Path().string(), "La_1");
        set.Add(Temporary(dir.File("La_1.csv"), "first"));
        fs::create_directory(dir.File("La_1.csv")); // made after the temporary: the rename fails
        WriteFile(dir.File("La_1.csv/inside"), "x");
        EXPECT_THROW(set.Commit(), StackError);
    }
    ASSERT_TRUE(fs::exists(dir.File(".La_1.set")));
    fs::remove_all(dir.File("La_1.csv"));
    AtomicFileSet again(dir.Path().string(), "La_1");
    again.Add(Temporary(dir.File("La_1.csv"), "second"));
    EXPECT_NO_THROW(again.Commit());
    EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "second");
    EXPECT_FALSE(fs::exists(dir.File(".La_1.set")));

    WriteFile(dir.File(".La_1.set"), "caryndel file set\n" + std::to_string(::getppid()) + "\nend\n");
    AtomicFileSet other(dir.Path().string(), "La_1");
    other.Add(Temporary(dir.File("La_1.csv"), "third"));
    try {
        other.Commit();
        ADD_FAILURE() << "not refused";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File(".La_1.set"));
    }
    EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "second");
}

TEST(AtomicFileSet, FileOfAnotherDirectoryIsRefused)
{
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    AtomicFileSet set(dir.Path().string(), "La_1");
    EXPECT_THROW(set.Add(Temporary(dir.File("sub/La_1.csv"), "x")), std::invalid_argument);
}

// The state a process leaves when it is killed while it replaces a set, made
// by hand: its temporaries (of a process id that is gone), some already
// renamed, and its journal.
struct InterruptedCase {
    const char* Name;
    bool JournalComplete; // the end line was written
    bool ProcessGone;
    const char* Target; // the second file's target name
    bool Completed; // the set is expected to be new afterwards
    bool JournalRemoved;
};

void PrintTo(const InterruptedCase& c, std::ostream* os)
{
    *os << c.Name;
}

class InterruptedSet : public ::testing::TestWithParam<InterruptedCase> { };

TEST_P(InterruptedSet, IsCompletedOnlyWhenItsJournalIsWholeAndItsProcessGone)
{
    const InterruptedCase& c = GetParam();
    pid_t pid = ::getpid();
    if (c.ProcessGone) {
        pid = ::fork();
        if (pid == 0)
            std::_Exit(0);
        ASSERT_GT(pid, 0);
        ::waitpid(pid, nullptr, 0);
    }
    TempDir dir;
    const std::string id = std::to_string(pid);
    const std::string renamed = ".La_1.csv.tmp-" + id + "-0000000a";
    const std::string pending = ".La_1.sgpj.tmp-" + id + "-0000000b";
    WriteFile(dir.File("La_1.csv"), "new csv"); // renamed before the process died
    WriteFile(dir.File(pending), "new marker");
    WriteFile(dir.File(c.Target), "old marker");
    std::string journal =
        "caryndel file set\n" + id + "\n" + renamed + "\nLa_1.csv\n" + pending + "\n" + c.Target + "\n";
    if (c.JournalComplete)
        journal += "end\n";
    WriteFile(dir.File(".La_1.set"), journal);

    const std::vector<std::string> done = CompleteInterruptedSets(dir.Path().string(), "La_");
    EXPECT_EQ(done.size(), c.JournalRemoved ? 1u : 0u);
    EXPECT_EQ(fs::exists(dir.File(".La_1.set")), !c.JournalRemoved);
    EXPECT_EQ(ReadFile(dir.File(c.Target)), c.Completed ? "new marker" : "old marker");
    EXPECT_EQ(fs::exists(dir.File(pending)), !c.Completed);
    if (!c.Completed && c.ProcessGone) {
        // The temporaries of a set never begun are stale: the sweep takes them.
        RemoveStaleTemporaries(dir.Path().string(), "La_");
        EXPECT_FALSE(fs::exists(dir.File(pending)));
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, InterruptedSet,
                         ::testing::Values(InterruptedCase{"completed", true, true, "La_1.sgpj", true, true},
                                           InterruptedCase{"journal_cut_short", false, true, "La_1.sgpj", false, true},
                                           InterruptedCase{"process_alive", true, false, "La_1.sgpj", false, false},
                                           // Names outside the set's prefix are not the set's: nothing is renamed.
                                           InterruptedCase{"foreign_target", true, true, "Other_1.sgpj", false, true}),
                         [](const ::testing::TestParamInfo<InterruptedCase>& info) {
                             return std::string(info.param.Name);
                         });

// A run killed between creating its journal and writing its process's line
// leaves the journal empty or cut inside that line: its set was never begun,
// so the journal goes (else every later commit of the set would find its
// name taken). A file that does not start as a journal is left alone.
TEST(InterruptedSet, JournalCutBeforeItsProcessIsRemoved)
{
    struct Case {
        const char* Text;
        bool Removed;
    };
    const Case cases[] = {{"", true},
                          {"caryndel fi", true},
                          {"caryndel file set\n", true},
                          {"caryndel file set\n123", true},
                          {"caryndel file set\nabc", false},
                          {"notes of mine\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "journal text '" << c.Text << "'");
        TempDir dir;
        WriteFile(dir.File(".La_1.set"), c.Text);
        WriteFile(dir.File("La_1.csv"), "old csv");
        const std::vector<std::string> done = CompleteInterruptedSets(dir.Path().string(), "La_");
        EXPECT_EQ(done.size(), c.Removed ? 1u : 0u);
        EXPECT_EQ(fs::exists(dir.File(".La_1.set")), !c.Removed);
        EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "old csv");
        if (c.Removed) {
            // The set can be committed again.
            AtomicFileSet set(dir.Path().string(), "La_1");
            set.Add(Temporary(dir.File("La_1.csv"), "new csv"));
            EXPECT_NO_THROW(set.Commit());
            EXPECT_EQ(ReadFile(dir.File("La_1.csv")), "new csv");
        }
    }
}

} // namespace
