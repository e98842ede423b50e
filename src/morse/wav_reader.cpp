#include "wav_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qualt1::morse {
namespace {

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

float sampleAt(const unsigned char* p, int bits, bool isFloat)
{
    switch (bits) {
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case 24: {
        const auto value = static_cast<std::int32_t>(le32(std::array<unsigned char, 4>{0, p[0], p[1], p[2]}.data()));
        return static_cast<float>(value / 256) / 8388608.0f;
    }
    default:
        if (isFloat) {
            float value;
            const std::uint32_t bitsValue = le32(p);
            std::memcpy(&value, &bitsValue, sizeof value);
            return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    }
}

}  // namespace

WavReader::WavReader(const std::filesystem::path& file)
    : in_(std::make_unique<std::ifstream>(file, std::ios::binary)), name_(file.string())
{
    if (!*in_) throw WavError("cannot open " + name_);
    readHeader();
}

WavReader::WavReader(std::unique_ptr<std::istream> in, std::string name) : in_(std::move(in)), name_(std::move(name))
{
    readHeader();
}

void WavReader::readHeader()
{
    unsigned char header[12];
    if (!in_->read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        throw WavError(name_ + " is not a WAV file (no RIFF/WAVE header)");

    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (!in_->read(reinterpret_cast<char*>(chunk), 8)) throw WavError(name_ + " is truncated: no data chunk");
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 1024) throw WavError(name_ + " has a broken format chunk");
            std::vector<unsigned char> fmt(size + (size & 1));
            if (!in_->read(reinterpret_cast<char*>(fmt.data()), static_cast<std::streamsize>(fmt.size())))
                throw WavError(name_ + " is truncated in its format chunk");
            std::uint16_t tag = le16(fmt.data());
            format_.channels = le16(fmt.data() + 2);
            format_.sampleRate = static_cast<int>(le32(fmt.data() + 4));
            format_.bitsPerSample = le16(fmt.data() + 14);
            if (tag == 0xFFFE && size >= 40) tag = le16(fmt.data() + 24);  // WAVE_FORMAT_EXTENSIBLE: the sub-format
            format_.isFloat = tag == 3;
            if (tag != 1 && tag != 3)
                throw WavError(name_ + ": sample format " + std::to_string(tag) +
                               " is not supported (PCM or 32-bit float only)");
            const int bits = format_.bitsPerSample;
            if (format_.isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
                throw WavError(name_ + ": " + std::to_string(bits) + "-bit samples are not supported");
            if (format_.channels < 1 || format_.channels > 2)
                throw WavError(name_ + ": " + std::to_string(format_.channels) +
                               " channels are not supported (mono or stereo only)");
            if (format_.sampleRate < 8000 || format_.sampleRate > 48000)
                throw WavError(name_ + ": a sample rate of " + std::to_string(format_.sampleRate) +
                               " Hz is not supported (8 to 48 kHz)");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) throw WavError(name_ + " has its data before its format chunk");
            const std::uint64_t frameBytes = static_cast<std::uint64_t>(format_.channels) * format_.bitsPerSample / 8;
            // Recorders that stream may leave the size open (0 or all ones): then the data runs to the end.
            std::uint64_t bytes = size;
            if (size == 0 || size == 0xFFFFFFFFu) {
                const auto here = in_->tellg();
                in_->seekg(0, std::ios::end);
                bytes = static_cast<std::uint64_t>(in_->tellg() - here);
                in_->seekg(here);
            }
            format_.frames = bytes / frameBytes;
            remaining_ = format_.frames;
            return;
        } else {
            in_->seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
            if (!*in_) throw WavError(name_ + " is truncated");
        }
    }
}

std::size_t WavReader::read(std::vector<float>& out, std::size_t maxFrames)
{
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(maxFrames, remaining_));
    if (frames == 0) return 0;
    const std::size_t sampleBytes = static_cast<std::size_t>(format_.bitsPerSample / 8);
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(format_.channels);
    raw_.resize(frames * frameBytes);
    in_->read(reinterpret_cast<char*>(raw_.data()), static_cast<std::streamsize>(raw_.size()));
    if (static_cast<std::size_t>(in_->gcount()) != raw_.size())
        throw WavError("the WAV file is truncated: its data ends " + std::to_string(remaining_) + " frames early");
    remaining_ -= frames;
    const float scale = 1.0f / static_cast<float>(format_.channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < format_.channels; ++c)
            sum += sampleAt(raw_.data() + f * frameBytes + static_cast<std::size_t>(c) * sampleBytes,
                            format_.bitsPerSample, format_.isFloat);
        out.push_back(sum * scale);
    }
    return frames;
}

}  // namespace qualt1::morse
