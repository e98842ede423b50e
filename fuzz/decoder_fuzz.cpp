// Fuzz target for the decode pass, the pair reader, the line normaliser, the settings parser and the settings
// file reader, the WAV reader on a file and on a pipe, and the CW decoder.
// Besides "never crashes", it checks what must hold for any input: one entry per line, each entry's
// length prefix, readings within 0-2.5 V, the streamed normaliser agreeing with the one-shot one, a
// conf.ini file read as its text is, and a WAV read through a pipe as it is from a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "decode_pass.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "settings.h"
#include "skimmer.h"
#include "wav_reader.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// A stream that cannot seek or tell, as a pipe.
class PipeBuffer : public std::streambuf {
public:
    explicit PipeBuffer(std::string bytes) : data_(std::move(bytes))
    {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

private:
    std::string data_;
};

class PipeStream : private PipeBuffer, public std::istream {
public:
    explicit PipeStream(std::string bytes) : PipeBuffer(std::move(bytes)), std::istream(this) {}
};

// The samples a WAV reader gives (at most a few seconds' worth), and its problem; empty with the error's
// text when the header cannot be read.
struct WavRead {
    std::vector<float> samples;
    std::string problem;
    int sampleRate = 0;
};

WavRead readWav(std::unique_ptr<std::istream> in)
{
    WavRead result;
    try {
        qualt1::morse::WavReader reader(std::move(in), "input");
        result.sampleRate = reader.format().sampleRate;
        while (result.samples.size() < 1u << 15 && reader.read(result.samples, 4096) > 0) {
        }
        if (result.samples.size() < 1u << 15) result.problem = reader.problem();
    } catch (const qualt1::morse::AudioError& error) {
        result.problem = error.what();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    qualt1::FrameStore store;
    std::size_t entries = 0;
    qualt1::decodetext(text, store, [&](std::string_view entry) {
        ++entries;
        const std::size_t blanks = entry.find("  ");
        check(blanks != std::string_view::npos && blanks > 0);
        check(std::stoull(std::string(entry.substr(0, blanks))) == qualt1::characterCount(entry.substr(blanks + 2)));
    });
    std::size_t lines = text.empty() ? 0 : 1;
    for (std::size_t i = 0; (i = text.find("\r\n", i)) != std::string_view::npos; i += 2) ++lines;
    check(entries == lines);
    check(store.countA() + store.countB() <= lines);

    for (std::size_t i = 0; i + 2 <= size && i < 64; ++i) {
        const double volts = qualt1::strval(text.substr(i, 2));
        check(volts >= 0 && volts <= 2.5);
    }

    qualt1::LineNormaliser oneShot;
    const std::string expected(oneShot.normalise(text));
    qualt1::LineNormaliser streamed;
    const std::size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
    for (std::size_t i = 0; i < size; i += piece) streamed.feed(text.substr(i, piece));
    streamed.finish();
    check(streamed.text() == expected);
    check(streamed.characters() == oneShot.characters());

    qualt1::Settings settings;
    qualt1::readconfText(text, settings);

    // The same bytes as a conf.ini file: read as the text is, or skipped when over 1 MB.
    static const std::string confFile =
        std::filesystem::temp_directory_path() / ("qualt1-fuzz-conf-" + std::to_string(getpid()) + ".ini");
    {
        std::ofstream(confFile, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        qualt1::Settings fromFile;
        std::string skipped;
        const bool read = qualt1::readconfFile(confFile, fromFile, &skipped);
        std::filesystem::remove(confFile);
        check(read == (size <= 1u << 20) && read == skipped.empty());
        if (read) {
            check(fromFile.imagePath == settings.imagePath);
            check(fromFile.showSnapshotButton == settings.showSnapshotButton);
            check(fromFile.limits == settings.limits);
        }
    }

    // The same bytes as a WAV file: a clear error or samples in -1..1, the same from a pipe as from a file,
    // which the skimmer then takes.
    const WavRead fromFile = readWav(std::make_unique<std::istringstream>(std::string(text)));
    const WavRead fromPipe = readWav(std::make_unique<PipeStream>(std::string(text)));
    check(fromFile.samples == fromPipe.samples);
    check(fromFile.problem == fromPipe.problem);
    for (const float sample : fromFile.samples) check(sample >= -1.0f && sample <= 1.0f);
    if (fromFile.sampleRate > 0) {
        qualt1::morse::Skimmer skimmer({fromFile.sampleRate, 0});
        skimmer.process(fromFile.samples.data(), fromFile.samples.size());
        skimmer.finish();
        for (const auto& line : skimmer.takeLines()) check(!line.text.empty() && line.time >= 0);
    }
    return 0;
}
