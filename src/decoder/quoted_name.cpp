#include "quoted_name.h"

namespace qualt1 {

std::string quotedName(std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto escape = [](std::string& out, unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 15];
    };
    std::string out = "'";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            escape(out, byte);
        } else if (c1) {
            escape(out, byte);
            escape(out, static_cast<unsigned char>(name[++i]));
        } else if (byte == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '\'';
    return out;
}

}  // namespace qualt1
