// Throughput of the decode pass and of the batch decoder.
//   cmake --build build -j2 --target decoder_bench && ./build/bench/decoder_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "beacon_format.h"
#include "decode_command.h"
#include "decode_pass.h"

namespace {

// The eight characters the pairs are drawn from. Both draws of a pair take random() % 8 as the
// index, so the view must hold at least eight characters.
constexpr std::string_view cutNumbers = qualt1::beacon::cutNumbers;

// Every line a frame behind the beacon marker, as a receiving station copies it.
std::string frameDenseText(std::size_t bytes, const char* lineEnd)
{
    // The seed is fixed, so each run decodes the same text and its figures can be compared with
    // those of another run.
    std::mt19937 random(42);
    std::string text;
    // The length is checked before a line is added, so the text ends with a whole line and may run
    // past bytes by less than one line. With "\r\n" a line is 19 + 12 x 3 + 3 + 2 = 60 bytes, so 1
    // MiB asked for gives 17,477 lines, 1,048,620 bytes.
    while (text.size() < bytes) {
        text += random() % 2 ? "HI HI DE QUALT1 A45" : "HI HI DE QUALT1 B10";
        for (int pair = 0; pair < 12; ++pair) {
            text += ' ';
            text += cutNumbers[random() % 8];
            text += cutNumbers[random() % 8];
        }
        text += " XX";
        text += lineEnd;
    }
    return text;
}

// Ordinary Morse traffic without a single frame.
std::string frameFreeText(std::size_t bytes, const char* lineEnd)
{
    static const char* const words[] = {"CQ", "DE",    "QUALT1", "HI",     "TNX", "FER", "QSO", "RST", "599",
                                        "UR", "NAME",  "IS",     "QTH",    "NR",  "K",   "73",  "GE",  "OM",
                                        "WX", "SUNNY", "ANT",    "DIPOLE", "RIG", "PWR", "5W",  "BK"};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < bytes) {
        // 6 to 13 words a line.
        const int count = 6 + static_cast<int>(random() % 8);
        for (int w = 0; w < count; ++w) {
            if (w > 0) text += ' ';
            text += words[random() % (sizeof words / sizeof words[0])];
        }
        text += lineEnd;
    }
    return text;
}

void runDecodetext(benchmark::State& state, const std::string& text)
{
    qualt1::FrameStore store;
    std::size_t entryBytes = 0;
    // Adds up the entries' lengths and keeps none of them, so the timing holds no cost of storing
    // or printing diagnostics.
    const qualt1::DiagnosticSink sink = [&entryBytes](std::string_view entry) { entryBytes += entry.size(); };
    for (auto _ : state) {
        qualt1::decodetext(text, store, sink);
        benchmark::DoNotOptimize(store.countA());
    }
    benchmark::DoNotOptimize(entryBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodetextFrameDense(benchmark::State& state)
{
    // The argument is a size in MiB: 20 << 20 is 20,971,520 bytes. The text is built before
    // runDecodetext enters its timed loop, so generating it is not measured.
    runDecodetext(state, frameDenseText(static_cast<std::size_t>(state.range(0)) << 20, "\r\n"));
}
BENCHMARK(BM_DecodetextFrameDense)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_DecodetextFrameFree(benchmark::State& state)
{
    runDecodetext(state, frameFreeText(static_cast<std::size_t>(state.range(0)) << 20, "\r\n"));
}
BENCHMARK(BM_DecodetextFrameFree)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

// The batch decoder end to end: reading a file, writing CSV to /dev/null.
void BM_BatchDecoderCsv(benchmark::State& state)
{
    // The input is generated and written once, before the timed loop; each iteration then opens
    // and decodes the same file by its path.
    const std::string text = frameDenseText(20u << 20, "\n");
    const std::string path = "/tmp/qualt1-bench-frames.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    std::fclose(file);
    std::FILE* devNull = std::fopen("/dev/null", "wb");
    const char* argv[] = {"qualt1-decode", path.c_str()};
    for (auto _ : state) {
        if (qualt1::decodeCommand(argv, stdin, devNull, stderr) != 0) state.SkipWithError("decode failed");
    }
    std::fclose(devNull);
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BatchDecoderCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
