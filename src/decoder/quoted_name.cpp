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
    constexpr char hex[] = "0123456789ABCDEF";
    std::string quoted = "'";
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
    quoted += '\'';
    return quoted;
}

std::string counted(unsigned long long count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace qualt1
