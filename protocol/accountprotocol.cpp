/*
 * Decodes UTF-8 strictly into code points and judges passwords by the result. checkPassword counts
 * through codePointCount, which counts through codePoints, so one malformed sequence anywhere
 * rejects the whole text instead of lowering the count. Nothing is kept between calls.
 */
#include "protocol/accountprotocol.h"

namespace Protocol {

std::optional<std::u32string> codePoints(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            length = 1;
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            cp = b0 & 0x07;
        } else {
            return std::nullopt;
        }
        // Comes before the continuation bytes are read, so a sequence cut off by the end of the
        // text is refused, not read past.
        if (i + length > utf8.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E8 80 81 goes 0x8, 0x200, 0x8001.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Smallest value that needs each length, indexed by length: C0 80 decodes to 0, below
        // 0x80, and is refused.
        constexpr char32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out.push_back(cp);
        i += length;
    }
    return out;
}

std::optional<std::size_t> codePointCount(std::string_view utf8)
{
    const auto cps = codePoints(utf8);
    if (!cps)
        return std::nullopt;
    return cps->size();
}

PasswordVerdict checkPassword(std::string_view utf8)
{
    if (utf8.empty())
        return PasswordVerdict::Empty;
    const auto length = codePointCount(utf8);
    if (!length)
        return PasswordVerdict::NotText;
    if (*length < Limit::PasswordMin)
        return PasswordVerdict::TooShort;
    if (*length > Limit::PasswordMax)
        return PasswordVerdict::TooLong;
    return PasswordVerdict::Fits;
}

} // namespace Protocol
