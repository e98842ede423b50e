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
    std::uint64_t frames = 0;  // sample frames in the data chunk; 0 when lengthKnown is false
    // False for data of open size (recorders that stream write 0 or all ones) in a stream that cannot seek:
    // then the data runs to the end of the stream.
    bool lengthKnown = true;
};

// Reads a RIFF/WAVE file block by block: PCM of 8, 16, 24 or 32 bits or 32-bit float, mono or stereo (the
// channels mixed), 8 to 48 kHz. The stream is read straight through, so a pipe does as well as a file. A
// header that cannot be read or a format not supported is a WavError with a clear message. Data that ends
// before the size its header gives is read up to the cut, and then problem() says so; so does a second data
// chunk, which is not read.
class WavReader {
public:
    explicit WavReader(const std::filesystem::path& file);
    // Reads from a stream, seekable or not; name is what messages call it, as given (it is quoted there).
    WavReader(std::unique_ptr<std::istream> in, std::string name);

    const WavFormat& format() const { return format_; }

    // Appends up to maxFrames mono samples in -1..1 to out; returns how many. 0 at the end of the data.
    std::size_t read(std::vector<float>& out, std::size_t maxFrames);

    // Once read() has returned 0: why not all of the data could be read, or empty when it all was.
    const std::string& problem() const { return problem_; }

private:
    struct ChunkHeader {
        char id[4];
        std::uint64_t size;
    };
    void readHeader();
    bool readChunkHeader(ChunkHeader& chunk);
    bool skip(std::uint64_t bytes);
    void lookPastData();

    std::unique_ptr<std::istream> in_;
    std::string name_;  // quoted, for messages
    WavFormat format_;
    std::uint64_t remaining_ = 0;    // frames still to read; all ones while the data runs to the end
    std::uint64_t afterFrames_ = 0;  // bytes of the data chunk after its last whole frame, with its pad byte
    bool padPending_ = false;        // the chunk just passed had an odd size, so a pad byte may follow
    bool ended_ = false;
    std::string problem_;
    std::vector<unsigned char> raw_;
};

}  // namespace qualt1::morse
