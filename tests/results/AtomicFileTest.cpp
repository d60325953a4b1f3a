/*
 * Checks that a file is either written completely or left as it was, first through
 * WriteFileAtomically directly and then through the result writers built on files of their own
 * formats. Each test works in its own TempDir and compares both the target's content and the
 * directory listing, so a leftover temporary fails it as surely as a damaged target. The writers
 * are listed once in a table, and the parameterized tests run each of them against a missing
 * directory, an unwritable directory and a file size limit. Errors must arrive as StackError
 * carrying the path the caller passed, not that of a temporary.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/PreviewPicture.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>

using namespace caryndel;
using namespace caryndel::test;

namespace {

TEST(AtomicFile, WritesCompleteFileAndLeavesNoTemporary)
{
    TempDir dir;
    WriteFile(dir.File("out.txt"), "old content that is longer");
    WriteFileAtomically(dir.File("out.txt"), [](std::ostream& out) { out << "new"; });
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "new");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, WriterExceptionKeepsEarlierFile)
{
    TempDir dir;
    WriteFile(dir.File("out.txt"), "good");
    EXPECT_THROW(WriteFileAtomically(dir.File("out.txt"),
                                     [](std::ostream& out) {
                                         // Output has already gone to the stream when the
                                         // exception comes, so the case covers a partly produced
                                         // file and not just one never started.
                                         out << std::string(100000, 'x');
                                         throw std::runtime_error("interrupted");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "good");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, TargetThatIsADirectoryIsReported)
{
    TempDir dir;
    // A directory under the target's name does not stop a temporary from being created beside it,
    // so the failure is expected at the replacing step, and the listing below shows that the
    // temporary is gone too.
    std::filesystem::create_directory(dir.File("out.txt"));
    try {
        WriteFileAtomically(dir.File("out.txt"), [](std::ostream& out) { out << "x"; });
        FAIL() << "no error";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), dir.File("out.txt"));
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // system's reason after the colon is left open.
        EXPECT_EQ(e.problem().rfind("cannot replace the file: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.txt"});
}

// Devices and pipes are written into, never replaced by a file: here a pipe
// with a reader, /dev/null through a link (the link and the device stay),
// and a pipe nobody reads, which is an error rather than a wait.
TEST(AtomicFile, DevicesAndPipesAreWrittenIntoNotReplaced)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end, open before the write (which then does not wait):
    // a file renamed over the pipe would leave it empty.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WriteFileAtomically(fifo, [](std::ostream& out) { out << "through the pipe"; });
    char received[64] = {};
    // "through the pipe" is 16 bytes. The read leaves the last byte of the zeroed buffer alone, so
    // the text stays terminated for the string comparison.
    EXPECT_EQ(::read(reader, received, sizeof received - 1), 16);
    ::close(reader);
    EXPECT_STREQ(received, "through the pipe");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string link = dir.File("nowhere");
    std::filesystem::create_symlink("/dev/null", link);
    // Renaming a temporary onto this path would replace the link itself with a regular file, which
    // the is_symlink check would catch.
    WriteFileAtomically(link, [](std::ostream& out) { out << "gone"; });
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    const std::string unread = dir.File("unread");
    ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
    try {
        WriteFileAtomically(unread, [](std::ostream& out) { out << "x"; });
        FAIL() << "no error";
    } catch (const StackError& e) {
        EXPECT_EQ(e.path(), unread);
        EXPECT_EQ(e.problem(), "cannot write the file: no process reads the pipe");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(unread));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"nowhere", "pipe", "unread"}));
}

// ---------------------------------------------------------------------------
// Every writer reports a file it cannot write and keeps an earlier good file.

struct WriterCase {
    // Becomes the suffix of the test name, so it must be unique in the table and made of letters
    // and digits; FailedWriteKeepsEarlierFile also compares it to pick out one writer.
    const char* Name;
    const char* FileName;
    std::function<void(const std::string& path)> Save;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of the raw bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.Name;
}

std::vector<WriterCase> Writers()
{
    // Static because the lambdas use it without capturing it and run long after this function has
    // returned; the inputs they build point into its intensities.
    static const LabelFixture f = MainFixture();
    return {
        {"ObjectStatistics", "x.csv",
         [](const std::string& path) {
             ObjectStatisticsInput in;
             in.Volume = f.Ref();
             in.Intensities = &f.Intensities;
             in.Max = 255;
             SaveObjectStatisticsCsv(path, in, ProgramVariant::Batch);
         }},
        {"LabeledIcs", "x.ics", [](const std::string& path) { SaveLabeledObjectsIcs(path, f.Ref(), 1, 1); }},
        {"RoiContours", "x.cont", [](const std::string& path) { SaveROIContours(path, f.Ref()); }},
        {"MipContours", "x.cont", [](const std::string& path) { SaveMIPContours(path, f.Ref()); }},
        {"Project", "x.sgpj",
         [](const std::string& path) {
             SegmentationProject p;
             p.SourceFile = "s.ics";
             SaveSegmentationProject(path, p);
         }},
        {"PreviewPicture", "x.png",
         [](const std::string& path) {
             PreviewInput in;
             in.Volume = f.Ref();
             in.Sections = &f.Intensities;
             SavePreviewPicture(path, in);
         }},
    };
}

class WriterFailure : public ::testing::TestWithParam<WriterCase> { };

TEST_P(WriterFailure, MissingDirectoryNamesTheFile)
{
    TempDir dir;
    const std::string path = dir.File("missing/") + GetParam().FileName;
    try {
        GetParam().Save(path);
        FAIL() << "no error";
    } catch (const StackError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot create the file: No such file or directory", 0), 0u)
            << e.what();
    }
}

// A directory this process may not write in; as root, where permissions do
// not stop writes, a directory of /proc.
std::string UnwritableDirectory(const TempDir& dir)
{
    const std::string locked = dir.File("locked");
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string probe = locked + "/probe";
    // Trying to create a file answers the question directly, without looking at user ids: root
    // gets a descriptor despite the missing write permission, then the probe is removed and the
    // /proc path is used.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return locked;
    ::close(fd);
    ::unlink(probe.c_str());
    return "/proc/self";
}

TEST_P(WriterFailure, UnwritableDirectoryNamesTheFile)
{
    TempDir dir;
    const std::string path = UnwritableDirectory(dir) + "/" + GetParam().FileName;
    try {
        GetParam().Save(path);
        FAIL() << "no error";
    } catch (const StackError& e) {
        // The reason after the prefix is not compared, since it can differ between a locked
        // directory and /proc.
        EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot create the file: ", 0), 0u) << e.what();
    }
}

// Limits the size of files this process writes; writes beyond it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal is ignored before the limit drops, so no write can meet the limit while
        // SIGXFSZ would still end the process. The destructor undoes the two steps in reverse for
        // the same reason.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit changes. An unprivileged process may raise that again up to the hard
        // limit, which the destructor relies on.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int);
};

TEST_P(WriterFailure, FailedWriteKeepsEarlierFile)
{
    TempDir dir;
    const std::string path = dir.File(GetParam().FileName);
    WriteFile(path, "good");
    {
        // The limit holds for the whole process, so the earlier file is written before this scope
        // and the results are checked after it.
        FileSizeLimit limit(16); // every writer writes more
        try {
            GetParam().Save(path);
            FAIL() << "no error";
        } catch (const StackError& e) {
            EXPECT_EQ(e.path(), path);
            // The labelled volume's header is made by libics, which has its own words.
            if (std::string(GetParam().Name) != "LabeledIcs") {
                EXPECT_EQ(e.problem(), "cannot write the file: File too large");
            }
        }
    }
    EXPECT_EQ(ReadFile(path), "good");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{GetParam().FileName});
}

// Six writers and three tests give 18 test cases; a writer added to the table is covered by all
// three.
INSTANTIATE_TEST_SUITE_P(AllWriters, WriterFailure, ::testing::ValuesIn(Writers()),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.Name); });

} // namespace
