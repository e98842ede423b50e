#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_reader.h"

namespace qualt1::morse {

// Reads a RIFF/WAVE file block by block: PCM of 8, 16, 24 or 32 bits or 32-bit float, 1 to 16 channels (the
// channels mixed), 8 to 48 kHz. The stream is read straight through, so a pipe does as well as a file. A
// header that cannot be read or a format not supported is an AudioError with a clear message. Data that ends
// before the size its header gives is read up to the cut, and then problem() says so; so does a second data
// chunk, which is not read.
class WavReader final : public AudioReader {
public:
    explicit WavReader(const std::filesystem::path& file);
    // Reads from a stream, seekable or not; name is what messages call it, as given (it is quoted there).
    WavReader(std::unique_ptr<std::istream> in, std::string name);

    const AudioFormat& format() const override { return format_; }

    // Appends up to maxFrames mono samples in -1..1 to out; returns how many. 0 at the end of the data.
    std::size_t read(std::vector<float>& out, std::size_t maxFrames) override;

    // Once read() has returned 0: why not all of the data could be read, or empty when it all was.
    const std::string& problem() const override { return problem_; }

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
    AudioFormat format_;
    std::uint64_t remaining_ = 0;    // frames still to read; all ones while the data runs to the end
    std::uint64_t afterFrames_ = 0;  // bytes of the data chunk after its last whole frame, with its pad byte
    bool padPending_ = false;        // the chunk just passed had an odd size, so a pad byte may follow
    bool ended_ = false;
    std::string problem_;
    std::vector<unsigned char> raw_;
};

}  // namespace qualt1::morse
