#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace caryndel {
namespace {

std::string ErrnoText(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

// The part of the target's name in its temporary's name.
constexpr size_t NameKept = 64;

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// An output buffer on a file descriptor that remembers the first error, so
// that the message can give its reason even when it is noticed later.
class AtomicFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }
    ~Buffer() override { Close(); }

    int Error() const { return error_; }

    // Writes what is buffered; false (and Error() set) on failure.
    bool Drain()
    {
        const char* p = pbase();
        size_t left = static_cast<size_t>(pptr() - pbase());
        while (left > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno != EINTR)
                    error_ = errno;
                continue;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        setp(data_.data(), data_.data() + data_.size());
        return error_ == 0;
    }

    // Drains, syncs to disk and closes; false on any failure.
    bool Finish()
    {
        if (!Drain())
            return false;
        if (::fsync(fd_) != 0 && error_ == 0)
            error_ = errno;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error_ == 0)
            error_ = errno;
        return error_ == 0;
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    int fd_;
    int error_ = 0;
    std::vector<char> data_;
};

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), stream_(nullptr)
{
    const std::string name = NameOf(path_);
    if (name.empty() || name == "." || name == "..")
        throw StackError(path_, "not a file name");
    // A new file beside the target, with the permissions of a plain new file
    // (0666 less the umask); the name stays within the file system's limit.
    const std::string stem =
        DirectoryOf(path_) + "/." + name.substr(0, NameKept) + ".tmp-" + std::to_string(::getpid()) + "-";
    std::random_device device;
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(device()));
        const std::string candidate = stem + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = candidate;
            buffer_ = std::make_unique<Buffer>(fd);
            stream_.rdbuf(buffer_.get());
            return;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    throw StackError(path_, "cannot create the file: " + ErrnoText(error));
}

AtomicFile::~AtomicFile()
{
    if (!committed_)
        Discard();
}

void AtomicFile::Discard() noexcept
{
    buffer_->Close();
    ::unlink(temporary_.c_str());
}

void AtomicFile::Finish()
{
    if (finished_)
        return;
    stream_.flush();
    if (!stream_ || !buffer_->Finish())
        throw StackError(path_, "cannot write the file: " + ErrnoText(buffer_->Error()));
    finished_ = true;
}

void AtomicFile::Commit()
{
    if (committed_)
        return;
    Finish();
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw StackError(path_, "cannot replace the file: " + ErrnoText(errno));
    committed_ = true;
}

namespace {

// Writes the content straight into the device or pipe at path (followed
// through links): a file renamed over it would take its place, and a
// program asked to write to /dev/null or /dev/stdout would replace them.
// A pipe nobody reads is an error, not a wait; a block device (a disk) is
// refused.
void WriteIntoSpecialFile(const std::string& path, const struct stat& status,
                          const std::function<void(std::ostream&)>& write)
{
    if (S_ISBLK(status.st_mode))
        throw StackError(path, "a block device is no file to write a result to");
    std::ostringstream content;
    write(content);
    const std::string text = content.str();
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw StackError(path, "cannot write the file: " + (errno == ENXIO && S_ISFIFO(status.st_mode)
                                                                ? std::string("no process reads the pipe")
                                                                : ErrnoText(errno)));
    int error = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    for (size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw StackError(path, "cannot write the file: " + ErrnoText(error));
}

} // namespace

void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        WriteIntoSpecialFile(path, status, write);
        return;
    }
    AtomicFile file(path);
    write(file.Stream());
    file.Commit();
}

namespace {

// Whether the process pid is gone (not merely someone else's).
bool ProcessGone(long pid)
{
    return pid > 0 && pid == static_cast<pid_t>(pid) && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Makes the renames in directory durable; a file system that cannot sync a
// directory has nothing to make durable.
void SyncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void CheckReplaceable(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw StackError(path, "cannot replace the file: " + ErrnoText(EISDIR));
}

constexpr char JournalTitle[] = "caryndel file set";
constexpr char JournalEnd[] = "end";
// Far beyond the journal of any set (a few lines per file).
constexpr off_t MaxJournalBytes = 1 << 20;

// The content of the regular file at path, read without following a link or
// waiting on a pipe; nothing when the name holds anything else.
std::optional<std::string> ReadSmallRegularFile(const std::string& path, off_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status { };
    std::optional<std::string> text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maxBytes) {
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text->size() + static_cast<size_t>(n) > static_cast<size_t>(maxBytes)) {
                if (n != 0)
                    text.reset();
                break;
            }
            text->append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

// The process a journal names, or 0 when the text is not a journal.
long JournalProcess(const std::string& text)
{
    std::istringstream in(text);
    std::string title, pidText;
    if (!std::getline(in, title) || title != JournalTitle || !std::getline(in, pidText))
        return 0;
    errno = 0;
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    return errno != 0 || end == pidText.c_str() || *end != '\0' ? 0 : pid;
}

// Whether text is the start of a journal cut before its process's line was
// whole: the process ended between creating the journal and writing it, so
// its set was never begun and no process can be asked about it.
bool JournalCutBeforeItsProcess(const std::string& text)
{
    const std::string title = std::string(JournalTitle) + "\n";
    if (text.size() <= title.size())
        return title.compare(0, text.size(), text) == 0;
    if (text.compare(0, title.size(), title) != 0)
        return false;
    const std::string pid = text.substr(title.size());
    return pid.find_first_not_of("0123456789") == std::string::npos;
}

// Creates the journal new, never through a link or onto a pipe, device or
// directory someone put at its name. A journal this process left (a rename
// of an earlier commit failed) is replaced.
int CreateJournal(const std::string& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        const std::optional<std::string> old = ReadSmallRegularFile(path, MaxJournalBytes);
        if (!old || JournalProcess(*old) != static_cast<long>(::getpid()) || ::unlink(path.c_str()) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::unique_ptr<AtomicFile> WriteTemporary(const std::string& path, const std::function<void(std::ostream&)>& write)
{
    CheckReplaceable(path);
    auto file = std::make_unique<AtomicFile>(path);
    try {
        write(file->Stream());
    } catch (const StackError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw StackError(path, "not enough memory to write the file");
    } catch (const std::exception& e) {
        throw StackError(path, e.what());
    }
    file->Finish();
    return file;
}

std::string AtomicFileSetJournal(const std::string& directory, const std::string& name)
{
    return (directory.empty() ? std::string(".") : directory) + "/." + name + ".set";
}

AtomicFileSet::AtomicFileSet(std::string directory, const std::string& name)
    : directory_(directory.empty() ? "." : std::move(directory)), journal_(AtomicFileSetJournal(directory_, name))
{
}

AtomicFileSet::~AtomicFileSet() = default; // uncommitted files remove their temporaries

void AtomicFileSet::Add(std::unique_ptr<AtomicFile> file)
{
    if (DirectoryOf(file->Path()) != directory_)
        throw std::invalid_argument(file->Path() + ": not in the directory of its file set, " + directory_);
    file->Finish();
    files_.push_back(std::move(file));
}

void AtomicFileSet::Commit()
{
    if (files_.empty())
        return;
    // The journal: each temporary with its target, then an end line, so that
    // a journal cut short is recognised as a set never begun.
    std::string text = std::string(JournalTitle) + "\n" + std::to_string(::getpid()) + "\n";
    for (const auto& file : files_) {
        const std::string temporary = NameOf(file->TemporaryPath()), target = NameOf(file->Path());
        if (target.find('\n') != std::string::npos)
            throw StackError(file->Path(), "a file name with a line break cannot be part of a file set");
        text += temporary + "\n" + target + "\n";
    }
    text += std::string(JournalEnd) + "\n";
    {
        const int fd = CreateJournal(journal_);
        if (fd < 0)
            throw StackError(journal_,
                             "cannot write the journal of the file set: " +
                                 (errno == EEXIST ? std::string("something else has its name") : ErrnoText(errno)));
        size_t done = 0;
        int error = 0;
        while (done < text.size() && error == 0) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno != EINTR)
                error = errno;
            else if (n > 0)
                done += static_cast<size_t>(n);
        }
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            ::unlink(journal_.c_str());
            throw StackError(journal_, "cannot write the journal of the file set: " + ErrnoText(error));
        }
    }
    SyncDirectory(directory_);

    // From here on the set is replaced: a failed rename is reported, the
    // others still go, and the journal stays to mark the set incomplete.
    std::string firstError;
    std::string failedPath;
    for (const auto& file : files_) {
        try {
            file->Commit();
        } catch (const StackError& e) {
            if (failedPath.empty()) {
                failedPath = e.path();
                firstError = e.problem();
            }
        }
    }
    SyncDirectory(directory_);
    if (!failedPath.empty())
        throw StackError(failedPath, firstError);
    ::unlink(journal_.c_str());
}

std::vector<std::string> CompleteInterruptedSets(const std::string& directory, const std::string& namePrefix)
{
    namespace fs = std::filesystem;
    const std::string dir = directory.empty() ? "." : directory;
    const std::string start = "." + namePrefix;
    std::vector<std::string> done;
    std::error_code ec;
    fs::directory_iterator entries(dir, ec);
    std::vector<std::string> journals;
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const std::string entry = entries->path().filename().string();
        if (entry.size() > start.size() + 4 && entry.compare(0, start.size(), start) == 0 &&
            entry.compare(entry.size() - 4, 4, ".set") == 0)
            journals.push_back(dir + "/" + entry);
    }
    std::sort(journals.begin(), journals.end());
    for (const std::string& journal : journals) {
        const std::optional<std::string> text = ReadSmallRegularFile(journal, MaxJournalBytes);
        if (!text)
            continue; // not a file of ours: left as it is
        const long pid = JournalProcess(*text);
        if (pid == 0 && JournalCutBeforeItsProcess(*text)) {
            // Left by a run killed right after it created the journal; in
            // its place the next commit of the set would find "something
            // else" and refuse forever.
            if (::unlink(journal.c_str()) == 0)
                done.push_back(journal);
            continue;
        }
        if (pid == 0 || !ProcessGone(pid))
            continue; // not a journal, or its process may still be renaming
        std::istringstream in(*text);
        std::string skipped;
        std::getline(in, skipped);
        std::getline(in, skipped);
        std::vector<std::pair<std::string, std::string>> renames;
        bool complete = false;
        for (std::string temporary, target; std::getline(in, temporary);) {
            if (temporary == JournalEnd) {
                complete = true;
                break;
            }
            if (!std::getline(in, target))
                break;
            // Only names in this directory: a temporary of AtomicFile's and a
            // target of the set's own names.
            if (temporary.find('/') != std::string::npos || target.find('/') != std::string::npos ||
                temporary.rfind(".", 0) != 0 || temporary.find(".tmp-") == std::string::npos ||
                target.compare(0, namePrefix.size(), namePrefix) != 0)
                break;
            renames.emplace_back(dir + "/" + temporary, dir + "/" + target);
        }
        bool renamed = true;
        if (complete) {
            for (const auto& [temporary, target] : renames) {
                struct stat status { };
                if (::lstat(temporary.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                    std::rename(temporary.c_str(), target.c_str()) != 0)
                    renamed = false;
            }
            SyncDirectory(dir);
        }
        if (renamed && ::unlink(journal.c_str()) == 0)
            done.push_back(journal);
    }
    return done;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& directory, const std::string& namePrefix)
{
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator entries(directory.empty() ? "." : directory, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        // "." NAME ".tmp-" PID "-" 8 hex digits, NAME cut at NameKept bytes.
        const std::string entry = entries->path().filename().string();
        const size_t mark = entry.rfind(".tmp-");
        if (entry.size() < 2 || entry[0] != '.' || mark == std::string::npos || mark < 2)
            continue;
        const std::string name = entry.substr(1, mark - 1);
        const bool ours = name.size() < NameKept
                              ? name.compare(0, namePrefix.size(), namePrefix) == 0 && name.size() > namePrefix.size()
                              : name.compare(0, std::min(namePrefix.size(), NameKept), namePrefix, 0, NameKept) == 0;
        if (!ours)
            continue;
        const std::string rest = entry.substr(mark + 5);
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 8 ||
            rest.find_first_not_of("0123456789") != dash ||
            rest.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
            continue;
        errno = 0;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (errno != 0 || pid <= 0 || pid != static_cast<pid_t>(pid))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // alive, or not ours to ask about
        std::error_code removeError;
        if (fs::remove(entries->path(), removeError))
            removed.push_back(entries->path().string());
    }
    return removed;
}

DirectoryLock::DirectoryLock(const std::string& directory)
{
    fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw StackError(directory, "cannot open the directory: " + ErrnoText(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw StackError(directory, error == EWOULDBLOCK ? "another run is writing into the directory"
                                                         : "cannot lock the directory: " + ErrnoText(error));
    }
}

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

} // namespace caryndel
