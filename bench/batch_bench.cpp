// Many recordings at once: the wall time qualt1-decode takes over a folder of recordings with one decoding thread
// and with one a core, and the speed-up. The folder holds 20 passes of 60 s each (8 kHz WAV, the two-frame beacon
// in noise at 0 dB, its tone a little different in each) and a copy of each real recording of the tests.
//   build/bench/batch_bench [recordings]
// The speed-up depends on the machine: a core shared with other work, or a disk slower than the decoding, gives
// less. The whole program runs, as a user runs it: the folder walked, each file read and decoded, the rows written.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "signal_generator.h"

namespace fs = std::filesystem;
using namespace qualt1::morse;

namespace {

double secondsOf(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path folder = fs::temp_directory_path() / ("qualt1-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    double audio = 0;
    for (int n = 0; n < count; ++n) {
        SignalParams params;
        params.sampleRate = 8000;
        params.snrDb = 0;
        params.toneHz = 600 + 10 * n;
        params.seed = static_cast<std::uint32_t>(n + 1);
        params.leadIn = 20;
        const std::vector<float> samples = synthesize(twoFrameBeacon, params);
        audio += static_cast<double>(samples.size()) / params.sampleRate;
        const auto bytes = wavBytes(samples, params.sampleRate);
        char name[64];
        std::snprintf(name, sizeof name, "pass_2024-05-04T%02d-%02d-00.wav", 10 + n / 60, n % 60);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    for (const auto& entry : fs::directory_iterator(QUALT1_RECORDINGS)) {
        if (entry.path().extension() != ".wav") continue;
        fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    const std::string decode = std::string(QUALT1_DECODE_PROGRAM) + " --audio " + folder.string() + " > /dev/null";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double one = secondsOf(decode + " -j 1");
    const double all = secondsOf(decode + " -j " + std::to_string(cores));
    std::printf("%d generated passes (%.0f s of audio) and the real recordings\n", count, audio);
    std::printf("%-10s %10s\n", "threads", "wall s");
    std::printf("%-10d %10.2f\n", 1, one);
    std::printf("%-10u %10.2f\n", cores, all);
    std::printf("speed-up on %u cores: %.2fx\n", cores, one / all);
    fs::remove_all(folder);
    return 0;
}
