#include "audio_reader.h"

#include <sndfile.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <streambuf>

#include "quoted_name.h"
#include "wav_reader.h"

namespace qualt1::morse {
namespace {

// The sample rate and channels a stream is said to have, checked; what it says name the stream (quoted) first.
void checkStreamFormat(const std::string& what, int sampleRate, int channels)
{
    if (sampleRate < 8000 || sampleRate > 48000)
        throw AudioError(what + "a sample rate of " + std::to_string(sampleRate) +
                         " Hz is not supported (8 to 48 kHz)");
    if (channels < 1 || channels > 16)
        throw AudioError(what + std::to_string(channels) + " channels are not supported (1 to 16)");
}

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// A file read by libsndfile through its virtual I/O, eight bytes of it read as given instead of as they stand:
// the size of a CAF file's data chunk where the file was cut short, which libsndfile otherwise refuses whole.
struct PatchedFile {
    int fd;
    std::uint64_t length, at = 0, patchAt;
    unsigned char patch[8];

    static sf_count_t size(void* self) { return static_cast<sf_count_t>(static_cast<PatchedFile*>(self)->length); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto& file = *static_cast<PatchedFile*>(self);
        const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(file.at)
                                : whence == SEEK_END ? static_cast<sf_count_t>(file.length)
                                                     : 0;
        file.at = static_cast<std::uint64_t>(std::max<sf_count_t>(0, base + offset));
        return static_cast<sf_count_t>(file.at);
    }
    static sf_count_t read(void* out, sf_count_t count, void* self)
    {
        auto& file = *static_cast<PatchedFile*>(self);
        const ssize_t got = ::pread(file.fd, out, static_cast<std::size_t>(count), static_cast<off_t>(file.at));
        if (got <= 0) return 0;
        auto* bytes = static_cast<unsigned char*>(out);
        for (std::uint64_t i = 0; i < 8; ++i)
            if (file.patchAt + i >= file.at && file.patchAt + i < file.at + static_cast<std::uint64_t>(got))
                bytes[file.patchAt + i - file.at] = file.patch[i];
        file.at += static_cast<std::uint64_t>(got);
        return got;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<sf_count_t>(static_cast<PatchedFile*>(self)->at); }
};

// A CAF file cut short: its data chunk claims more bytes than the file holds. Gives the file read with the data
// chunk's size as the whole packets there are; none for any other file.
std::unique_ptr<PatchedFile> cutCafFile(int fd)
{
    struct stat status {};
    unsigned char head[12];
    if (::fstat(fd, &status) != 0 || ::pread(fd, head, 8, 0) != 8 || std::memcmp(head, "caff", 4) != 0) return nullptr;
    const auto length = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t bytesPerPacket = 0;
    for (std::uint64_t at = 8; at + 12 <= length;) {
        if (::pread(fd, head, 12, static_cast<off_t>(at)) != 12) return nullptr;
        const std::uint64_t size = bigEndian(head + 4, 8);
        const std::uint64_t start = at + 12;
        if (std::memcmp(head, "desc", 4) == 0) {
            unsigned char packet[4];
            if (::pread(fd, packet, 4, static_cast<off_t>(start + 16)) != 4) return nullptr;
            bytesPerPacket = bigEndian(packet, 4);
        } else if (std::memcmp(head, "data", 4) == 0) {
            // After the data's edit count (4 bytes), the whole packets the file holds.
            if (size <= length - start || bytesPerPacket == 0 || length - start < 4) return nullptr;
            const std::uint64_t held = 4 + (length - start - 4) / bytesPerPacket * bytesPerPacket;
            auto file = std::make_unique<PatchedFile>(PatchedFile{fd, length, 0, at + 4, {}});
            for (int i = 0; i < 8; ++i) file->patch[i] = static_cast<unsigned char>(held >> (8 * (7 - i)));
            return file;
        }
        if (size > length - start) return nullptr;
        at = start + size;
    }
    return nullptr;
}

// Whether libsndfile's log of a file it has read to the end says the file was cut short (it reads to the cut
// without an error): a stream that ends without its end (OGG), or a header whose sizes claim more than is there
// (AIFF, AU, W64: "Data Size : 480000 (should be 319992)"). A size of all ones is a recorder's open size.
// allRead: the stream's length was known and all of it was read. libsndfile says a short OGG stream (a page or two)
// ended unexpectedly although its last page gave its length and every sample was there: such a stream is whole.
bool logSaysCut(const std::string& log, bool allRead)
{
    if ((log.find("File ended unexpectedly") != std::string::npos && !allRead) ||
        log.find("> file length") != std::string::npos)
        return true;
    for (std::size_t at = 0; (at = log.find("(should be ", at)) != std::string::npos; at += 11) {
        const std::size_t colon = log.rfind(':', at);
        if (colon == std::string::npos) continue;
        const long long claimed = std::atoll(log.c_str() + colon + 1), actual = std::atoll(log.c_str() + at + 11);
        if (claimed > actual && claimed < 0xFFFFFFF0LL) return true;
    }
    return false;
}

// A recording in any format libsndfile reads, its channels mixed.
class SoundFileReader final : public AudioReader {
public:
    // Reads the file open on fd (kept open by the caller) or, when fd is negative, the file at path; name is what
    // messages call it, quoted.
    SoundFileReader(const std::filesystem::path& path, int fd, std::string name) : name_(std::move(name))
    {
        SF_INFO info{};
        // libsndfile closes a descriptor it fails to open whatever it is told: it gets a copy of its own.
        file_.reset(fd >= 0 ? sf_open_fd(::dup(fd), SFM_READ, &info, SF_TRUE) : sf_open(path.c_str(), SFM_READ, &info));
        if (!file_) {
            // A CAF file cut short is refused whole; its frames before the cut are read all the same.
            const std::string why = sf_strerror(nullptr);
            if (fd < 0) {
                ownedFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                fd = ownedFd_;
            }
            if (fd >= 0) patched_ = cutCafFile(fd);
            if (patched_) {
                SF_VIRTUAL_IO io{PatchedFile::size, PatchedFile::seek, PatchedFile::read, PatchedFile::write,
                                 PatchedFile::tell};
                info = SF_INFO{};
                file_.reset(sf_open_virtual(&io, SFM_READ, &info, patched_.get()));
            }
            if (!file_) throw AudioError(name_ + " is not a recording that can be read: " + why);
        }
        if (info.channels < 1) throw AudioError(name_ + " has no channels");
        if (info.samplerate < 8000 || info.samplerate > 48000)
            throw AudioError(name_ + ": a sample rate of " + std::to_string(info.samplerate) +
                             " Hz is not supported (8 to 48 kHz)");
        format_.sampleRate = info.samplerate;
        format_.channels = info.channels;
        format_.isFloat = true;
        format_.bitsPerSample = 32;
        // Compressed streams (OGG, MP3) may not know their length; then the progress is not shown.
        format_.lengthKnown = info.frames > 0 && info.frames < SF_COUNT_MAX / 2;
        format_.frames = format_.lengthKnown ? static_cast<std::uint64_t>(info.frames) : 0;
        // Integer samples come scaled to -1..1.
        sf_command(file_.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    }

    ~SoundFileReader() override
    {
        file_.reset();
        if (ownedFd_ >= 0) ::close(ownedFd_);
    }
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    const AudioFormat& format() const override { return format_; }

    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override
    {
        if (ended_ || maxFrames == 0) return 0;
        const auto channels = static_cast<std::size_t>(format_.channels);
        interleaved_.resize(maxFrames * channels);
        const sf_count_t got = sf_readf_float(file_.get(), interleaved_.data(), static_cast<sf_count_t>(maxFrames));
        if (got <= 0) {
            ended_ = true;
            if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
                problem_ = name_ + " could not be read to the end: " + sf_strerror(file_.get());
            } else if (format_.lengthKnown && read_ < format_.frames) {
                // A file cut short (a download that stopped) ends early without an error from libsndfile.
                const std::uint64_t missing = format_.frames - read_;
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(missing) / format_.sampleRate);
                problem_ = name_ + " is truncated: it ends " + counted(missing, "frame") + " (" + seconds +
                           " s) before the end its header gives";
            } else {
                std::string log(8192, '\0');
                sf_command(file_.get(), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
                log.resize(std::strlen(log.c_str()));
                if (patched_ || logSaysCut(log, format_.lengthKnown && read_ == format_.frames))
                    problem_ = name_ + " is truncated: it ends before the end " +
                               (log.find("File ended unexpectedly") != std::string::npos ? "of its stream"
                                                                                         : "its header gives");
            }
            return 0;
        }
        const auto frames = static_cast<std::size_t>(got);
        read_ += frames;
        for (std::size_t f = 0; f < frames; ++f) {
            if (channel_ >= 0) {
                out.push_back(interleaved_[f * channels + static_cast<std::size_t>(channel_)]);
                continue;
            }
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[f * channels + c];
            out.push_back(sum / static_cast<float>(channels));
        }
        return frames;
    }

    const std::string& problem() const override { return problem_; }

private:
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, sf_close};
    std::string name_;
    AudioFormat format_;
    std::vector<float> interleaved_;
    std::uint64_t read_ = 0;  // frames read so far
    bool ended_ = false;
    std::string problem_;
    std::unique_ptr<PatchedFile> patched_;  // a CAF file cut short, read with its data's size mended
    int ownedFd_ = -1;
};

// A C stream (unbuffered) as an input stream, the bytes already taken from it given first: read straight through,
// never seeking, so that a pipe does as well as a file. Each read takes what the stream holds, up to the buffer's
// size (4 KiB, so that what still waits in a pipe tells how much audio came before), without waiting for the
// buffer to fill: a live WAV stream's samples come as they are written, not 64 KiB at a time. A read interrupted by a
// signal (one that stops the decoder) or with nothing to read at once (after the stop) ends the stream, as its end
// would.
class FileStreamBuffer : public std::streambuf {
public:
    FileStreamBuffer(std::FILE* file, std::string taken) : file_(file), taken_(std::move(taken))
    {
        setg(taken_.data(), taken_.data(), taken_.data() + taken_.size());
    }

protected:
    int_type underflow() override
    {
        // A stream with no descriptor (one in memory) is read through the C library.
        const int fd = fileno(file_);
        const ssize_t got = fd >= 0 ? ::read(fd, buffer_.data(), buffer_.size())
                                    : static_cast<ssize_t>(std::fread(buffer_.data(), 1, buffer_.size(), file_));
        if (got <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    std::FILE* file_;
    std::string taken_;
    std::array<char, 4096> buffer_{};  // small: what a read took from a pipe and not yet given is not waiting there
};

class FileInputStream : private FileStreamBuffer, public std::istream {
public:
    FileInputStream(std::FILE* file, std::string taken)
        : FileStreamBuffer(file, std::move(taken)), std::istream(static_cast<FileStreamBuffer*>(this))
    {
    }
};

bool startsAsWav(std::string_view head)
{
    return head.size() >= 12 && (head.starts_with("RIFF") || head.starts_with("RF64")) && head.substr(8, 4) == "WAVE";
}

// Whether a WAV stream's format chunk, where it comes first, names a sample format other than PCM or float (A-law,
// ADPCM and the like), which the WAV reader does not take and libsndfile does.
bool otherWavFormat(std::string_view head)
{
    if (head.size() < 22 || head.substr(12, 4) != "fmt ") return false;
    const unsigned tag =
        static_cast<unsigned char>(head[20]) | static_cast<unsigned>(static_cast<unsigned char>(head[21])) << 8;
    return tag != 1 && tag != 3 && tag != 0xFFFE;
}

// Whether a stream's first bytes are those of a recording format libsndfile reads: anything else (noise, text, a
// format this program does not know) is refused at once instead of being taken whole into a temporary file.
bool startsAsRecording(std::string_view head)
{
    for (const std::string_view magic : {"RIFF", "RIFX", "RF64", "riff", "FORM", ".snd", "dns.", "caff", "fLaC", "OggS",
                                         "ID3", "Creative Voice File", "NIST_1A", "2BIT", "MATLAB", "PVF1"})
        if (head.starts_with(magic)) return true;
    // An MP3 stream without a tag starts with a frame's sync bits.
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
           (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

// A recording read from a temporary file that it owns.
class SpooledReader final : public AudioReader {
public:
    SpooledReader(std::FILE* spool, const std::string& name)
        : spool_(spool, std::fclose), reader_(std::filesystem::path(), fileno(spool), quotedName(name))
    {
    }
    const AudioFormat& format() const override { return reader_.format(); }
    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override
    {
        reader_.takeChannel(channel_);
        return reader_.read(out, maxFrames);
    }
    const std::string& problem() const override { return reader_.problem(); }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool_;
    SoundFileReader reader_;
};

// Headerless samples from a stream.
class RawReader final : public AudioReader {
public:
    RawReader(std::FILE* in, std::string name, RawSample sample, int sampleRate, int channels)
        : in_(in), name_(std::move(name)), sample_(sample)
    {
        format_.sampleRate = sampleRate;
        format_.channels = channels;
        format_.isFloat = sample == RawSample::f32le;
        format_.bitsPerSample = sample == RawSample::s16le ? 16 : 32;
        format_.lengthKnown = false;
    }

    const AudioFormat& format() const override { return format_; }

    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override
    {
        const std::size_t sampleBytes = sample_ == RawSample::s16le ? 2 : 4;
        const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(format_.channels);
        if (ended_ || maxFrames == 0) return 0;
        // The bytes of a frame cut between two reads wait at the front.
        const std::size_t wanted = maxFrames * frameBytes;
        bytes_.resize(kept_ + wanted);
        const std::size_t got = std::fread(bytes_.data() + kept_, 1, wanted, in_);
        const std::size_t have = kept_ + got;
        const std::size_t frames = have / frameBytes;
        appendMixed(bytes_.data(), frames, format_.channels,
                    sample_ == RawSample::s16le ? SampleType::s16le : SampleType::f32le, out);
        kept_ = have - frames * frameBytes;
        std::memmove(bytes_.data(), bytes_.data() + frames * frameBytes, kept_);
        // A read comes back short only at the end of the stream, on an error, interrupted by a signal that stops
        // the decoder, or with nothing more to read at once after one: each of those last ends the stream as its
        // end would.
        if (got < wanted) {
            ended_ = true;
            if (std::ferror(in_) && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                problem_ = name_ + " could not be read to the end: " + std::strerror(errno != 0 ? errno : EIO);
        }
        return frames;
    }

    const std::string& problem() const override { return problem_; }

private:
    std::FILE* in_;
    std::string name_;
    RawSample sample_;
    AudioFormat format_;
    std::vector<unsigned char> bytes_;
    std::size_t kept_ = 0;
    bool ended_ = false;
    std::string problem_;
};

}  // namespace

void appendMixed(const unsigned char* bytes, std::size_t frames, int channels, SampleType type, std::vector<float>& out)
{
    const std::size_t sampleBytes = type == SampleType::u8 ? 1 : type == SampleType::s16le ? 2 : 4;
    const auto word = [](const unsigned char* at) {
        return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
               static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    };
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            const unsigned char* at =
                bytes + (f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * sampleBytes;
            switch (type) {
            case SampleType::u8: sum += (static_cast<float>(at[0]) - 128.0f) / 128.0f; break;
            case SampleType::s16le:
                sum += static_cast<float>(static_cast<std::int16_t>(at[0] | at[1] << 8)) / 32768.0f;
                break;
            case SampleType::s32le:
                sum += static_cast<float>(static_cast<double>(static_cast<std::int32_t>(word(at))) / 2147483648.0);
                break;
            case SampleType::f32le: {
                const std::uint32_t bits = word(at);
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                // Samples are in -1..1, as every reader gives them: a float past full scale is clipped there (a
                // huge one would make the mix infinite), and one that is no number is silence.
                sum += std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
                break;
            }
            }
        }
        out.push_back(sum / static_cast<float>(channels));
    }
}

std::unique_ptr<AudioReader> openRawStream(std::FILE* in, const std::string& name, RawSample sample, int sampleRate,
                                           int channels)
{
    checkStreamFormat(quotedName(name) + ": ", sampleRate, channels);
    return std::make_unique<RawReader>(in, quotedName(name), sample, sampleRate, channels);
}

std::unique_ptr<AudioReader> openRecording(const std::filesystem::path& file)
{
    const std::string name = quotedName(file.string());
    std::string head(12, '\0');
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw AudioError("cannot open " + name + ": " + std::strerror(errno != 0 ? errno : EIO));
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!startsAsWav(head)) return std::make_unique<SoundFileReader>(file, -1, name);
    try {
        return std::make_unique<WavReader>(file);
    } catch (const AudioError& wavError) {
        // A WAV file of a sample format of its own (A-law, ADPCM and the like) is libsndfile's to read; where that
        // fails too, the WAV reader's message says best what is wrong.
        try {
            return std::make_unique<SoundFileReader>(file, -1, name);
        } catch (const AudioError&) {
            throw wavError;
        }
    }
}

std::unique_ptr<AudioReader> openRecordingStream(std::FILE* in, const std::string& name,
                                                 const std::function<bool()>& stopAsked)
{
    // Unbuffered, before the first byte is read: a WAV stream is then read straight from its descriptor.
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::string head(22, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), in));
    if (head.empty() && std::ferror(in))
        throw AudioError("cannot read " + quotedName(name) + ": " + std::strerror(errno != 0 ? errno : EIO));
    if ((startsAsWav(head) && !otherWavFormat(head)) || head.size() < 12)
        return std::make_unique<WavReader>(std::make_unique<FileInputStream>(in, head), name);
    if (!startsAsRecording(head))
        throw AudioError(quotedName(name) +
                         " is not a recording that can be read: its first bytes are not those "
                         "of WAV, FLAC, OGG, MP3, AIFF, AU, CAF or another format libsndfile reads");
    // libsndfile reads other formats by seeking in them: the stream goes whole into a temporary file first, up to
    // a size no pass recording comes near.
    constexpr std::uint64_t spoolLimit = std::uint64_t{1} << 30;
    std::FILE* spool = std::tmpfile();
    if (spool == nullptr)
        throw AudioError("cannot make a temporary file for " + quotedName(name) + ": " + std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(spool, std::fclose);
    bool written = std::fwrite(head.data(), 1, head.size(), spool) == head.size();
    std::uint64_t spooled = head.size();
    std::vector<char> chunk(1 << 16);
    // A stop asked for ends the stream: checked before each read, and while a read would wait, every tenth of a
    // second (a read a signal interrupts comes back at once too).
    const auto stopped = [&] {
        if (!stopAsked) return false;
        for (;;) {
            if (stopAsked()) return true;
            if (fileno(in) < 0) return false;  // a stream in memory: nothing to wait for
            pollfd ready{fileno(in), POLLIN, 0};
            const int events = ::poll(&ready, 1, 100);
            if (events > 0 || (events < 0 && errno != EINTR)) return false;  // data, its end or an error: read
        }
    };
    while (written) {
        if (stopped()) break;
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        // A signal may cut a read short after some bytes (the stream is unbuffered: fread reads until it has them
        // all): those are kept, and the stream ends there, as raw samples do, unless the signal was not a stop.
        const bool interrupted = got < chunk.size() && std::ferror(in) && errno == EINTR;
        if (interrupted) std::clearerr(in);
        spooled += got;
        if (spooled > spoolLimit)
            throw AudioError(quotedName(name) +
                             " is a recording of a format that is read whole before decoding, "
                             "and it is longer than 1 GiB: give it as a file, or as WAV");
        if (got > 0) written = std::fwrite(chunk.data(), 1, got, spool) == got;
        if (interrupted) {
            if (!stopAsked || stopAsked()) break;
            continue;
        }
        if (got == 0) break;
    }
    if (std::ferror(in))
        throw AudioError("cannot read " + quotedName(name) + ": " + std::strerror(errno != 0 ? errno : EIO));
    if (!written || std::fflush(spool) != 0)
        throw AudioError("cannot write a temporary file for " + quotedName(name) + ": " +
                         std::strerror(errno != 0 ? errno : EIO));
    std::rewind(spool);
    return std::make_unique<SpooledReader>(owned.release(), name);
}

}  // namespace qualt1::morse

namespace qualt1::morse {

namespace {

// A socket's address as messages name it: "127.0.0.1:40000", "[::1]:40000".
std::string senderName(const sockaddr_storage& from)
{
    char name[INET6_ADDRSTRLEN] = "?";
    if (from.ss_family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(from);
        inet_ntop(AF_INET6, &six.sin6_addr, name, sizeof name);
        return "[" + std::string(name) + "]:" + std::to_string(ntohs(six.sin6_port));
    }
    const auto& four = reinterpret_cast<const sockaddr_in&>(from);
    inet_ntop(AF_INET, &four.sin_addr, name, sizeof name);
    return std::string(name) + ":" + std::to_string(ntohs(four.sin_port));
}

}  // namespace

UdpAudio::UdpAudio(const std::string& address, int sampleRate, int channels,
                   std::function<void(const std::string&)> notice)
    : notice_(std::move(notice))
{
    checkStreamFormat("", sampleRate, channels);
    // [HOST:]PORT, the host in brackets when it is an IPv6 address with colons of its own.
    std::string host = "127.0.0.1", port = address;
    const std::size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    const auto bad = [&](const std::string& why) {
        return AudioError("cannot listen on " + quotedName(address) + ": " + why);
    };
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535)
        throw bad("the port must be a number from 0 to 65535");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0)
        throw bad(gai_strerror(failed));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    int lastError = 0;
    for (const addrinfo* a = found; a != nullptr && socket_ < 0; a = a->ai_next) {
        socket_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (socket_ < 0) {
            lastError = errno;
            continue;
        }
        if (bind(socket_, a->ai_addr, a->ai_addrlen) != 0) {
            lastError = errno;
            ::close(socket_);
            socket_ = -1;
        }
    }
    if (socket_ < 0) throw bad(std::strerror(lastError != 0 ? lastError : EINVAL));
    // Room for a second or so of audio, should the decoder fall behind for a moment.
    const int room = 4 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    listening_ = getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) == 0 ? senderName(bound) : "?";
    format_.sampleRate = sampleRate;
    format_.channels = channels;
    format_.bitsPerSample = 16;
    format_.lengthKnown = false;
    datagram_.resize(65536);
}

UdpAudio::~UdpAudio()
{
    if (socket_ >= 0) ::close(socket_);
}

bool UdpAudio::fromTheSender(const sockaddr_storage& from)
{
    // A sender silent this long has stopped: the next one to send is taken.
    constexpr auto silentSeconds = std::chrono::seconds(1);
    std::string address = senderName(from);
    const auto now = std::chrono::steady_clock::now();
    if (address == sender_ || sender_.empty() || now - lastHeard_ > silentSeconds) {
        if (!sender_.empty() && address != sender_ && notice_)
            notice_("UDP audio on " + listening_ + " now comes from " + address +
                    ", the sender before it having stopped");
        sender_ = std::move(address);
        lastHeard_ = now;
        return true;
    }
    constexpr std::size_t mostNamed = 16;
    if (leftOut_.size() < mostNamed && leftOut_.insert(address).second && notice_)
        notice_("UDP audio on " + listening_ + ": datagrams from " + address +
                " are left out; the audio is taken from " + sender_ + ", which sent first" +
                (leftOut_.size() == mostNamed ? " (further senders are left out without a word)" : ""));
    return false;
}

std::size_t UdpAudio::read(std::vector<float>& out, std::size_t maxFrames)
{
    std::size_t given = 0;
    while (given < maxFrames && !ended_) {
        if (pendingAt_ < pending_.size()) {
            const std::size_t take = std::min(maxFrames - given, pending_.size() - pendingAt_);
            out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_ + take));
            pendingAt_ += take;
            given += take;
            // A datagram at a time: what has come is decoded at once, without waiting to fill a block.
            if (pendingAt_ == pending_.size()) break;
            continue;
        }
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            recvfrom(socket_, datagram_.data(), datagram_.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got >= 0 && !fromTheSender(from)) continue;
        if (got < 0) {
            // A signal that stops the decoder, or nothing more at once after it, ends the stream.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                problem_ = "UDP audio on " + listening_ + " could not be read: " + std::strerror(errno);
            ended_ = true;
            break;
        }
        // Whole frames of the datagram, the channels mixed; a stray last byte is dropped.
        const auto frameBytes = static_cast<std::size_t>(2 * format_.channels);
        const std::size_t frames = static_cast<std::size_t>(got) / frameBytes;
        pending_.clear();
        pendingAt_ = 0;
        appendMixed(datagram_.data(), frames, format_.channels, SampleType::s16le, pending_);
    }
    return given;
}

std::size_t UdpAudio::readWaiting(std::vector<float>& out)
{
    const std::size_t before = out.size();
    out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), pending_.end());
    pending_.clear();
    pendingAt_ = 0;
    while (!ended_) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(socket_, datagram_.data(), datagram_.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got >= 0 && !fromTheSender(from)) continue;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            problem_ = "UDP audio on " + listening_ + " could not be read: " + std::strerror(errno);
            ended_ = true;
            break;
        }
        const auto frameBytes = static_cast<std::size_t>(2 * format_.channels);
        appendMixed(datagram_.data(), static_cast<std::size_t>(got) / frameBytes, format_.channels, SampleType::s16le,
                    out);
    }
    return out.size() - before;
}

OpenedAudio openAudio(const AudioSource& source, std::FILE* standardInput)
{
    OpenedAudio out;
    const bool fromStdin = source.file.empty() || source.file == "-";
    out.name = fromStdin ? std::string("standard input") : source.file;
    out.stream = fromStdin || source.raw || source.udp;
    if (source.udp) {
        auto udp = std::make_unique<UdpAudio>(*source.udp, source.sampleRate != 0 ? source.sampleRate : 48000,
                                              source.channels, source.notice);
        out.name = "UDP " + *source.udp;
        out.descriptor = udp->descriptor();
        out.listening = udp->listening();
        out.live = true;
        out.reader = std::move(udp);
        return out;
    }
    std::FILE* in = standardInput;
    if (source.raw && !fromStdin) {
        out.file.reset(std::fopen(source.file.c_str(), "rb"));
        if (!out.file) throw AudioError("cannot open " + quotedName(source.file) + ": " + std::strerror(errno));
        in = out.file.get();
    }
    if (source.raw) {
        out.reader = openRawStream(in, out.name, *source.raw, source.sampleRate, source.channels);
        out.descriptor = fileno(in);
    } else if (fromStdin) {
        out.reader = openRecordingStream(in, out.name, source.stopAsked);
        out.takenWhole = dynamic_cast<const SpooledReader*>(out.reader.get()) != nullptr;
        out.descriptor = fileno(in);
    } else {
        out.reader = openRecording(source.file);
    }
    // A file redirected to standard input is a recording, read as fast as it can be; a pipe or a device is live.
    struct stat status {};
    out.live = out.stream && out.descriptor >= 0 && fstat(out.descriptor, &status) == 0 && !S_ISREG(status.st_mode);
    return out;
}

}  // namespace qualt1::morse
