/*
 * Runs decodeCommand on in-memory streams: the input string is its standard input, and its status
 * and both output texts come back by value.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_command.h"

namespace qualt1 {

struct DecodeResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the batch decoder in-process with the given arguments (without the program name) and standard input.
inline DecodeResult runDecodeCommand(std::vector<std::string> args, const std::string& input = "")
{
    // Comes before the pointers are taken, as inserting moves the strings.
    args.insert(args.begin(), "qualt1-decode");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    char* outData = nullptr;
    char* errData = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outData, &outSize);
    std::FILE* err = open_memstream(&errData, &errSize);
    std::string inputCopy = input;
    // fmemopen may refuse a size of 0, so empty input reads /dev/null.
    std::FILE* in =
        inputCopy.empty() ? std::fopen("/dev/null", "rb") : fmemopen(inputCopy.data(), inputCopy.size(), "rb");
    DecodeResult result;
    result.status = decodeCommand(argv, in, out, err);
    std::fclose(in);
    // Closing flushes and settles buffer and size, so it precedes the copies; the buffers outlive
    // it until freed.
    std::fclose(out);
    std::fclose(err);
    result.out.assign(outData, outSize);
    result.err.assign(errData, errSize);
    std::free(outData);
    std::free(errData);
    return result;
}

}  // namespace qualt1
