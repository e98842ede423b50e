#include "decode_session.h"

#include <QByteArray>
#include <cstring>

namespace qualt1 {

void DecodeSession::decode(const QString& boxText, const DiagnosticSink& sink)
{
    // A plain-text box separates its lines with LF; the decoder splits at CR LF.
    const QByteArray utf8 = boxText.toUtf8();
    const auto size = static_cast<std::size_t>(utf8.size());
    text_.resize(size + static_cast<std::size_t>(utf8.count('\n')));
    const char* in = utf8.constData();
    const char* const end = in + size;
    char* out = text_.data();
    while (in < end) {
        const auto* lf = static_cast<const char*>(std::memchr(in, '\n', static_cast<std::size_t>(end - in)));
        const char* const stop = lf != nullptr ? lf : end;
        std::memcpy(out, in, static_cast<std::size_t>(stop - in));
        out += stop - in;
        in = stop;
        if (lf != nullptr) {
            *out++ = '\r';
            *out++ = '\n';
            ++in;
        }
    }
    decodetext(text_, store_, sink);
}

}  // namespace qualt1
