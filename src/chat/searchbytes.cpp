#include "chat/searchbytes.h"

#include <cstring>

namespace SearchBytes {

QString decodeString(const char *begin, const char *end)
{
    const void *slash = std::memchr(begin, '\\', size_t(end - begin));
    if (!slash)
        return QString::fromUtf8(begin, end - begin);
    QString out;
    out.reserve(end - begin);
    const char *run = begin;
    const char *p = static_cast<const char *>(slash);
    while (p < end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        out += QString::fromUtf8(run, p - run);
        const int n = escapeLength(p, end);
        if (n <= 0) {
            // Checked by the scanner already; whatever is left is taken as text.
            run = p;
            break;
        }
        if (n == 6) {
            // Each escaped unit is its own UTF-16 unit, so a pair needs no joining.
            out += QChar(char16_t(hex4(p + 2)));
        } else {
            char32_t c = 0;
            const char *q = p;
            next(q, end, &c);
            out += QChar(char16_t(c));
        }
        p += n;
        run = p;
    }
    out += QString::fromUtf8(run, end - run);
    return out;
}

} // namespace SearchBytes
