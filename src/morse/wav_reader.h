#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qualt1::morse {

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WavFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::uint64_t frames = 0;  // sample frames in the data chunk
};

// Reads a RIFF/WAVE file block by block: PCM of 8, 16, 24 or 32 bits or 32-bit float, mono or stereo (the
// channels mixed), 8 to 48 kHz. Anything else, and a file that ends early, is a WavError with a clear message.
class WavReader {
public:
    explicit WavReader(const std::filesystem::path& file);
    // Reads from a stream; name is what error messages call it.
    WavReader(std::unique_ptr<std::istream> in, std::string name);

    const WavFormat& format() const { return format_; }

    // Appends up to maxFrames mono samples in -1..1 to out; returns how many. 0 at the end of the data.
    std::size_t read(std::vector<float>& out, std::size_t maxFrames);

private:
    void readHeader();

    std::unique_ptr<std::istream> in_;
    std::string name_;
    WavFormat format_;
    std::uint64_t remaining_ = 0;  // frames still to read
    std::vector<unsigned char> raw_;
};

}  // namespace qualt1::morse
