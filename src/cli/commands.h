#pragma once

#include <cstdio>

#include "command_options.h"

// The batch decoder's commands besides reading text, each returning the exit status.
namespace qualt1::cli {

// --query: prints a channel's values from the archive as CSV.
int queryCommand(const Options& options, std::FILE* out, std::FILE* err);
// --import: stores the frames of a CSV export in the archive and says how many.
int importCommand(const Options& options, std::FILE* out, std::FILE* err);
// --audio, --raw or --udp with one input: decodes the recording or stream.
int decodeRecordingCommand(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

// --audio with several recordings or a folder of them: decodes them all at once, on options.jobs threads.
int decodeRecordingsCommand(const Options& options, std::FILE* out, std::FILE* err);

// --audio with --diversity: one pass heard by several receivers (a recording's channels, or recordings timed by
// their names), decoded as one reception.
int decodeDiversityCommand(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace qualt1::cli
