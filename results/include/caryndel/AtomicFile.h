#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace caryndel {

// A file that appears under its name only once it is complete.
//
// The constructor creates a temporary file in the target's directory; the
// content goes to Stream(); Commit() flushes it to disk and renames it over
// the target. Until Commit() succeeds an earlier file of the same name stays
// untouched, and the destructor removes the temporary file of an uncommitted
// or failed write. Every failure throws StackError naming the target file and
// the reason.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::ostream& Stream() { return stream_; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

    // Checks that everything was written and syncs it to disk; the target
    // is not touched yet. Called by Commit when not done before, so that
    // several files can be completed before any of them replaces its target.
    void Finish();
    // Finishes and renames the file into place.
    void Commit();

private:
    void Discard() noexcept;

    class Buffer;

    std::string path_;
    std::string temporary_;
    std::unique_ptr<Buffer> buffer_;
    std::ostream stream_;
    bool finished_ = false;
    bool committed_ = false;
};

// Writes one file through AtomicFile: write formats the whole content. An
// exception from write leaves any earlier file in place and propagates.
void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Removes from directory the temporaries AtomicFile made for files whose
// names start with namePrefix when the process that made them is gone (a
// killed run leaves them). Returns their paths; entries that cannot be
// removed are left.
std::vector<std::string> RemoveStaleTemporaries(const std::string& directory, const std::string& namePrefix);

// An exclusive lock (flock) on a directory, held while the object lives, so
// that two runs never write their result files into one directory at once.
// Throws StackError naming the directory when another process holds it or it
// cannot be opened.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace caryndel
