/*
 * Turns "KEY = value" text into Settings and writes changed keys back into such text. Reading goes
 * from readconfFile through readSettingsText, which checks and loads the file, to readconfText,
 * which cuts the lines that applyLine stores by key. Writing goes from writeconfFile through the
 * same readSettingsText to writeconfText, which edits the lines in memory, and the result replaces
 * the file by a rename. Both directions find a key by the same split, trimming and upper-casing,
 * so the line that is edited is the one that reading obeys.
 */
#include "settings.h"

#include "quoted_name.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace qualt1 {
namespace {

// Blanks here are spaces alone: a tab stays part of the text. The result points into the caller's
// text and must not outlive it.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Shifts just a to z, whatever the locale, so the bytes of UTF-8 letters pass through unchanged.
std::string upperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// from_chars ignores the locale, so the separator is a point. It must consume the whole text:
// "1.5x" and an empty text give nothing. It also accepts "inf" and "nan", which isfinite turns
// away.
std::optional<double> readNumber(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "LIMIT_<n>" with n 1-24, and "<low> <high>" separated by blanks.
void applyLimit(std::string_view key, std::string_view value, Settings& settings)
{
    const std::string_view figures = key.substr(std::string_view("LIMIT_").size());
    int channel = 0;
    const auto [end, ec] = std::from_chars(figures.data(), figures.data() + figures.size(), channel);
    if (ec != std::errc() || end != figures.data() + figures.size() || channel < 1 || channel > 24) return;
    // The value comes trimmed, so the first blank ends the low number: "-5 10" splits into "-5"
    // and " 10", trimmed to "10". A third number stays in the high part and makes it unreadable.
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos) return;
    const auto low = readNumber(value.substr(0, blank));
    const auto high = readNumber(trimBlanks(value.substr(blank)));
    if (!low || !high || *low > *high) return;
    settings.limits[channel] = Limits{*low, *high};
}

void applyLine(std::string_view line, Settings& settings)
{
    if (line.empty() || line.front() == '#') return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string key = upperCase(trimBlanks(line.substr(0, equals)));
    const std::string_view value = trimBlanks(line.substr(equals + 1));
    if (key == "IMAGE_PATH") {
        settings.imagePath = std::string(value);
    } else if (key == "SCREENSHOT") {
        settings.showSnapshotButton = upperCase(value) == "YES";
    } else if (key.starts_with("LIMIT_")) {
        applyLimit(key, value, settings);
    } else if (key == "LISTEN_FROM") {
        settings.listenFrom = upperCase(value);
    } else if (key == "LISTEN_DEVICE") {
        settings.listenDevice = std::string(value);
    } else if (key == "LISTEN_UDP") {
        settings.listenUdp = std::string(value);
    } else if (key == "ARCHIVE") {
        settings.archive = std::string(value);
    } else if (key == "STATION") {
        settings.station = std::string(value);
    } else if (key == "FORWARD") {
        // A later FORWARD line replaces the list of an earlier one instead of adding to it; an
        // empty value leaves the list empty.
        settings.forward.clear();
        std::size_t at = 0;
        while (at < value.size()) {
            const std::size_t begin = value.find_first_not_of(" \t", at);
            if (begin == std::string_view::npos) break;
            // Behind the last URL find_first_of returns npos; min turns that into the value's
            // length, which ends the loop.
            const std::size_t end = std::min(value.size(), value.find_first_of(" \t", begin));
            settings.forward.emplace_back(value.substr(begin, end - begin));
            at = end;
        }
    } else if (key == "NORAD_ID") {
        settings.noradId = std::string(value);
    } else if (key == "LOCATION") {
        settings.location = std::string(value);
    } else if (key == "FORWARD_CA") {
        settings.forwardCa = std::string(value);
    }
}

std::string errorText(int error)
{
    // A stdio call may fail without setting errno; EIO then stands in, so that the message does
    // not report success.
    return std::generic_category().message(error != 0 ? error : EIO);
}

}  // namespace

void readconfText(std::string_view text, Settings& settings)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        applyLine(line, settings);
        // Without a line feed this was the last line; npos + 1 would wrap to 0, remove nothing and
        // loop forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

namespace {

// The text of a settings file: nullopt with why set when the file is there but cannot be read (why stays empty
// when there is no file).
std::optional<std::string> readSettingsText(const std::filesystem::path& file, std::string& why)
{
    namespace fs = std::filesystem;
    why.clear();
    const auto skip = [&](const std::string& reason) {
        why = reason;
        return std::nullopt;
    };

    // The type is checked before opening, so that a FIFO or a device is never opened.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Tested before error, since status can set error for a missing file too. why stays empty,
    // which is how callers tell absence from failure.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) return skip(error.message());
    switch (status.type()) {
    case fs::file_type::regular: break;
    case fs::file_type::directory: return skip("it is a folder");
    case fs::file_type::fifo: return skip("it is a FIFO, not a regular file");
    case fs::file_type::block:
    case fs::file_type::character: return skip("it is a device, not a regular file");
    case fs::file_type::socket: return skip("it is a socket, not a regular file");
    default: return skip("it is not a regular file");
    }
    // An early refusal; if the size cannot be had, the bounded read below still keeps the limit.
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > maxConfFileSize) return skip("it is larger than 1 MB");

    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return skip(errorText(errno));
    // At most one byte past the limit: the file may have grown or been replaced since it was looked at.
    std::string text(maxConfFileSize + 1, '\0');
    errno = 0;
    const std::size_t got = std::fread(text.data(), 1, text.size(), in.get());
    const int readError = errno;
    if (std::ferror(in.get()) != 0) return skip("read error: " + errorText(readError));
    if (got > maxConfFileSize) return skip("it is larger than 1 MB");
    text.resize(got);
    return text;
}

}  // namespace

bool readconfFile(const std::filesystem::path& file, Settings& settings, std::string* skipped)
{
    if (skipped != nullptr) skipped->clear();
    std::string why;
    const std::optional<std::string> text = readSettingsText(file, why);
    if (!text) {
        if (skipped != nullptr && !why.empty())
            *skipped = "settings file " + quotedName(file.native()) + " skipped: " + why;
        return false;
    }
    readconfText(*text, settings);
    return true;
}

std::string writeconfText(std::string_view text, const ConfKeys& keys)
{
    // The lines, each with its end ("\n", "\r\n" or none for a last line without one).
    struct Line {
        std::string body, end;
    };
    std::vector<Line> lines;
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string head;
    if (text.starts_with(byteOrderMark)) {
        head = byteOrderMark;
        text.remove_prefix(byteOrderMark.size());
    }
    std::string lineEnd = "\n";
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view body = text.substr(0, end);
        std::string ending = end == std::string_view::npos ? "" : "\n";
        // A carriage return on a last line without a line feed stays in the body, so it is written
        // back as it was.
        if (!ending.empty() && !body.empty() && body.back() == '\r') {
            body.remove_suffix(1);
            ending = "\r\n";
        }
        if (lines.empty() && !ending.empty()) lineEnd = ending;  // new lines end as the file's first one does
        lines.push_back({std::string(body), ending});
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    for (const auto& [key, rawValue] : keys) {
        std::string value;
        // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
        // below 0x20 and be dropped from UTF-8 text. "a\nb" becomes "ab".
        for (const char c : rawValue)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) value += c;
        value = std::string(trimBlanks(value));
        const std::string wanted = upperCase(key);
        // The search runs on past the first match, because the last line of a key is the one that
        // counts when read.
        Line* last = nullptr;
        for (Line& line : lines) {
            if (line.body.empty() || line.body.front() == '#') continue;
            const std::size_t equals = line.body.find('=');
            if (equals != std::string::npos &&
                upperCase(trimBlanks(std::string_view(line.body).substr(0, equals))) == wanted)
                last = &line;
        }
        if (last != nullptr) {
            // Keeps the line up to its "=" as spelled there: "Station=old" with the value "new"
            // becomes "Station= new".
            last->body = last->body.substr(0, last->body.find('=') + 1) + " " + value;
        } else {
            // An unended last line is ended first, or the new key would run on into it.
            if (!lines.empty() && lines.back().end.empty()) lines.back().end = lineEnd;
            lines.push_back({key + " = " + value, lineEnd});
        }
    }
    std::string out = head;
    for (const Line& line : lines) out += line.body + line.end;
    return out;
}

bool writeconfFile(const std::filesystem::path& file, const ConfKeys& keys, std::string* problem)
{
    namespace fs = std::filesystem;
    if (problem != nullptr) problem->clear();
    const auto fail = [&](const std::string& why) {
        if (problem != nullptr) *problem = "settings file " + quotedName(file.native()) + " not written: " + why;
        return false;
    };
    std::error_code error;
    // Through a link to the file it names, so that a settings file kept elsewhere stays where it is.
    fs::path target = file;
    // Renaming onto a link would replace the link itself, so the target becomes the file behind
    // it.
    if (fs::is_symlink(fs::symlink_status(file, error))) {
        target = fs::weakly_canonical(file, error);
        if (error) return fail(error.message());
    }
    std::string why;
    const std::optional<std::string> text = readSettingsText(target, why);
    // Going on with an unreadable file would treat it as empty and replace it by the new keys
    // alone. A missing file leaves why empty and does start from empty text.
    if (!why.empty()) return fail(why);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) return fail(error.message());
    }
    const std::string updated = writeconfText(text.value_or(std::string()), keys);
    // In the target's own folder, so that the rename stays within one file system; "conf.ini"
    // gives "conf.ini.new".
    fs::path temporary = target;
    temporary += ".new";
    {
        // The enclosing braces close the file before the rename below.
        errno = 0;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temporary.c_str(), "wb"), std::fclose);
        if (!out) return fail(errorText(errno));
        errno = 0;
        // fwrite may just fill the buffer, so a full disk can show first at fflush; both must
        // succeed before the old file is replaced.
        const bool written =
            std::fwrite(updated.data(), 1, updated.size(), out.get()) == updated.size() && std::fflush(out.get()) == 0;
        const int writeError = errno;
        if (!written) {
            fs::remove(temporary, error);
            return fail(errorText(writeError));
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        // Taken before remove overwrites error.
        const std::string message = error.message();
        fs::remove(temporary, error);
        return fail(message);
    }
    return true;
}

}  // namespace qualt1
