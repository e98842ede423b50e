/*
 * Keeps frames waiting for an archive both in memory and in a text file, one row a frame, so that
 * they outlast the program. Frames are appended to the file before they join frames_, handed out
 * from the front by waiting(), and dropped from the front by taken(), which rewrites the file with
 * what is left. Each outbox has a file and a lock file of its own in a folder shared by the
 * outboxes of one archive; a constructor takes over the rows of files whose lock nobody holds.
 * After construction mutex_ guards the frames, the descriptors and the file together.
 */
#include "outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include "pair_value.h"
#include "stable_hash.h"

namespace qualt1 {
namespace {

std::string why(int error)
{
    return std::strerror(error);
}

// Writes all of a text to a file and flushes it to the device.
void writeDurably(int fd, std::string_view text, const std::filesystem::path& file)
{
    while (!text.empty()) {
        // A write may take only part of the text, so what it took is cut from the front and the
        // loop goes on with the rest; one interrupted by a signal is simply tried again.
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw OutboxError("cannot write the outbox " + file.string() + ": " + why(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (::fdatasync(fd) != 0) throw OutboxError("cannot write the outbox " + file.string() + ": " + why(errno));
}

// Tabs part the fields of a row and newlines part the rows, so neither may stand in a text as
// itself. The backslash is doubled so that unescape() can tell a real one from the start of an
// escape.
void escape(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

// Undoes escape() in one pass, taking a backslash and the character after it together. A backslash
// followed by the letter t is stored as two backslashes and a t, and comes back as those two
// characters, not as a tab. A lone backslash at the end is kept.
std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Without a precision, to_chars writes the shortest digits that read back as the same double,
// whatever the locale, so a frame's numbers survive the file unchanged.
void number(std::string& out, double value)
{
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

// The whole field must be a number: "12x" and an empty field both give none.
std::optional<double> numberOf(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A name no other program picks: the process and a random number.
std::string ownName()
{
    // A process number alone would not do: the system uses it again once the process has ended,
    // and one process may hold several outboxes.
    std::random_device device;
    char name[64];
    std::snprintf(name, sizeof name, "run-%ld-%08x", static_cast<long>(::getpid()), device());
    return name;
}

}  // namespace

std::filesystem::path Outbox::folderFor(const std::string& archiveName)
{
    return folderFor(archiveName, archiveName);
}

// The folder must come out the same in every run for the same wholeName, or frames left by an
// earlier run would not be found. Only the readable part comes from shownName; the hash is of
// wholeName.
std::filesystem::path Outbox::folderFor(const std::string& shownName, const std::string& wholeName)
{
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is passed over, since the folder would then depend on the
    // directory the program was started in.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        state = std::filesystem::temp_directory_path();
    }
    // The archive's name, readable, and a hash of it so that two names that read alike do not share a folder.
    std::string readable;
    for (const char c : shownName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        readable += plain ? c : '_';
    }
    // The end of the name is kept rather than its start, as paths tend to differ in their last
    // parts. "/data/a b.db" becomes "_data_a_b.db", and only names over 60 characters are cut.
    if (readable.size() > 60) readable.erase(0, readable.size() - 60);
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(stableHash(wholeName)));
    return state / "qualt1-decoder" / "outbox" / (readable + suffix);
}

// The own lock is taken before the leftovers are looked at, and the own file must be open by then
// because their rows are copied into it.
Outbox::Outbox(std::filesystem::path folder) : folder_(std::move(folder))
{
    const std::string name = ownName();
    file_ = folder_ / (name + ".frames");
    lockFile_ = folder_ / (name + ".lock");
    openFiles();
    adoptLeftovers();
}

// Serves both the first opening and the remaking of files that were removed. The new descriptors
// stay in local variables until both are open, so a failure throws with fd_ and lockFd_ as they
// were.
void Outbox::openFiles()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw OutboxError("cannot make the outbox " + folder_.string() + ": " + error.message());
    // The lock this outbox holds stays where its file is still there (only the frames' file went); a lock file
    // that went too is made and taken anew.
    struct stat atPath {
    }, held{};
    // The path must still lead to the very file that is locked: other programs lock whatever is at
    // the path, so a lock on a removed or replaced file would not hold them off.
    const bool lockKept = lockFd_ >= 0 && ::stat(lockFile_.c_str(), &atPath) == 0 && ::fstat(lockFd_, &held) == 0 &&
                          atPath.st_ino == held.st_ino && atPath.st_dev == held.st_dev;
    int lockFd = lockFd_;
    if (!lockKept) {
        lockFd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because close() may change errno.
            const int failed = errno;
            if (lockFd >= 0) ::close(lockFd);
            throw OutboxError("cannot lock the outbox " + lockFile_.string() + ": " + why(failed));
        }
    }
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int failed = errno;
        if (!lockKept) {
            ::close(lockFd);
            // At the first opening the constructor is about to fail and no destructor will run, so
            // the lock file just made is removed here.
            if (lockFd_ < 0) std::filesystem::remove(lockFile_, error);
        }
        throw OutboxError("cannot make the outbox " + file_.string() + ": " + why(failed));
    }
    if (fd_ >= 0) ::close(fd_);
    if (!lockKept && lockFd_ >= 0) ::close(lockFd_);
    fd_ = fd;
    lockFd_ = lockFd;
}

// A file removed stays writable through fd_, but its rows vanish when it is closed. Comparing
// device and inode also notices another file put at the same path.
bool Outbox::fileGone() const
{
    struct stat atPath {
    }, open{};
    if (::stat(file_.c_str(), &atPath) != 0) return true;
    return ::fstat(fd_, &open) != 0 || atPath.st_ino != open.st_ino || atPath.st_dev != open.st_dev;
}

void Outbox::keep()
{
    const std::lock_guard lock(mutex_);
    keepLocked();
}

void Outbox::onRemade(std::function<void(const std::string&)> said)
{
    const std::lock_guard lock(mutex_);
    remade_ = std::move(said);
}

// The caller holds mutex_. The remade file starts empty, so rewrite() fills it from frames_.
// remade_ is called with the mutex still held and so must not call this outbox's locking methods.
void Outbox::keepLocked()
{
    if (!fileGone()) return;
    openFiles();
    rewrite();
    if (remade_ && !frames_.empty())
        remade_(
            "the outbox " + file_.string() + " was removed while the program ran; " + std::to_string(frames_.size()) +
            (frames_.size() == 1 ? " frame waiting in it is" : " frames waiting in it are") + " written there again");
}

Outbox::~Outbox()
{
    // An outbox emptied leaves nothing behind; one still holding frames leaves them for the next program.
    std::error_code error;
    if (frames_.empty()) std::filesystem::remove(file_, error);
    ::close(fd_);
    // The lock goes last, once the frames' file is settled, so that a program starting meanwhile
    // does not take over a file still in use here.
    std::filesystem::remove(lockFile_, error);
    ::close(lockFd_);
}

void Outbox::adoptLeftovers()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".frames" || path == file_) continue;
        // A file whose program still runs is locked: it is that program's.
        std::filesystem::path lock = path;
        lock.replace_extension(".lock");
        // Made if missing, since an outbox closed with frames waiting removes its lock file but
        // leaves its frames. A flock belongs to the opening, not the process, so another outbox in
        // this same process is found locked too.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::ifstream in(path);
        std::string text, row;
        std::size_t taken = 0;
        while (std::getline(in, row)) {
            if (const std::optional<ArchivedFrame> frame = frameOf(row)) {
                text += row;
                text += '\n';
                frames_.push_back(*frame);
                ++taken;
            }
        }
        // Written here before the file is removed: a crash between the two keeps a frame twice, never none.
        if (taken > 0) writeDurably(fd_, text, file_);
        // The lock is held until both files are gone, so another program starting now passes this
        // file over instead of adopting its rows a second time.
        std::filesystem::remove(path, error);
        std::filesystem::remove(lock, error);
        ::close(fd);
    }
}

void Outbox::add(const ArchivedFrame& frame)
{
    add(std::vector<ArchivedFrame>{frame});
}

// All the frames go in with one write and one flush. The file comes first: if writing throws,
// frames_ is unchanged and the caller learns that the frames were not accepted.
void Outbox::add(const std::vector<ArchivedFrame>& frames)
{
    if (frames.empty()) return;
    std::string rows;
    for (const ArchivedFrame& frame : frames) rows += line(frame) + '\n';
    const std::lock_guard lock(mutex_);
    // Must come before the write, which would otherwise go to a file that no longer has a name.
    keepLocked();
    writeDurably(fd_, rows, file_);
    frames_.insert(frames_.end(), frames.begin(), frames.end());
}

// Gives copies from the front and removes nothing; the caller reports what it has dealt with
// through taken().
std::vector<ArchivedFrame> Outbox::waiting(std::size_t most) const
{
    const std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(std::min(most, frames_.size()))};
}

std::size_t Outbox::size() const
{
    const std::lock_guard lock(mutex_);
    return frames_.size();
}

// Relies on add() appending at the back: if 37 frames were handed out and 2 were added meanwhile,
// taken(37) leaves just those 2. A count above the number waiting empties the outbox.
void Outbox::taken(std::size_t count)
{
    const std::lock_guard lock(mutex_);
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(std::min(count, frames_.size())));
    if (fileGone()) {
        keepLocked();  // writes what is left
    } else {
        rewrite();
    }
}

// The caller holds mutex_. Its cost grows with the frames still waiting, as each of them is
// written again.
void Outbox::rewrite()
{
    // The frames left, in a new file renamed over the old one: a crash on the way leaves the old file whole.
    std::string text;
    for (const ArchivedFrame& frame : frames_) text += line(frame) + '\n';
    const std::filesystem::path fresh = file_.string() + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw OutboxError("cannot write the outbox " + fresh.string() + ": " + why(errno));
    try {
        writeDurably(fd, text, fresh);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (::rename(fresh.c_str(), file_.c_str()) != 0)
        throw OutboxError("cannot write the outbox " + file_.string() + ": " + why(errno));
    // fd_ still refers to the old file, which the rename took out of the folder; rows added
    // through it would be lost.
    const int reopened = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (reopened < 0) throw OutboxError("cannot write the outbox " + file_.string() + ": " + why(errno));
    ::close(fd_);
    fd_ = reopened;
    // The rename itself is sure to survive a power failure only once the folder is flushed. Where
    // the folder cannot be opened this is left out without an error.
    const int directory = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

// frameOf() reads the fields back by position, so the two must change together. A missing number
// still gets its tab, which keeps the later fields in place.
std::string Outbox::line(const ArchivedFrame& frame)
{
    // The format's number, the kind, then the fields, each after a tab: numbers (empty where there is none), the
    // fields' pair indices and escaped texts.
    std::string out = "2\t";
    out += frame.kind;
    const auto value = [&](std::optional<double> v) {
        out += '\t';
        if (v) number(out, *v);
    };
    const auto text = [&](std::string_view t) {
        out += '\t';
        escape(out, t);
    };
    value(frame.mode);
    for (const std::int8_t pair : frame.pairs) {
        out += '\t';
        out += std::to_string(pair);
    }
    text(frame.unrecognised);
    text(frame.received);
    value(frame.utc);
    text(frame.source);
    text(frame.station);
    value(frame.toneHz);
    value(frame.snrDb);
    return out;
}

// Gives none for a row that is cut short or malformed in its count, kind, numbers or pairs, rather
// than a frame with parts missing.
std::optional<ArchivedFrame> Outbox::frameOf(const std::string& row)
{
    std::vector<std::string_view> fields;
    std::string_view rest(row);
    for (;;) {
        const std::size_t tab = rest.find('\t');
        fields.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // Lines of the first format, which earlier versions of the program left in outboxes, begin with the kind and
    // hold the channels' engineering values where the second holds the pair indices.
    const bool pairs = !fields.empty() && fields[0] == "2";
    if (pairs) fields.erase(fields.begin());
    // Kind and mode, the channels, then seven more: two texts, the time, source, station, tone and
    // signal-to-noise ratio.
    constexpr std::size_t count = 2 + channelsPerKind + 7;
    if (fields.size() != count || fields[0].size() != 1 || (fields[0][0] != 'A' && fields[0][0] != 'B'))
        return std::nullopt;
    ArchivedFrame frame;
    frame.kind = fields[0][0];
    const std::optional<double> mode = numberOf(fields[1]);
    if (!mode) return std::nullopt;
    frame.mode = *mode;
    const FrameKind kind = kindOfLetter(frame.kind);
    for (std::size_t i = 0; i < channelsPerKind; ++i) {
        const std::string_view field = fields[2 + i];
        // Stays -1 when the field cannot be read, so that the one range check below turns away
        // unreadable and out-of-range values alike.
        int pair = -1;
        if (pairs) {
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), pair);
            if (error != std::errc() || end != field.data() + field.size()) pair = -1;
        } else if (const std::optional<double> value = numberOf(field)) {
            pair = pairOf(channelOf(kind, static_cast<int>(i) + 1).conversion, *value);
        }
        if (pair < 0 || pair >= pairCount) return std::nullopt;
        frame.pairs[i] = static_cast<std::int8_t>(pair);
    }
    std::size_t at = 2 + channelsPerKind;
    frame.unrecognised = unescape(fields[at++]);
    frame.received = unescape(fields[at++]);
    // An empty field is a number that was not there and is accepted; one with text that is not a
    // number makes the whole row fail.
    const auto optional = [&](std::string_view text, std::optional<double>& out) {
        if (text.empty()) return true;
        out = numberOf(text);
        return out.has_value();
    };
    if (!optional(fields[at++], frame.utc)) return std::nullopt;
    frame.source = unescape(fields[at++]);
    frame.station = unescape(fields[at++]);
    if (!optional(fields[at++], frame.toneHz) || !optional(fields[at++], frame.snrDb)) return std::nullopt;
    return frame;
}

}  // namespace qualt1
