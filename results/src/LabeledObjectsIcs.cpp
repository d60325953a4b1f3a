/*
 * Saves a label volume as an ICS header and a separate data file of 32-bit floats. libics only
 * produces the header: it writes a small file pair into a private scratch directory, and the
 * header's bytes are read back before that directory is removed. The label data is written
 * directly, slice by slice, so the whole volume is never converted at once. Both results first go
 * to temporaries, which the caller commits in the order returned.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/ScopedCLocale.h"
#include "caryndel/StackError.h"

#include "CFormat.h"

#include <libics.h>
#include <libics_ll.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace caryndel {
namespace {

namespace fs = std::filesystem;

// The slash stays with the directory, so joining the two parts restores the path: "out/a.ics"
// gives "out/" and "a.ics", while "a.ics" gives an empty directory.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

constexpr char ScratchPrefix[] = "caryndel-ics-";

// Removes the scratch directories of this user's processes that are gone
// (a killed run cannot remove its own): "caryndel-ics-" PID "-" 6 characters.
void RemoveStaleScratch(const fs::path& base)
{
    // Errors end or skip the clean-up silently, since leftovers must not keep a new file from
    // being written.
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t start = sizeof ScratchPrefix - 1;
        if (name.compare(0, start, ScratchPrefix) != 0)
            continue;
        // Checks the exact shape of the name. In "caryndel-ics-4211-ab12Cd" the prefix takes 13
        // characters, the dash is at index 17 and the length is 24, which is 17 + 7.
        const size_t dash = name.find('-', start);
        if (dash == std::string::npos || dash == start || name.size() != dash + 7 ||
            name.find_first_not_of("0123456789", start) != dash)
            continue;
        // lstat does not follow links, so a symbolic link with a fitting name is not taken for a
        // directory.
        struct stat status { };
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
            continue;
        const long pid = std::strtol(name.c_str() + start, nullptr, 10);
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves that
        // it is gone; a refusal for lack of permission means it is alive. Values of 0 or below
        // would address process groups, and the cast back rejects numbers that do not fit pid_t.
        if (pid <= 0 || pid != static_cast<pid_t>(pid) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

// A private directory under the system's temporary directory, removed with
// everything in it when the object goes; named by the process, so that the
// next run removes one a killed process left.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& forPath)
    {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec)
            throw StackError(forPath, "no temporary directory for the ICS header: " + ec.message());
        {
            // Shared by all threads of the process; the lock is held during the sweep, so a second
            // writer waits for it to finish.
            static std::mutex mutex;
            static std::set<std::string> swept; // once per temporary directory
            const std::lock_guard<std::mutex> lock(mutex);
            if (swept.insert(base.string()).second)
                RemoveStaleScratch(base);
        }
        // mkdtemp replaces the six X characters in place, so the string has to be writable and
        // holds the real name afterwards.
        std::string pattern = (base / (ScratchPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw StackError(forPath, "cannot create a scratch directory in " + base.string() +
                                          " for the ICS header: " + std::strerror(errno));
        path_ = pattern;
    }
    ~ScratchDirectory()
    {
        // The overload with an error code is used because a destructor must not throw.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void Check(Ics_Error error, const std::string& path, const char* what)
{
    if (error != IcsErr_Ok)
        throw StackError(path, std::string("cannot write the ICS header (") + what + "): " + IcsGetErrorText(error));
}

// The slice must already hold SliceSize() values. Labels of 0 and below become 0; a float
// represents whole numbers exactly up to 16,777,216.
void FillSlice(const LabelVolumeRef& volume, int z, std::vector<float>& slice)
{
    const int32_t* labels = volume.Labels + volume.Index(z, 0, 0);
    for (size_t i = 0; i < volume.SliceSize(); ++i)
        slice[i] = labels[i] > 0 ? static_cast<float>(labels[i]) : 0.0f;
}

// The header as libics writes it for a file of the given name (without
// directory), with the first slice as data; returns the header's bytes.
std::string LibicsHeader(const std::string& headerPath, const std::string& name, const LabelVolumeRef& volume,
                         double xySpacing, double zSpacing)
{
    ScratchDirectory scratch(headerPath);
    const std::string scratchPath = (scratch.Path() / name).string();
    // Keeps five characters free, enough for a four-character extension and the terminating zero.
    if (scratchPath.size() + 5 >= ICS_MAXPATHLEN)
        throw StackError(headerPath, "file name too long for an ICS header");

    std::vector<float> firstSlice(volume.SliceSize());
    FillSlice(volume, 0, firstSlice);
    {
        const ScopedCLocale plainLocale; // see ScopedCLocale: libics and the process locale
        detail::CLocaleScope cLocale; // libics formats the scales with printf
        ICS* ics = nullptr;
        // "w1" selects ICS version 1, which keeps header and data in two files.
        Check(IcsOpen(&ics, scratchPath.c_str(), "w1"), headerPath, "open");
        // A single section is described as a 2D image, and zSpacing is then not used.
        const bool threeD = volume.Depth > 1;
        const size_t sizes[3] = {static_cast<size_t>(volume.Width), static_cast<size_t>(volume.Height),
                                 static_cast<size_t>(volume.Depth)};
        // After the first failure the remaining steps are skipped, but control still reaches
        // IcsClose.
        Ics_Error error = IcsSetLayout(ics, Ics_real32, threeD ? 3 : 2, sizes);
        if (error == IcsErr_Ok)
            error = IcsSetImelUnits(ics, 0.0, 1.0, "bits");
        const char* orders[3] = {"x", "y", "z"};
        const double scales[3] = {xySpacing, xySpacing, zSpacing};
        for (int d = 0; d < (threeD ? 3 : 2) && error == IcsErr_Ok; ++d) {
            error = IcsSetOrder(ics, d, orders[d], orders[d]);
            if (error == IcsErr_Ok)
                error = IcsSetPosition(ics, d, 0.0, scales[d], "micrometers");
        }
        if (error == IcsErr_Ok)
            error = IcsAddHistoryString(ics, "default", "end");
        if (error == IcsErr_Ok) {
            // Only the first slice goes through libics; the data file is ours.
            error = IcsSetData(ics, firstSlice.data(), firstSlice.size() * sizeof(float));
            // One slice is less than the 3D layout announces, so this size conflict is expected
            // there. In 2D the slice is the whole image and the same code counts as a failure.
            if (error == IcsErr_FSizeConflict && threeD)
                error = IcsErr_Ok;
        }
        // Closed before either Check, because Check throws and the handle would otherwise leak.
        // The earlier error is reported first, as it may be the cause of a failed close.
        const Ics_Error closed = IcsClose(ics);
        Check(error, headerPath, "layout");
        Check(closed, headerPath, "close");
    }

    char icsName[ICS_MAXPATHLEN];
    IcsGetIcsName(icsName, scratchPath.c_str(), 0);
    std::ifstream in(icsName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in || bytes.str().empty())
        throw StackError(headerPath, "cannot write the ICS header (libics wrote no header)");
    return bytes.str();
}

} // namespace

IcsPairNames LabeledIcsNames(const std::string& path)
{
    const auto [directory, name] = SplitPath(path);
    if (name.empty())
        throw StackError(path, "not a file name");
    if (name.size() + 5 >= ICS_MAXPATHLEN)
        throw StackError(path, "file name too long for an ICS header");
    char header[ICS_MAXPATHLEN];
    char data[ICS_MAXPATHLEN];
    // libics sees the name without its directory, so the length limit above applies to the name
    // alone; the directory is put back in the result.
    IcsGetIcsName(header, name.c_str(), 0);
    IcsGetIdsName(data, name.c_str());
    return {directory + header, directory + data};
}

void WriteLabelData(std::ostream& out, const LabelVolumeRef& volume)
{
    volume.Require("labelled volume");
    std::vector<float> slice(volume.SliceSize());
    for (int z = 0; z < volume.Depth; ++z) {
        FillSlice(volume, z, slice);
        out.write(reinterpret_cast<const char*>(slice.data()),
                  static_cast<std::streamsize>(slice.size() * sizeof(float)));
    }
}

std::vector<std::unique_ptr<AtomicFile>> WriteLabeledObjectsIcsTemporaries(const std::string& path,
                                                                           const LabelVolumeRef& volume,
                                                                           double xySpacing, double zSpacing)
{
    volume.Require("labelled volume");
    const IcsPairNames names = LabeledIcsNames(path);
    const std::string header = LibicsHeader(names.Header, SplitPath(path).second, volume, xySpacing, zSpacing);

    auto headerFile = WriteTemporary(names.Header, [&](std::ostream& out) {
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
    });
    // The data file comes first, so a caller that commits in order puts the new header in place
    // only after its data.
    std::vector<std::unique_ptr<AtomicFile>> files;
    files.push_back(WriteTemporary(names.Data, [&](std::ostream& out) { WriteLabelData(out, volume); }));
    files.push_back(std::move(headerFile));
    return files;
}

void SaveLabeledObjectsIcs(const std::string& path, const LabelVolumeRef& volume, double xySpacing, double zSpacing)
{
    // Both files are complete before either replaces an earlier one.
    for (const auto& file : WriteLabeledObjectsIcsTemporaries(path, volume, xySpacing, zSpacing))
        file->Commit();
}

} // namespace caryndel
