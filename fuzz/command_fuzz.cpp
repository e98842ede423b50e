// Fuzz target for the whole batch decoder: option parsing, the streamed decoder with its temporary file for
// long lines, the CSV and JSON writers, recordings read from standard input (a stream that cannot seek: WAV
// read as it comes, every other format through libsndfile) with or without a given tone, headerless samples
// (--raw, --rate, --channels), start times, and write errors.
// The input's first byte chooses the output (a memory stream, or /dev/full for a write error on every
// write); its first line, after that byte, holds the arguments separated by blanks; the rest is standard
// input. File names are left out, so that the target reads nothing but its input.
// Besides "never crashes", it checks: the exit status is 0, 1 or 2; a usage error writes nothing; every CSV
// row has the header's number of columns; every JSON line is one object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode_command.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

std::size_t count(std::string_view text, char c)
{
    std::size_t n = 0;
    for (const char x : text) n += x == c ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool fullDisk = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view argumentLine = rest.substr(0, lineEnd);
    std::string input(lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1));

    std::vector<std::string> arguments = {"qualt1-decode"};
    bool afterValueOption = false;
    for (std::size_t start = 0; start <= argumentLine.size();) {
        std::size_t blank = argumentLine.find(' ', start);
        if (blank == std::string_view::npos) blank = argumentLine.size();
        const std::string argument(argumentLine.substr(start, blank - start));
        start = blank + 1;
        if (argument.empty()) continue;
        // Only options and their values, and "-": a file name could name anything on this machine. --udp is left
        // out: it would listen on a real socket and wait for datagrams; so are --archive, which writes a file, and
        // --import, which reads one.
        if (argument.starts_with("--udp") || argument.starts_with("--archive") || argument.starts_with("--import"))
            continue;
        if (argument.front() == '-' || afterValueOption || argument == "csv" || argument == "json")
            arguments.push_back(argument);
        afterValueOption = argument == "--tone" || argument == "--raw" || argument == "--rate" ||
                           argument == "--channels" || argument == "--start-time";
    }
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());

    std::FILE* in = input.empty() ? std::fopen("/dev/null", "rb") : fmemopen(input.data(), input.size(), "rb");
    char* outData = nullptr;
    std::size_t outSize = 0;
    std::FILE* out = fullDisk ? std::fopen("/dev/full", "wb") : open_memstream(&outData, &outSize);
    std::FILE* err = std::fopen("/dev/null", "wb");
    if (in == nullptr || out == nullptr || err == nullptr) std::abort();
    const int status = qualt1::decodeCommand(std::span<const char* const>(argv), in, out, err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    check(status == 0 || status == 1 || status == 2);
    if (!fullDisk) {
        const std::string_view output(outData, outSize);
        if (status == 2) check(output.empty());
        const bool csv = output.starts_with("kind,frame,line,mode,");
        const bool json = output.starts_with("{\"kind\"");
        const std::size_t headerEnd = output.find('\n');
        const std::size_t columns = csv ? count(output.substr(0, headerEnd), ',') : 0;
        for (std::size_t at = 0; (csv || json) && at < output.size();) {
            std::size_t end = output.find('\n', at);
            check(end != std::string_view::npos);  // every row and object ends its line
            const std::string_view line = output.substr(at, end - at);
            if (csv) check(count(line, ',') == columns);
            if (json) check(line.starts_with("{\"kind\":\"") && line.ends_with("}"));
            at = end + 1;
        }
        std::free(outData);
    }
    return 0;
}
