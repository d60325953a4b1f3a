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
// exception from write leaves any earlier file in place and propagates. A
// character device or a pipe at path (also behind a link: /dev/null,
// /dev/stdout) is written into, not replaced; one that cannot be opened (a
// pipe nobody reads) and a block device throw StackError naming path.
void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Writes one file's content through an AtomicFile and finishes it (synced,
// the target not touched yet). An exception from write, or a target that a
// file cannot replace (a directory), throws StackError naming path.
std::unique_ptr<AtomicFile> WriteTemporary(const std::string& path, const std::function<void(std::ostream&)>& write);

// Files of one directory that replace their targets together.
//
// Every file is written to its temporary and finished first (WriteTemporary,
// or AtomicFile::Finish); Commit then writes the set's journal, a small file
// beside them that lists each temporary with its target, syncs it, renames
// the files into place in the order they were added, so that the last one
// marks the set complete, syncs the directory and removes the journal. A
// process that dies before the journal is complete leaves every target as it
// was (its temporaries are stale, see RemoveStaleTemporaries); one that dies
// while renaming leaves the journal, and CompleteInterruptedSets finishes its
// renames. So a reader finds every file of a set old or every one new
// whenever no journal of the set is present.
class AtomicFileSet {
public:
    // name: what the set is called in its journal's name, "." NAME ".set" in
    // directory (which holds every file of the set).
    AtomicFileSet(std::string directory, const std::string& name);
    ~AtomicFileSet();
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Adds a finished file (finished here when it is not yet); it must lie in
    // the set's directory.
    void Add(std::unique_ptr<AtomicFile> file);
    bool Empty() const { return files_.empty(); }
    const std::string& JournalPath() const { return journal_; }

    // Replaces the targets. Throws StackError naming the journal when it
    // cannot be written (every target then stays as it was) or naming the
    // first file that could not be renamed (the journal is then left, marking
    // the set incomplete). Temporaries of a set that was not committed are
    // removed when the set goes.
    void Commit();

private:
    std::string directory_;
    std::string journal_;
    std::vector<std::unique_ptr<AtomicFile>> files_;
};

// The journal of the set called name in directory.
std::string AtomicFileSetJournal(const std::string& directory, const std::string& name);

// Completes in directory the sets whose names start with namePrefix and that
// a process now gone was renaming when it ended: the temporaries its journal
// lists that still exist replace their targets, then the journal goes. A
// journal that is not complete (the process ended while writing it, even
// before naming itself) is only removed: its set was never begun. Returns the
// journals dealt with.
std::vector<std::string> CompleteInterruptedSets(const std::string& directory, const std::string& namePrefix);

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
