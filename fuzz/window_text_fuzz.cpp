// Fuzz target for the window's conversion of the paste box's text for the decoder (boxTextToDecoderText): the
// input is taken as UTF-16 units, lone surrogates and all. The result must be what the toolkit's own UTF-8
// conversion makes of the text once paragraph and line separators are CR LF, a no-break space is a blank
// and a lone surrogate is U+FFFD, and it must read the same when the conversion reuses a larger buffer.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decode_session.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += QChar(static_cast<char16_t>(data[i] | data[i + 1] << 8));

    QString expected;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            expected += c;
            expected += text[++i];
        } else if (c.isSurrogate()) {
            expected += QChar(QChar::ReplacementCharacter);  // where the toolkit would write '?'
        } else if (c.unicode() == 0x2029 || c.unicode() == 0x2028) {
            expected += QStringLiteral("\r\n");
        } else if (c.unicode() == 0x00A0) {
            expected += QLatin1Char(' ');
        } else {
            expected += c;
        }
    }
    const QByteArray utf8 = expected.toUtf8();

    std::string buffer;
    const std::string_view first = qualt1::boxTextToDecoderText(text, buffer);
    check(first == std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    std::string larger(buffer.size() * 2 + 64, 'x');
    check(qualt1::boxTextToDecoderText(text, larger) == first);
    return 0;
}
