// Many recordings at once: a station's observation archive (folders of OGG files named with their start times)
// decoded on every core into the output, the archive and the telemetry servers.
//
// Worker threads take the recordings in turn and decode each into its lines; this thread hands each recording's
// lines, in the order of the files, to a station of its own (so that its frames are numbered as when it is decoded
// alone), whose sinks are the same as for one recording. A recording whose frames are all in the outboxes is
// written down as done, so that a run stopped and started again goes on where it stopped.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive.h"
#include "audio_reader.h"
#include "command_output.h"
#include "commands.h"
#include "done_lines.h"
#include "frame_format.h"
#include "outbox.h"
#include "quoted_name.h"
#include "recording.h"
#include "stable_hash.h"
#include "station.h"
#include "stop_signals.h"
#include "utc_time.h"

namespace qualt1::cli {
namespace {

namespace fs = std::filesystem;

// The names a folder's recordings end with (in any case); a file named on the command line is read whatever its name.
bool looksLikeRecording(const fs::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> known = {".wav",  ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif",
                                                ".aiff", ".aifc", ".au",  ".snd", ".w64",  ".caf", ".rf64"};
    return known.contains(extension);
}

// A recording of the batch: its file, and what tells whether it is the same file as one decoded before.
struct Recording {
    fs::path path;
    std::string identity;  // its absolute path, size and time of last change
};

// The recordings the inputs name: files as given, folders' recordings (their sub-folders too) in name order,
// each once. What cannot be read is named in problems.
std::vector<Recording> recordingsOf(const std::vector<std::string>& inputs, std::vector<std::string>& problems)
{
    std::vector<fs::path> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            // Folder by folder, so that one that cannot be read (or a sub-folder) is named and the rest still read.
            std::vector<fs::path> found, folders{fs::path(input)};
            while (!folders.empty()) {
                const fs::path folder = folders.back();
                folders.pop_back();
                fs::directory_iterator walk(folder, error);
                for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
                    std::error_code kind;
                    if (walk->is_directory(kind) && !walk->is_symlink(kind)) {
                        folders.push_back(walk->path());
                    } else if (walk->is_regular_file(kind) && looksLikeRecording(walk->path())) {
                        found.push_back(walk->path());
                    }
                }
                if (error) {
                    problems.push_back("cannot read the folder " + quotedName(folder.string()) + ": " +
                                       error.message());
                    error.clear();
                }
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(input);  // one that is not there is named when it is decoded
        }
    }
    std::vector<Recording> recordings;
    std::set<fs::path> seen;
    for (const fs::path& file : files) {
        std::error_code error;
        fs::path absolute = fs::weakly_canonical(fs::absolute(file, error), error);
        if (error) absolute = file;
        if (!seen.insert(absolute).second) continue;
        std::string identity = absolute.string();
        const auto size = fs::file_size(file, error);
        if (!error) identity += "\n" + std::to_string(size);
        const auto changed = fs::last_write_time(file, error);
        if (!error) identity += "\n" + std::to_string(changed.time_since_epoch().count());
        recordings.push_back({file, std::move(identity)});
    }
    return recordings;
}

// The recordings already decoded into the same archive and telemetry servers, kept under the user's state folder
// (beside the outboxes): a line for each, its identity's hash and its file name. Nothing is kept when the frames
// only go to the output, which a new run must write whole again. The list's name shows no password or token of an
// archive's or a server's URL. A list that is not a regular file (a FIFO, a link to a device) is named and neither
// read nor written.
class DoneList {
public:
    DoneList(const Options& options, std::FILE* err) : err_(err)
    {
        std::string destination, shown;
        if (options.archive) {
            std::error_code error;
            const bool url =
                options.archive->starts_with("postgresql://") || options.archive->starts_with("postgres://");
            const std::string name = url ? *options.archive : fs::absolute(*options.archive, error).string();
            destination += "archive " + name + "\n";
            shown += "archive " + (url ? shownArchiveName(name) : name) + "\n";
        }
        if (!options.forwardDryRun) {
            for (const std::string& url : options.forward) {
                destination += "forward " + url + "\n";
                shown += "forward " + shownUrl(url) + "\n";
            }
        }
        if (destination.empty()) return;
        const std::string given = destination + "station " + options.stationAsGiven.value_or("") + "\n";
        const std::string givenShown = shown + "station " + options.stationAsGiven.value_or("") + "\n";
        destination += "station " + options.station.value_or("") + "\n";
        shown += "station " + options.station.value_or("") + "\n";
        const auto listOf = [](const fs::path& outbox) {
            return outbox.parent_path().parent_path() / "decoded" / (outbox.filename().string() + ".txt");
        };
        file_ = listOf(Outbox::folderFor(shown, destination));
        // Earlier versions named the list after the whole destination, secrets and all, and after the station as
        // it was typed ("dl1abc"): such a list is this one.
        std::error_code error;
        for (const fs::path& earlier : {listOf(Outbox::folderFor(destination)), listOf(Outbox::folderFor(given)),
                                        listOf(Outbox::folderFor(givenShown, given))}) {
            if (fs::exists(fs::symlink_status(file_, error))) break;
            if (earlier != file_ && fs::is_regular_file(fs::symlink_status(earlier, error)))
                fs::rename(earlier, file_, error);
        }
        read();
    }

    bool kept() const { return !file_.empty() && !failed_; }
    bool contains(const Recording& recording) const { return done_.contains(hashOf(recording)); }
    // Writes the recording down as done, on the disk, before it returns; a failure is said once and only costs
    // decoding the recording again next time.
    void add(const Recording& recording)
    {
        if (file_.empty() || failed_) return;
        std::string line = hashOf(recording) + "\t" + recording.path.string() + "\n";
        std::replace(line.begin(), line.end() - 1, '\n', ' ');
        std::error_code error;
        fs::create_directories(file_.parent_path(), error);
        const int fd = openList(O_WRONLY | O_CREAT | O_APPEND);
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                             ::fdatasync(fd) == 0;
        const int why = errno;
        if (fd >= 0) ::close(fd);
        if (!written) {
            failed_ = true;
            report(err_, "cannot write the list of recordings done " + quotedName(file_.string()) + ": " +
                             (why == 0 ? std::string("not a regular file") : std::strerror(why)) +
                             "; a run started again decodes them again");
        }
    }

private:
    // The list opened as a regular file: a FIFO or a device gives -1 with errno 0 (opened without waiting for a
    // writer, closed again).
    int openList(int flags) const
    {
        errno = 0;
        const int fd = ::open(file_.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        struct stat about {};
        if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
            ::close(fd);
            errno = 0;
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    void read()
    {
        const int fd = openList(O_RDONLY);
        if (fd < 0) {
            if (errno == ENOENT) return;  // nothing done yet
            failed_ = true;
            report(err_, "cannot read the list of recordings done " + quotedName(file_.string()) + ": " +
                             (errno == 0 ? std::string("not a regular file") : std::strerror(errno)) +
                             "; every recording is decoded, and none is written down as done");
            return;
        }
        DoneLines lines;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            lines.feed({buffer, static_cast<std::size_t>(got)});
        }
        ::close(fd);
        done_ = lines.hashes();
    }

    static std::string hashOf(const Recording& recording)
    {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(stableHash(recording.identity)));
        return hash;
    }

    std::FILE* err_;
    fs::path file_;
    std::set<std::string> done_;
    bool failed_ = false;
};

// A recording's decoding, shared between its worker and this thread.
struct Slot {
    std::atomic<double> seconds = 0;  // the recording's length, once known
    std::atomic<double> part = 0;     // how much of it is decoded, 0 to 1
    // Set by the worker before `finished`, read by this thread after it.
    std::vector<morse::SignalLine> lines;
    std::string problem;
    bool cancelled = false;
    bool finished = false;  // guarded by the batch's mutex
};

// The progress line on a terminal: recordings, hours of audio, frames and the time left, redrawn in place.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* err) : err_(err), shown_(::isatty(::fileno(err)) == 1) {}

    bool shown() const { return shown_; }
    void draw(std::size_t done, std::size_t total, double audioDone, double audioTotal, std::size_t frames,
              double elapsed)
    {
        if (!shown_) return;
        const double part = audioTotal > 0 ? std::min(1.0, audioDone / audioTotal)
                                           : (total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0);
        constexpr int width = 20;
        const int filled = static_cast<int>(part * width);
        std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        char text[160];
        // Hours of audio, or minutes while there is less than an hour.
        const bool hours = audioTotal >= 3600;
        const double unit = hours ? 3600 : 60;
        std::snprintf(text, sizeof text, "%zu/%zu recordings, %.*f/%.*f %s of audio, %s", done, total, hours ? 1 : 0,
                      audioDone / unit, hours ? 1 : 0, audioTotal / unit, hours ? "h" : "min",
                      counted(frames, "frame").c_str());
        line += text;
        if (audioDone > 0 && audioTotal > audioDone && elapsed > 2) {
            const double left = elapsed * (audioTotal - audioDone) / audioDone;
            std::snprintf(text, sizeof text, ", %s left",
                          left < 90 ? (std::to_string(static_cast<int>(left)) + " s").c_str()
                                    : (std::to_string(static_cast<int>(left / 60 + 0.5)) + " min").c_str());
            line += text;
        }
        line += "\033[K";
        std::fputs(line.c_str(), err_);
        std::fflush(err_);
        drawn_ = true;
    }
    // Clears the line, so that a message can take its place.
    void clear()
    {
        if (!drawn_) return;
        std::fputs("\r\033[K", err_);
        drawn_ = false;
    }

private:
    std::FILE* err_;
    bool shown_;
    bool drawn_ = false;
};

}  // namespace

int decodeRecordingsCommand(const Options& options, std::FILE* out, std::FILE* err)
{
    const StopOnSignals stopOnSignals;
    ProgressLine progress(err);
    const auto say = [&](const std::string& message) {
        progress.clear();
        report(err, message);
        std::fflush(err);
    };
    bool failed = false;
    std::vector<std::string> problems;
    std::vector<Recording> all = recordingsOf(options.inputs, problems);
    for (const std::string& problem : problems) say(problem);
    failed = !problems.empty();

    DoneList doneList(options, err);
    std::vector<Recording> recordings;
    for (Recording& recording : all)
        if (!doneList.contains(recording)) recordings.push_back(std::move(recording));
    if (const std::size_t skipped = all.size() - recordings.size(); skipped > 0)
        say(counted(skipped, "recording") + " decoded into the same archive and servers before " +
            (skipped == 1 ? "is" : "are") + " not decoded again");

    Output output(out);
    if (options.format == Format::Csv) output.buffer().append(csvHeaderWithTime);
    ArchiveWriter archive(options, err);
    output.beforeWriting([&archive] { archive.commit(); });
    ForwardWriter forward(options, err);

    const std::size_t count = recordings.size();
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> abandoned = false;  // the output cannot be written: the rest would be thrown away
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next++;
            if (i >= count) return;
            Slot& slot = slots[i];
            if (stopRequested() || abandoned) {
                slot.cancelled = true;
            } else {
                try {
                    const std::unique_ptr<morse::AudioReader> reader = morse::openRecording(recordings[i].path);
                    const morse::AudioFormat& format = reader->format();
                    if (format.lengthKnown && format.sampleRate > 0)
                        slot.seconds = static_cast<double>(format.frames) / format.sampleRate;
                    const morse::RecordingEnd end = morse::decodeRecording(
                        *reader, options.tone, [&slot](const morse::SignalLine& line) { slot.lines.push_back(line); },
                        [&slot, &abandoned](double part) {
                            slot.part = part;
                            return !stopRequested() && !abandoned;
                        });
                    slot.problem = end.problem;
                    slot.cancelled = end.cancelled;
                } catch (const std::exception& error) {
                    slot.problem = error.what();
                }
            }
            slot.part = 1;
            const std::lock_guard lock(mutex);
            slot.finished = true;
            finished.notify_all();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t jobs =
        std::min<std::size_t>(options.jobs > 0 ? options.jobs : cores, std::max<std::size_t>(1, count));
    std::vector<std::jthread> workers;
    for (std::size_t j = 0; j < jobs; ++j) workers.emplace_back(work);

    // The whole length, for the progress line: each recording's header, read while the workers decode.
    std::vector<double> lengths(count, 0);
    if (progress.shown()) {
        for (std::size_t i = 0; i < count && !stopRequested(); ++i) {
            try {
                const auto reader = morse::openRecording(recordings[i].path);
                const morse::AudioFormat& format = reader->format();
                if (format.lengthKnown && format.sampleRate > 0)
                    lengths[i] = static_cast<double>(format.frames) / format.sampleRate;
            } catch (const std::exception&) {
                // Named when its worker comes to it.
            }
        }
    }

    const auto began = std::chrono::steady_clock::now();
    std::size_t frames = 0, done = 0, unkept = 0, stoppedAt = count;
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            while (!slots[i].finished) {
                finished.wait_for(lock, std::chrono::milliseconds(250));
                if (slots[i].finished || !progress.shown()) continue;
                lock.unlock();
                double audioDone = 0, audioTotal = 0;
                for (std::size_t k = 0; k < count; ++k) {
                    const double length = std::max(lengths[k], slots[k].seconds.load());
                    audioTotal += length;
                    audioDone += length * slots[k].part;
                }
                progress.draw(i, count, audioDone, audioTotal, frames,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
                lock.lock();
            }
        }
        Slot& slot = slots[i];
        const Recording& recording = recordings[i];
        // The frames of a recording stopped in the middle are real frames: they are kept all the same.
        const std::string name = recording.path.string();
        const RecordingStart named = recordingStart(name);
        if (!named.problem.empty()) say(quotedName(name) + ": " + named.problem);
        const bool timed = named.utc.has_value();
        const double startUtc = named.utc.value_or(0);
        if (!timed && !options.forward.empty() && !slot.lines.empty())
            say(quotedName(name) + ": its name gives no start time, so its frames are not forwarded");
        Station station(options.station.value_or(""));
        station.subscribe(archive.sink());  // the outboxes first
        station.subscribe(forward.sink());
        station.subscribe(frameWriter(options, output));
        if (options.forwardDryRun) station.subscribe(dryRunForwarder(options, err));
        station.subscribe([&frames](const HeardFrame&) { ++frames; });
        for (const morse::SignalLine& line : slot.lines)
            station.heard(line, timed ? std::optional<double>(startUtc + line.time) : std::nullopt, name);
        slot.lines = {};
        progress.clear();
        if (!output.flush()) {
            abandoned = true;
            break;
        }
        if (!slot.problem.empty()) {
            say(slot.problem);
            failed = true;
        } else if (slot.cancelled) {
            if (stoppedAt == count) stoppedAt = i;
        } else if (archive.keeping() && forward.keeping()) {
            doneList.add(recording);
            ++done;
        } else {
            ++unkept;  // its frames could not all be kept for the archive or the servers: decoded again next time
            ++done;
        }
    }
    workers.clear();
    progress.clear();
    if (stoppedAt < count || (stopRequested() && done < count)) {
        say("stopped: " + std::to_string(done) + " of " + counted(count, "recording") + " decoded" +
            (doneList.kept() ? "; the same command goes on with the rest" : ""));
        failed = true;
    }
    if (unkept > 0 && doneList.kept()) {
        say(counted(unkept, "recording") + " not written down as done: their frames could not be kept for the " +
            "archive or the telemetry servers, so the same command decodes " + (unkept == 1 ? "it" : "them") +
            " again");
        failed = true;
    }
    archive.finish();
    forward.finish();
    if (!output.flush()) {
        report(err, std::string("cannot write output: ") + std::strerror(output.error()));
        return 1;
    }
    return failed || archive.failed() || forward.failed() ? 1 : 0;
}

}  // namespace qualt1::cli
