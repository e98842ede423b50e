#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qualt1::morse {

// A recording that cannot be opened or read, with a message that says why.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a recording holds.
struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::uint64_t frames = 0;  // sample frames in the recording; 0 when lengthKnown is false
    // False for WAV data of open size (recorders that stream write 0 or all ones) in a stream that cannot seek,
    // which then runs to the end of the stream, and for compressed files that do not tell their length.
    bool lengthKnown = true;
};

// A recording read block by block as mono samples in -1..1, whatever its format.
class AudioReader {
public:
    virtual ~AudioReader() = default;

    virtual const AudioFormat& format() const = 0;
    // Appends up to maxFrames mono samples to out; returns how many. 0 at the end of the recording.
    virtual std::size_t read(std::vector<float>& out, std::size_t maxFrames) = 0;
    // Once read() has returned 0: why not all of the recording could be read, or empty when it all was.
    virtual const std::string& problem() const = 0;

    // From here on, read() gives one channel's samples (0 the first) instead of the channels mixed, or the channels
    // mixed again for -1; a channel the recording does not have is none, and mixed is read. For the recordings whose
    // channels are receivers of their own. Headerless streams and UDP audio are always mixed.
    void takeChannel(int channel) { channel_ = channel >= 0 && channel < format().channels ? channel : -1; }

protected:
    int channel_ = -1;
};

// Opens a recording in any format libsndfile reads: WAV, FLAC, OGG Vorbis and Opus, MP3, AIFF, AU and more,
// mono or with any number of channels (mixed), 8 to 48 kHz. A WAV file of PCM or float samples is read by the
// WAV reader, which says where a cut file ends (libsndfile reads a cut WAV file to the cut without a word) and
// reads one of open size; every other file by libsndfile. A file that cannot be opened or is not a recording
// is an AudioError with a clear message.
std::unique_ptr<AudioReader> openRecording(const std::filesystem::path& file);

// Opens a recording that comes on a stream (standard input, a pipe): a WAV stream of PCM or float samples is read
// as it comes; any other format libsndfile reads is first taken whole (up to 1 GiB) into a temporary file, then
// read from there. name is what messages call the stream. stopAsked, when given, is asked while the stream is
// taken: once it says yes (SIGINT, SIGTERM), what came so far is the recording, as if the stream had ended there.
// Throws AudioError as openRecording() does.
std::unique_ptr<AudioReader> openRecordingStream(std::FILE* in, const std::string& name,
                                                 const std::function<bool()>& stopAsked = {});

// Headerless samples on a stream (a receiver's audio piped in, as rtl_fm writes it): interleaved, little-endian,
// signed 16-bit or 32-bit float, channels mixed. A read interrupted by a signal (SIGINT, SIGTERM) ends the
// recording there, as its end would. name is what messages call the stream.
enum class RawSample { s16le, f32le };
std::unique_ptr<AudioReader> openRawStream(std::FILE* in, const std::string& name, RawSample sample, int sampleRate,
                                           int channels);

// Appends frames of interleaved little-endian samples (unsigned 8-bit centred on 128, signed 16- or 32-bit, or 32-bit
// float) as mono samples in -1..1, each frame's channels mixed; a float sample that is no number counts as
// silence. For raw audio from anywhere: a pipe, a datagram, a sound card's buffer.
enum class SampleType { u8, s16le, s32le, f32le };
void appendMixed(const unsigned char* bytes, std::size_t frames, int channels, SampleType type,
                 std::vector<float>& out);

// Audio sent over UDP as gqrx and SDR++ send it: datagrams of signed 16-bit little-endian samples, channels
// interleaved (mixed), at sampleRate. address is [HOST:]PORT, the address to listen on (127.0.0.1 when no host is
// given; 0.0.0.0 or :: to take audio from other machines). The socket is bound when this returns; a read waits
// for the next datagram, and one interrupted by a signal ends the stream as its end would. An address that
// cannot be listened on is an AudioError that says why.
class UdpAudio final : public AudioReader {
public:
    // `notice`, when given, is told of datagrams left out (see below).
    UdpAudio(const std::string& address, int sampleRate, int channels,
             std::function<void(const std::string&)> notice = {});
    ~UdpAudio() override;
    UdpAudio(const UdpAudio&) = delete;
    UdpAudio& operator=(const UdpAudio&) = delete;

    const AudioFormat& format() const override { return format_; }
    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override;
    const std::string& problem() const override { return problem_; }
    // Appends the samples of every datagram that has already come, without waiting (for a reader that polls);
    // returns how many. A socket error sets problem() and ends the stream.
    std::size_t readWaiting(std::vector<float>& out);

    // The socket, and the address it listens on as the system gave it (the port chosen when 0 was asked).
    int descriptor() const { return socket_; }
    const std::string& listening() const { return listening_; }

private:
    // Audio is taken from one sender at a time: the first that sends, until it has been silent for a while (a
    // receiver program started again sends from another port). Datagrams of any other are left out, each sender
    // named once through the notice, for a stream mixed with another's would be neither.
    bool fromTheSender(const sockaddr_storage& from);

    int socket_ = -1;
    std::function<void(const std::string&)> notice_;
    std::string sender_;  // the sender's address ("127.0.0.1:40000"); empty before the first
    std::chrono::steady_clock::time_point lastHeard_;
    std::set<std::string> leftOut_;  // the senders already named as left out
    AudioFormat format_;
    std::string listening_;
    std::string problem_;
    std::vector<unsigned char> datagram_;
    std::vector<float> pending_;  // samples of the last datagram not yet given out
    std::size_t pendingAt_ = 0;
    bool ended_ = false;
};

// Where audio comes from, as a user names it: a recording file, standard input (a WAV stream, or any format
// libsndfile reads), headerless samples from a file or standard input, or UDP datagrams.
struct AudioSource {
    std::string file;                // empty or "-": standard input
    std::optional<RawSample> raw;    // headerless samples of this type, at sampleRate
    std::optional<std::string> udp;  // [HOST:]PORT to listen on, instead of a file
    int sampleRate = 0;              // the rate of raw samples; of UDP audio, 48000 when 0
    int channels = 1;
    std::function<bool()> stopAsked;  // see openRecordingStream
    // What a UDP source says of datagrams it leaves out (another sender on the port).
    std::function<void(const std::string&)> notice;
};

// An opened source: its reader, and what a program that decodes audio as it comes needs to know of it.
struct OpenedAudio {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};  // a raw file opened here
    std::unique_ptr<AudioReader> reader;  // reads `file`, if any: let it go first
    std::string name;                     // what messages and the archive call it
    bool stream = false;                  // read as it comes (standard input, raw samples, UDP), not as a whole file
    int descriptor = -1;                  // what a stream's reads wait on
    bool live = false;                    // its samples come in real time: UDP, a pipe or a device, not a file
    bool takenWhole = false;              // a stream taken whole before it is decoded (see openRecordingStream)
    std::string listening;                // UDP: the address the socket listens on
};

// Opens any source; standardInput is what "-" reads. Throws AudioError as the opening functions above do.
OpenedAudio openAudio(const AudioSource& source, std::FILE* standardInput);

}  // namespace qualt1::morse
