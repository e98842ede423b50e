#include "settings.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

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

bool readconfFile(const std::filesystem::path& file, Settings& settings)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    readconfText(text, settings);
    return true;
}

}  // namespace qualt1
