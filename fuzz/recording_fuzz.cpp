// Fuzz target for recordings in every format libsndfile reads, intact and broken: the input is a file opened by
// name (as --audio FILE and the window's Open recording do) and the same bytes on a stream that cannot seek (as
// --audio - does), and the same bytes as raw samples (--raw). Besides "never crashes", it checks: both read to an end
// (or give a clear error), each read gives as many samples as it says, and a file read whole gives no more than its
// header promises where it says how many.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio_reader.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void readAll(qualt1::morse::AudioReader& reader)
{
    std::vector<float> samples;
    std::uint64_t total = 0;
    // A header that claims hours of audio in a small input is read as far as the input goes; the cap keeps a slow
    // input from passing for a hang.
    while (total < (std::uint64_t{1} << 24)) {
        samples.clear();
        const std::size_t got = reader.read(samples, 4096);
        if (got == 0) break;
        check(samples.size() == got);
        total += got;
    }
    const qualt1::morse::AudioFormat& format = reader.format();
    if (format.lengthKnown && reader.problem().empty()) check(total <= format.frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("recording", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    try {
        const std::unique_ptr<qualt1::morse::AudioReader> reader =
            qualt1::morse::openRecording("/proc/self/fd/" + std::to_string(fd));
        readAll(*reader);
    } catch (const qualt1::morse::AudioError&) {
    }
    ::close(fd);

    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* in = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (in == nullptr) std::abort();
    try {
        const std::unique_ptr<qualt1::morse::AudioReader> reader = qualt1::morse::openRecordingStream(in, "input");
        readAll(*reader);
    } catch (const qualt1::morse::AudioError&) {
    }
    std::fclose(in);

    // The same bytes as raw samples (--raw), of each type, one to three channels: every sample read is a number
    // in -1..1 (NaN and infinities in float input are not passed on), and as many frames as whole ones came.
    for (const auto sample : {qualt1::morse::RawSample::s16le, qualt1::morse::RawSample::f32le}) {
        for (const int channels : {1, 2, 3}) {
            std::FILE* raw = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
            if (raw == nullptr) std::abort();
            try {
                const auto reader = qualt1::morse::openRawStream(raw, "input", sample, 8000, channels);
                std::vector<float> samples;
                std::size_t total = 0;
                for (std::size_t got; (got = reader->read(samples, 1000)) > 0;) total += got;
                check(samples.size() == total);
                for (const float value : samples) check(value >= -1.0f && value <= 1.0f);
                const std::size_t frameBytes =
                    (sample == qualt1::morse::RawSample::s16le ? 2u : 4u) * static_cast<std::size_t>(channels);
                check(total == size / frameBytes);
            } catch (const qualt1::morse::AudioError&) {
            }
            std::fclose(raw);
        }
    }
    return 0;
}
