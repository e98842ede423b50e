// Fuzz target for what the archive reads from outside the program: the rows of a CSV file given to --import (each
// line of the input, as the import reads them), and an archive's location (the whole input, as --archive or
// conf.ini's ARCHIVE gives it: a file name or a postgresql:// URL).
// Besides "never crashes", it checks: a row read as a frame holds the 27 characters of a frame of its kind; that
// frame, written by the batch decoder's CSV writer, reads back as the same frame; and a URL of the form
// SCHEME://USER:PASSWORD@... (postgresql:// or another kind) never shows its password, in its name or in the
// message that refuses it, whatever characters the password holds.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive.h"
#include "frame_format.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void readRow(std::string_view row)
{
    const std::optional<qualt1::ArchivedFrame> frame = qualt1::archivedFrameFromCsv(row);
    if (!frame) return;
    check(frame->received.size() == 27 && frame->received[0] == frame->kind);
    const qualt1::Frame read = qualt1::frameOf(*frame);
    std::string written;
    qualt1::appendCsvRow(written, qualt1::NumberedFrame{read, 1, 1, frame->utc.value_or(-1), frame->utc.has_value()});
    written.pop_back();  // its line end
    const std::optional<qualt1::ArchivedFrame> again = qualt1::archivedFrameFromCsv(written);
    check(again && again->received == frame->received && again->pairs == frame->pairs && again->mode == frame->mode &&
          again->unrecognised == frame->unrecognised);
}

void readLocation(const std::string& location)
{
    // The password of SCHEME://USER:PASSWORD@... (postgresql://, or a URL of another kind, which is refused), where
    // the user holds none of ":@/?#" and the password no '@'.
    std::string password;
    const std::size_t schemeEnd = location.find("://");
    if (schemeEnd != std::string::npos && schemeEnd > 0 &&
        location.substr(0, schemeEnd)
                .find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
            std::string::npos &&
        std::isalpha(static_cast<unsigned char>(location[0]))) {
        const std::size_t user = schemeEnd + 3;
        const std::size_t colon = location.find(':', user), at = location.rfind('@');
        if (colon != std::string::npos && at != std::string::npos && colon < at &&
            location.substr(user, colon - user).find_first_of("@/?#") == std::string::npos)
            password = location.substr(colon + 1, at - colon - 1);
    }
    // Checked where it holds a character no message's own words hold (\x01), and stands in the input only once:
    // otherwise a "password" such as "hive 'po" is found in the words "archive 'postgresql://", and text elsewhere
    // in the input that happens to hold it may be shown.
    const bool secret = password.size() >= 6 && password.find('@') == std::string::npos &&
                        password.find('\x01') != std::string::npos &&
                        location.find(password) == location.rfind(password);
    try {
        qualt1::checkArchiveLocation(location);
        if (const std::optional<qualt1::PostgresLocation> server = qualt1::postgresLocation(location))
            check(!secret || server->name.find(password) == std::string::npos);
    } catch (const qualt1::ArchiveError& error) {
        check(!secret || std::string_view(error.what()).find(password) == std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = input.size();
        readRow(input.substr(start, end - start));
        start = end + 1;
    }
    readLocation(std::string(input));
    return 0;
}
