// The telemetry archive over a year: what storing a frame costs, how long charting a channel over a range takes,
// and how large the file grows. A year is one frame a minute, 525,600 frames, alternately Ch A and Ch B, from
// one station; each value moves a little from frame to frame.
//   build/bench/archive_bench [FILE]    (a temporary file by default; FILE is replaced)
// Storing is timed twice: a frame at a time, each in a transaction of its own (as live frames arrive, each
// written to disk before the next), over the first thousand frames; then the rest in batches of a thousand (as
// a recording or an import stores them). Queries are timed cold (the first) and warm (the median of five): every
// point of the range, and the overview a chart 2000 pixels wide draws (each pixel's lowest and highest value).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "channel_table.h"
#include "frame_reader.h"
#include "pair_value.h"

using namespace qualt1;

namespace {

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const fs::path file =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("qualt1-archive-bench-" + std::to_string(getpid()) + ".sqlite");
    fs::remove(file);
    constexpr std::size_t year = 525600;
    constexpr double start = 1704067200;  // 2024-01-01T00:00:00Z
    const std::string lineA = "A45TAUT4T6TABBBTTUA4A6ATUUUXX", lineB = "B10VE64EB4AATTBUV6EEEB4VVAAXX";
    const ArchivedFrame a = archivedFrame(*readFrame(lineA, lineA.size()));
    const ArchivedFrame b = archivedFrame(*readFrame(lineB, lineB.size()));
    const auto frameAt = [&](std::size_t i) {
        ArchivedFrame f = i % 2 == 0 ? a : b;
        f.utc = start + 60.0 * static_cast<double>(i);
        f.station = "DL1ABC";
        f.source = "UDP 7355";
        f.toneHz = 700 + 0.37 * static_cast<double>(i % 50);
        f.snrDb = 3 + 0.7 * static_cast<double>(i % 19);
        // Each value moves by a pair or two from frame to frame, and the received characters with it.
        for (std::size_t k = 0; k < f.pairs.size(); ++k) {
            const auto pair = static_cast<int>((i / 2 + 5 * k) % 64);
            f.pairs[k] = static_cast<std::int8_t>(pair);
            f.received[3 + 2 * k] = "TAUV4E6B"[pair / 8];
            f.received[4 + 2 * k] = "TAUV4E6B"[pair % 8];
        }
        return f;
    };

    Archive archive(file.string());
    constexpr std::size_t single = 1000;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < single; ++i) archive.store({frameAt(i)});
    const double oneByOne = seconds(std::chrono::steady_clock::now() - t0) / single;

    t0 = std::chrono::steady_clock::now();
    std::vector<ArchivedFrame> batch;
    for (std::size_t i = single; i < year; ++i) {
        batch.push_back(frameAt(i));
        if (batch.size() == 1000 || i + 1 == year) {
            archive.store(batch);
            batch.clear();
        }
    }
    const double batched = seconds(std::chrono::steady_clock::now() - t0) / static_cast<double>(year - single);

    std::printf("frames stored: %zu\n", archive.size());
    std::printf("store one frame, a transaction each: %.3f ms\n", oneByOne * 1000);
    std::printf("store one frame, in batches of 1000: %.4f ms\n", batched * 1000);
    std::printf("file: %.1f MB\n", static_cast<double>(fs::file_size(file)) / 1e6);

    struct Range {
        const char* name;
        double from, to;
    };
    const Range ranges[] = {{"the whole year", start, start + 366 * 86400.0},
                            {"a month", start + 150 * 86400.0, start + 180 * 86400.0},
                            {"a day", start + 200 * 86400.0, start + 201 * 86400.0}};
    for (const Range& range : ranges) {
        for (const int channel : {5, 17}) {
            std::vector<double> times;
            std::size_t points = 0;
            for (int run = 0; run < 6; ++run) {
                t0 = std::chrono::steady_clock::now();
                points = archive.query(channel, range.from, range.to).size();
                times.push_back(seconds(std::chrono::steady_clock::now() - t0));
            }
            const double cold = times.front();
            std::sort(times.begin() + 1, times.end());
            std::printf("channel %2d over %-14s %6zu points: first %.1f ms, then %.1f ms\n", channel, range.name,
                        points, cold * 1000, times[3] * 1000);
            // What a chart 2000 pixels wide draws: each pixel's lowest and highest value.
            times.clear();
            std::size_t spans = 0;
            for (int run = 0; run < 6; ++run) {
                t0 = std::chrono::steady_clock::now();
                spans = archive.overview(channel, range.from, range.to, 2000).size();
                times.push_back(seconds(std::chrono::steady_clock::now() - t0));
            }
            std::sort(times.begin() + 1, times.end());
            std::printf("channel %2d over %-14s %6zu spans:  first %.1f ms, then %.1f ms\n", channel, range.name, spans,
                        times.front() * 1000, times[3] * 1000);
        }
    }
    if (argc <= 1) fs::remove(file);
    return 0;
}
