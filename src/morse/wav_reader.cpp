/*
 * Turns a RIFF/WAVE stream into float samples, one per frame, either mixed from the channels or
 * taken from one of them. Construction walks the chunks up to the sample data and throws
 * AudioError on a header it can't use, so a reader that exists has a checked format and stands at
 * its first sample. Calls to read then go forward from there, sharing the count of frames left.
 * Trouble met after the header doesn't throw: it is kept as a message in problem_, and the frames
 * already read stay good.
 */
#include "wav_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quoted_name.h"

namespace qualt1::morse {
namespace {

// Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more shifted
// by 24 would run into the sign bit.
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Scales by the size of the negative end, so -1 is reached exactly and the positive end falls one
// step short of 1: 16 bits give -32768 / 32768 = -1 and 32767 / 32768. Samples of 8 bits are
// unsigned with silence at 128.
float sampleAt(const unsigned char* p, int bits, bool isFloat)
{
    switch (bits) {
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case 24: {
        // The three bytes go into the top of a 32-bit word so that their sign bit becomes the
        // word's. Dividing by 256 is then exact, as the low byte is zero: FF FF FF becomes
        // 0xFFFFFF00, which is -256, and so -1.
        const auto value = static_cast<std::int32_t>(le32(std::array<unsigned char, 4>{0, p[0], p[1], p[2]}.data()));
        return static_cast<float>(value / 256) / 8388608.0f;
    }
    default:
        if (isFloat) {
            float value;
            const std::uint32_t bitsValue = le32(p);
            std::memcpy(&value, &bitsValue, sizeof value);
            // A NaN or an infinity would spread through every later sum, so it becomes silence.
            return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    }
}

// A chunk's name is four printable ASCII characters.
bool isChunkId(const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// For error messages: a name with unprintable bytes is not copied into them.
std::string chunkName(const char* id)
{
    if (!isChunkId(id)) return "unnamed";
    std::string name(1, '\'');
    name.append(id, 4);
    name += '\'';
    return name;
}

// Stands in remaining_ for data of unknown length. It is larger than any request, so read's
// minimum leaves the request as it is, and it is never counted down.
constexpr std::uint64_t openLength = ~std::uint64_t{0};
constexpr int maxChannels =
    1024;  // all mixed: a receiver's channels, or a multichannel SDR recording (libsndfile's most)

}  // namespace

WavReader::WavReader(const std::filesystem::path& file)
    : in_(std::make_unique<std::ifstream>(file, std::ios::binary)), name_(quotedName(file.string()))
{
    if (!*in_) throw AudioError("cannot open " + name_ + ": " + std::strerror(errno != 0 ? errno : EIO));
    readHeader();
}

WavReader::WavReader(std::unique_ptr<std::istream> in, std::string name) : in_(std::move(in)), name_(quotedName(name))
{
    readHeader();
}

// Reads past the bytes instead of seeking, so it also works on a stream that can't seek, and a
// stream that ends too early shows in gcount. The steps of 2^30 keep each count within streamsize.
bool WavReader::skip(std::uint64_t bytes)
{
    constexpr std::uint64_t step = std::uint64_t{1} << 30;
    while (bytes > 0) {
        const auto now = static_cast<std::streamsize>(std::min(bytes, step));
        in_->ignore(now);
        if (in_->gcount() != now) return false;
        bytes -= static_cast<std::uint64_t>(now);
    }
    return true;
}

// Needs the stream at the end of the last chunk's contents, with padPending_ telling whether a pad
// byte may follow. False when the stream ends before a whole header.
bool WavReader::readChunkHeader(ChunkHeader& chunk)
{
    unsigned char bytes[9];
    if (!in_->read(reinterpret_cast<char*>(bytes), 8)) return false;
    if (padPending_) {
        // The chunk before had an odd size. Writers that leave out its pad byte are common enough to be read:
        // when the pad's place holds no zero but begins a chunk's name, there is no pad.
        padPending_ = false;
        const bool padLeftOut = bytes[0] != 0 && isChunkId(reinterpret_cast<const char*>(bytes));
        if (!padLeftOut) {
            if (!in_->read(reinterpret_cast<char*>(bytes) + 8, 1)) return false;
            // With a pad, the eight bytes read were the pad and the header's first seven; the
            // ninth completes the header, which moves down by one.
            std::memmove(bytes, bytes + 1, 8);
        }
    }
    std::memcpy(chunk.id, bytes, 4);
    chunk.size = le32(bytes + 4);
    return true;
}

void WavReader::readHeader()
{
    unsigned char header[12];
    if (!in_->read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        throw AudioError(name_ + " is not a WAV file (no RIFF/WAVE header)");

    bool haveFormat = false;
    for (;;) {
        ChunkHeader chunk{};
        if (!readChunkHeader(chunk)) {
            // Nothing read at the end of the stream means that the last chunk was whole; a few
            // bytes mean that a header was cut off.
            if (in_->gcount() == 0 && in_->eof())
                throw AudioError(name_ + " has no data chunk" + (haveFormat ? "" : " and no format chunk"));
            throw AudioError(name_ + " is truncated in a chunk header, before its data");
        }
        const std::uint64_t size = chunk.size;
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
            // The fields read below fill the first 16 bytes; the upper limit keeps a false size
            // from asking for a huge buffer.
            if (size < 16 || size > 1024) throw AudioError(name_ + " has a broken format chunk");
            std::vector<unsigned char> fmt(size);
            if (!in_->read(reinterpret_cast<char*>(fmt.data()), static_cast<std::streamsize>(fmt.size())))
                throw AudioError(name_ + " is truncated in its format chunk");
            padPending_ = (size & 1) != 0;
            std::uint16_t tag = le16(fmt.data());
            format_.channels = le16(fmt.data() + 2);
            const std::uint32_t rate = le32(fmt.data() + 4);
            // Capped only to fit an int; the range check further down uses the rate as it was
            // read.
            format_.sampleRate = static_cast<int>(std::min<std::uint32_t>(rate, 1u << 30));
            format_.bitsPerSample = le16(fmt.data() + 14);
            if (tag == 0xFFFE && size >= 40) tag = le16(fmt.data() + 24);  // WAVE_FORMAT_EXTENSIBLE: the sub-format
            format_.isFloat = tag == 3;
            if (tag != 1 && tag != 3)
                throw AudioError(name_ + ": sample format " + std::to_string(tag) +
                                 " is not supported (PCM or 32-bit float only)");
            if (format_.channels < 1 || format_.channels > maxChannels)
                throw AudioError(name_ + ": " + std::to_string(format_.channels) +
                                 " channels are not supported (1 to " + std::to_string(maxChannels) + ")");
            // Samples of 7, 12 or 20 bits fill whole bytes, their bits at the top: each is read as the bytes its
            // block gives it, as libsndfile reads them.
            const int bits = format_.bitsPerSample;
            const int blockAlign = le16(fmt.data() + 12);
            // Zero when the block doesn't divide evenly among the channels, which refuses PCM
            // below. The channel count must have been checked by now, as it is the divisor. For
            // 12-bit stereo in blocks of 4 bytes this gives 2, and the samples are read as 16-bit.
            const int bytes = blockAlign % format_.channels == 0 ? blockAlign / format_.channels : 0;
            if (format_.isFloat ? bits != 32 : (bits < 1 || bytes < 1 || bytes > 4 || bits > 8 * bytes))
                throw AudioError(name_ + ": " + std::to_string(bits) + "-bit samples are not supported" +
                                 (format_.isFloat ? "" : " in blocks of " + std::to_string(blockAlign) + " bytes"));
            if (!format_.isFloat) format_.bitsPerSample = 8 * bytes;
            if (rate < 8000 || rate > 48000)
                throw AudioError(name_ + ": a sample rate of " + std::to_string(rate) +
                                 " Hz is not supported (8 to 48 kHz)");
            haveFormat = true;
        } else if (std::memcmp(chunk.id, "data", 4) == 0) {
            if (!haveFormat) throw AudioError(name_ + " has its data before its format chunk");
            const auto frameBytes = static_cast<std::uint64_t>(format_.channels * format_.bitsPerSample / 8);
            if (size == 0 || size == 0xFFFFFFFFu) {
                // Recorders that stream leave the size open (0 or all ones): the data runs to the end. Its length
                // is known only where the stream can say where its end is.
                remaining_ = openLength;
                const auto here = in_->tellg();
                if (here >= 0 && in_->seekg(0, std::ios::end)) {
                    const auto end = in_->tellg();
                    // Back to the first sample, where read expects the stream. remaining_ stays
                    // open even though the length is now known.
                    in_->seekg(here);
                    format_.frames = static_cast<std::uint64_t>(end - here) / frameBytes;
                } else {
                    // A failed seek leaves the stream in a failed state, in which every later read
                    // would fail too.
                    in_->clear();
                    format_.lengthKnown = false;
                }
            } else {
                format_.frames = size / frameBytes;
                remaining_ = format_.frames;
                // What lies between the last whole frame and the next chunk. With 4-byte frames, a
                // size of 1001 gives 250 frames, 1 byte left over and 1 pad byte, so 2.
                afterFrames_ = size % frameBytes + (size & 1);
            }
            return;
        } else {
            if (!skip(size)) throw AudioError(name_ + " is truncated in its " + chunkName(chunk.id) + " chunk");
            padPending_ = (size & 1) != 0;
        }
    }
}

// Called once, when all the frames the header promised have been read. The samples are complete by
// then, so a stream that ends or turns to junk here is passed over in silence.
void WavReader::lookPastData()
{
    // Only one data chunk is read; one more after it would be data silently left out, so it is named.
    if (!skip(afterFrames_)) return;
    ChunkHeader chunk{};
    while (readChunkHeader(chunk) && isChunkId(chunk.id)) {
        if (std::memcmp(chunk.id, "data", 4) == 0) {
            problem_ = name_ + " has a second data chunk, which is not read (a WAV file has one)";
            return;
        }
        if (!skip(chunk.size)) return;
        padPending_ = (chunk.size & 1) != 0;
    }
}

// Appends to out without clearing it and returns the number of frames added, which may be fewer
// than asked for. Zero means the end, unless maxFrames was zero.
std::size_t WavReader::read(std::vector<float>& out, std::size_t maxFrames)
{
    if (ended_ || maxFrames == 0) return 0;
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(maxFrames, remaining_));
    if (frames == 0) {
        ended_ = true;
        lookPastData();
        return 0;
    }
    const std::size_t sampleBytes = static_cast<std::size_t>(format_.bitsPerSample / 8);
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(format_.channels);
    raw_.resize(frames * frameBytes);
    in_->read(reinterpret_cast<char*>(raw_.data()), static_cast<std::streamsize>(raw_.size()));
    const auto got = static_cast<std::size_t>(in_->gcount());
    const std::size_t whole = got / frameBytes;  // a last partial frame is of no use
    if (got != raw_.size()) {
        ended_ = true;
        // Data of open length is expected to end in a short read, so only a promised length can be
        // missed. This must come before remaining_ is lowered: with 48000 frames left and 47000
        // read, 1000 are missing, 0.125 s at 8000 Hz.
        if (remaining_ != openLength) {
            const std::uint64_t missing = remaining_ - whole;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(missing) / format_.sampleRate);
            problem_ = name_ + " is truncated: its data ends " + counted(missing, "frame") + " (" + seconds +
                       " s) before the end its header gives";
        }
        // A device error replaces the truncation message, as it is the cause of the short read.
        if (in_->bad()) problem_ = name_ + " could not be read to the end: " + std::strerror(errno != 0 ? errno : EIO);
    }
    if (remaining_ != openLength) remaining_ -= whole;
    // The mix is the channels' mean, so it stays within -1 to 1 however many there are.
    const float scale = 1.0f / static_cast<float>(format_.channels);
    for (std::size_t f = 0; f < whole; ++f) {
        // A negative channel_ asks for the mix of all channels.
        if (channel_ >= 0) {
            out.push_back(sampleAt(raw_.data() + f * frameBytes + static_cast<std::size_t>(channel_) * sampleBytes,
                                   format_.bitsPerSample, format_.isFloat));
            continue;
        }
        float sum = 0;
        for (int c = 0; c < format_.channels; ++c)
            sum += sampleAt(raw_.data() + f * frameBytes + static_cast<std::size_t>(c) * sampleBytes,
                            format_.bitsPerSample, format_.isFloat);
        out.push_back(sum * scale);
    }
    if (whole == 0 && ended_) return 0;
    return whole;
}

}  // namespace qualt1::morse
