#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive_sink.h"
#include "command_options.h"
#include "forward_sink.h"
#include "station.h"
#include "stream_decoder.h"

// Where the batch decoder's frames go: its output, the archive's outbox and the telemetry servers' outboxes.
namespace qualt1::cli {

// Output gathered in a buffer and written in large blocks; remembers the first write error.
class Output {
public:
    explicit Output(std::FILE* file) : file_(file) { buffer_.reserve(capacity + 4096); }

    std::string& buffer() { return buffer_; }
    // What must be safe before any line goes out (the archive's outbox): called at every flush, first.
    void beforeWriting(std::function<void()> hook) { beforeWriting_ = std::move(hook); }
    void flushIfFull()
    {
        if (buffer_.size() >= capacity) flush();
    }
    bool flush()
    {
        if (beforeWriting_) beforeWriting_();
        // A signal that ends a stream's input may interrupt a write to a slow reader: the write goes on.
        std::size_t written = 0;
        while (written < buffer_.size()) {
            errno = 0;
            written += std::fwrite(buffer_.data() + written, 1, buffer_.size() - written, file_);
            if (written < buffer_.size() && !interrupted()) break;
        }
        if (written < buffer_.size() && error_ == 0) error_ = errno != 0 ? errno : EIO;
        buffer_.clear();
        for (;;) {
            errno = 0;
            if (std::fflush(file_) == 0 || !interrupted()) break;
        }
        if (std::ferror(file_) && error_ == 0) error_ = errno != 0 ? errno : EIO;
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    // Whether the last write failed only for a signal; the stream's error is then cleared for another try.
    bool interrupted()
    {
        if (errno != EINTR) return false;
        std::clearerr(file_);
        return true;
    }

    static constexpr std::size_t capacity = 1 << 16;
    std::FILE* file_;
    std::string buffer_;
    std::function<void()> beforeWriting_;
    int error_ = 0;
};

// A line of --text: the signal's tone, so that the signals in the passband can be told apart, then its text and a
// line end.
std::string textOutputLine(const morse::SignalLine& line);

// Writes "qualt1-decode: MESSAGE" and a line end to err.
void report(std::FILE* err, std::string_view message);

// The handler that writes each line's diagnostic entry.
StreamDecoder::EntryHandler entryWriter(Output& output);

// The sink that writes each frame in the chosen format.
Station::FrameSink frameWriter(const Options& options, Output& output);

// With --forward-dry-run: each frame a telemetry server would get, as the form it would be sent as, on standard
// error (standard output keeps its CSV or JSON).
Station::FrameSink dryRunForwarder(const Options& options, std::FILE* err);

// Frames on their way to telemetry servers: each exact frame with its UTC time goes into each server's outbox on
// the local disk as it is decoded, and the sinks' threads send them from there. At the end the frames still
// waiting get a bounded time; those left are named, stay in the outbox, and make the exit status 1, as a frame a
// server refused does.
class ForwardWriter {
public:
    static constexpr double finishSeconds = 10;

    ForwardWriter(const Options& options, std::FILE* err) : err_(err)
    {
        if (options.forward.empty() || options.forwardDryRun) return;
        const SidsStation station{options.station.value_or(""), options.noradId.value_or(""), options.location->first,
                                  options.location->second};
        for (const std::string& url : options.forward) {
            try {
                ForwardSink::Settings settings;
                settings.caCertificates = options.forwardCa.value_or("");
                sinks_.push_back(std::make_unique<ForwardSink>(
                    url, station,
                    [err](const std::string& message) {
                        report(err, message);
                        std::fflush(err);
                    },
                    settings));
            } catch (const ForwardError& error) {
                report(err, std::string(error.what()) + "; the frames are written all the same");
                failed_ = true;
            } catch (const OutboxError& error) {
                report(err, std::string(error.what()) + "; the frames are written all the same");
                failed_ = true;
            }
        }
    }
    ~ForwardWriter() { finish(); }
    ForwardWriter(const ForwardWriter&) = delete;
    ForwardWriter& operator=(const ForwardWriter&) = delete;

    Station::FrameSink sink()
    {
        return [this](const HeardFrame& heard) {
            if (!forwardable(heard)) return;
            const ArchivedFrame frame = archivedFrame(heard);
            for (const auto& sink : sinks_) {
                try {
                    sink->add(frame);
                } catch (const OutboxError& error) {
                    report(err_, error.what());
                    failed_ = true;
                }
            }
        };
    }
    void finish()
    {
        for (const auto& sink : sinks_)
            if (sink->finish(finishSeconds) > 0 || sink->refused() > 0) failed_ = true;
        sinks_.clear();
    }
    bool failed() const { return failed_; }
    // Whether every frame given so far is in every server's outbox (each sink started, no outbox failed).
    bool keeping() const { return !failed_; }

private:
    std::FILE* err_;
    std::vector<std::unique_ptr<ForwardSink>> sinks_;
    bool failed_ = false;
};

// Frames on their way into the archive: each goes into the archive's outbox on the local disk as it is decoded,
// and the sink's thread stores it from there, however long the archive's server takes or stays away. Decoding and
// output never wait for it. At the end the frames still waiting get a bounded time (finishSeconds) to be stored;
// those left are named, stay in the outbox for the next run, and make the exit status 1.
class ArchiveWriter {
public:
    static constexpr double finishSeconds = 10;

    ArchiveWriter(const Options& options, std::FILE* err) : err_(err)
    {
        if (!options.archive) return;
        try {
            sink_ = std::make_unique<ArchiveSink>(*options.archive, [err](const std::string& message) {
                report(err, message);
                std::fflush(err);
            });
        } catch (const ArchiveError& error) {
            fail(error.what());
        } catch (const OutboxError& error) {
            fail(error.what());
        }
    }
    ~ArchiveWriter() { finish(); }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Keeps a frame for the outbox; commit() puts it there.
    void add(const HeardFrame& heard)
    {
        if (!sink_) return;
        pending_.push_back(archivedFrame(heard));
        if (pending_.size() >= commitFrames) commit();
    }
    // Puts the frames added since the last commit into the outbox, written and flushed to the disk together (a
    // flush for each frame would cost a text of thousands of frames seconds). The output calls it before it writes
    // a line (Output::beforeWriting), so a line written is never of a frame that a kill -9 could keep from the
    // archive.
    void commit()
    {
        if (sink_ && !pending_.empty()) {
            try {
                sink_->add(pending_);
            } catch (const OutboxError& error) {
                fail(error.what());
            }
        }
        pending_.clear();
    }
    // Gives the frames waiting their last chance to be stored.
    void finish()
    {
        commit();
        if (sink_ && sink_->finish(finishSeconds) > 0) failed_ = true;
        sink_.reset();
    }
    bool failed() const { return failed_; }
    // Whether every frame given so far is in the archive's outbox, or on its way there with the next commit().
    bool keeping() const { return !failed_; }
    // The sink for the station, subscribed before the writers: a frame is kept for the outbox before they see it,
    // and goes to the disk before the output writes it (see commit()).
    Station::FrameSink sink()
    {
        return [this](const HeardFrame& heard) { add(heard); };
    }

private:
    void fail(const std::string& message)
    {
        report(err_, message + "; the frames are written all the same");
        sink_.reset();
        failed_ = true;
    }

    static constexpr std::size_t commitFrames = 4096;  // at most this many kept before they go to the disk

    std::FILE* err_;
    std::unique_ptr<ArchiveSink> sink_;
    std::vector<ArchivedFrame> pending_;
    bool failed_ = false;
};

}  // namespace qualt1::cli
