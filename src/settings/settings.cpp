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

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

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
    }
}

std::string errorText(int error)
{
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
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

bool readconfFile(const std::filesystem::path& file, Settings& settings, std::string* skipped)
{
    namespace fs = std::filesystem;
    if (skipped != nullptr) skipped->clear();
    const auto skip = [&](const std::string& why) {
        if (skipped != nullptr) *skipped = "settings file " + quotedName(file.native()) + " skipped: " + why;
        return false;
    };

    // The type is checked before opening, so that a FIFO or a device is never opened.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return false;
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
    readconfText(text, settings);
    return true;
}

}  // namespace qualt1
