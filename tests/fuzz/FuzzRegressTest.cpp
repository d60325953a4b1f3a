// Replays the inputs the fuzzer found (and the hostile headers kept beside
// them) through the readers, each in a child process: it must end normally,
// whatever the reader said about the file, and stay within a bounded peak
// of memory.

#include "FuzzInput.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace caryndel {
namespace {

namespace fs = std::filesystem;

// Far above what reading any kept input needs (a few MB), far below what the
// hostile headers once took (gigabytes).
constexpr long PeakLimitKiB = 512L * 1024;

std::vector<fs::path> KeptInputs()
{
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(CARYNDEL_FUZZ_CORPUS))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' && entry.path().extension() != ".md")
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

struct ChildResult {
    int Status = 0;
    long PeakKiB = 0;
};

ChildResult ReplayInChild(const fs::path& input, const std::string& directory)
{
    const std::string bytes = test::ReadFile(input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        fuzz::ReadStackInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), directory);
        ::_exit(0);
    }
    ChildResult result;
    struct rusage usage { };
    if (pid < 0 || ::wait4(pid, &result.Status, 0, &usage) != pid)
        result.Status = -1;
    result.PeakKiB = usage.ru_maxrss;
    return result;
}

TEST(FuzzRegressTest, KeptInputsReadWithoutCrashWithinBoundedMemory)
{
    const std::vector<fs::path> inputs = KeptInputs();
    ASSERT_GE(inputs.size(), 5u) << "the kept inputs are missing from " << CARYNDEL_FUZZ_CORPUS;
    test::TempDir dir;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const ChildResult r = ReplayInChild(input, dir.Path().string());
        ASSERT_TRUE(WIFEXITED(r.Status)) << "ended by signal " << (WIFSIGNALED(r.Status) ? WTERMSIG(r.Status) : 0);
        EXPECT_EQ(WEXITSTATUS(r.Status), 0);
        EXPECT_LT(r.PeakKiB, PeakLimitKiB);
    }
}

// The layout of an input: the header before the separator, the data after
// it; a valid pair reads, so the replay does exercise the readers.
TEST(FuzzRegressTest, InputLayoutReachesTheReaders)
{
    test::TempDir dir;
    std::string input = "\t\nics_version\t1.0\nfilename\tin\nlayout\tparameters\t3\nlayout\torder\tbits\tx\ty\n"
                        "layout\tsizes\t8\t4\t3\nrepresentation\tformat\tinteger\nrepresentation\tsign\tunsigned\n";
    input += fuzz::DataSeparator;
    for (int i = 0; i < 12; ++i)
        input += static_cast<char>(i * 20);
    EXPECT_EQ(fuzz::ReadStackInput(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir.Path().string()),
              4); // header and one time point, both variants
    input.resize(input.size() - 1); // the data end early: the header alone reads
    EXPECT_EQ(fuzz::ReadStackInput(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir.Path().string()),
              0);
}

} // namespace
} // namespace caryndel
