#include "quoted_name.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qualt1 {
namespace {

// The length and code point of the UTF-8 sequence at the start of text; length 0 when it is not valid UTF-8.
std::pair<std::size_t, std::uint32_t> utf8Sequence(std::string_view text)
{
    const auto byte = [text](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
    const std::uint32_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {0, 0};
    return {length, code};
}

// Characters that move the cursor or start a terminal command (C0, DEL, C1), and the invisible ones that
// reorder or hide the text around them.
bool isControl(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
}

}  // namespace

std::string quotedName(std::string_view name)
{
    std::string quoted(1, '\'');
    quoted += escapedText(name);
    quoted += '\'';
    return quoted;
}

std::string escapedText(std::string_view name)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string quoted;
    while (!name.empty()) {
        const auto first = static_cast<unsigned char>(name.front());
        auto [length, code] = first < 0x80 ? std::pair<std::size_t, std::uint32_t>{1, first} : utf8Sequence(name);
        if (length == 0 || isControl(code)) {
            length = std::max<std::size_t>(length, 1);
            for (const char c : name.substr(0, length)) {
                const auto byte = static_cast<unsigned char>(c);
                quoted += "\\x";
                quoted += hex[byte >> 4];
                quoted += hex[byte & 0x0F];
            }
        } else {
            if (first == '\'' || first == '\\') quoted += '\\';
            quoted.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return quoted;
}

std::string shownUrl(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t start = scheme + 3;
    std::string shown(url.substr(0, start));
    // The user's part ends at the last '@'; a password in it may hold a '/', '?' or '#' that was not
    // percent-encoded, so where a ':' comes before that '@' (and before any '/'), all before it is the user and the
    // password. An '@' further on (in a query) may then hide more than it should, never less.
    std::size_t hostAt = start;
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos && at >= start) {
        const std::string_view user = url.substr(start, at - start);
        const std::size_t colon = user.find(':'), slash = user.find('/');
        if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
            shown.append(user.substr(0, colon));
            shown += '@';
            hostAt = at + 1;
        } else if (slash == std::string_view::npos) {
            shown.append(user);
            shown += '@';
            hostAt = at + 1;
        }
    }
    std::size_t end = url.find_first_of("/?#", hostAt);
    if (end == std::string_view::npos) end = url.size();
    shown.append(url.substr(hostAt, end - hostAt));
    std::string_view rest = url.substr(end);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    shown.append(rest.substr(0, question));
    if (question != std::string_view::npos) {
        shown += '?';
        std::string_view query = rest.substr(question + 1);
        bool first = true;
        while (!query.empty() || first) {
            const std::size_t amp = query.find_first_of("&;");
            const std::string_view parameter = query.substr(0, amp);
            if (!first) shown += '&';
            first = false;
            const std::size_t equals = parameter.find('=');
            shown.append(parameter.substr(0, equals));
            if (equals != std::string_view::npos) shown += "=***";
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    return shown;
}

std::string counted(unsigned long long count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace qualt1
