#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive.h"

namespace qualt1 {

// An outbox that cannot be made, written or read, with a message that says why.
class OutboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Frames on their way into an archive, kept on the local disk until the archive has them: each frame is written
// and flushed to the device before add() returns, so that a crash, kill -9 or a power cut loses none that was
// added, whatever the archive's server is doing. Each program has a file of its own in the outbox's folder,
// locked while it runs; the frames of a program that ended before its archive took them (its file unlocked) are
// taken over by the next outbox opened on the same folder. A frame stored twice is one frame in the archive, so a
// crash between storing frames and taking them out of the outbox costs nothing.
//
// The file holds a line a frame, its fields separated by tabs ("\t", "\n" and "\\" escaped in the texts), the
// fields as pair indices (lines an earlier version wrote, with the channels' values, are read too); it is
// rewritten (a new file renamed over it) when frames leave it. Thread-safe.
class Outbox {
public:
    // Opens an outbox in `folder` (made when missing) and takes over the frames left there. Throws OutboxError.
    explicit Outbox(std::filesystem::path folder);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The folder of the outbox of an archive (its file or URL as messages show it): under $XDG_STATE_HOME (else
    // ~/.local/state), qualt1-decoder/outbox/, a folder named after the archive.
    static std::filesystem::path folderFor(const std::string& archiveName);
    // The same for a name that holds a secret: the folder's readable part from `shownName`, its hash from the
    // whole name, so that no secret is written into a folder's name and two secrets still have two folders.
    static std::filesystem::path folderFor(const std::string& shownName, const std::string& wholeName);

    // Keeps a frame, on the disk, before it returns. Throws OutboxError.
    void add(const ArchivedFrame& frame);
    // Keeps several frames, written and flushed together.
    void add(const std::vector<ArchivedFrame>& frames);
    // The frames waiting, oldest first, at most `most` of them.
    std::vector<ArchivedFrame> waiting(std::size_t most) const;
    // The first `count` frames waiting are in the archive: they leave the outbox. Throws OutboxError.
    void taken(std::size_t count);
    std::size_t size() const;
    const std::filesystem::path& folder() const { return folder_; }
    // Makes sure the frames waiting are in the outbox's file at its path: where the file or its folder was
    // removed (or replaced) while the program ran, they are written there again from memory, and `said` is told
    // so. add() and taken() do it first too. Throws OutboxError.
    void keep();
    // What is told when the outbox's file was found gone and made again.
    void onRemade(std::function<void(const std::string&)> said);

    // A frame as a line of the outbox's file, and back; none for a line that is not one.
    static std::string line(const ArchivedFrame& frame);
    static std::optional<ArchivedFrame> frameOf(const std::string& line);

private:
    void adoptLeftovers();
    void rewrite();
    void openFiles();
    bool fileGone() const;
    void keepLocked();

    std::filesystem::path folder_, file_, lockFile_;
    int fd_ = -1, lockFd_ = -1;
    mutable std::mutex mutex_;
    std::vector<ArchivedFrame> frames_;
    std::function<void(const std::string&)> remade_;
};

}  // namespace qualt1
