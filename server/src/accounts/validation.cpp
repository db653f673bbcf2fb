#include "accounts/validation.h"

#include "protocol/accountprotocol.h"

#include <optional>

namespace {

bool isCjkIdeograph(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2EBEF)
        || (c >= 0x30000 && c <= 0x3134F);
}

bool isSpace(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

bool isValidUsername(std::string_view utf8)
{
    const auto cps = Protocol::codePoints(utf8);
    if (!cps || cps->size() < Protocol::Limit::UsernameMin
        || cps->size() > Protocol::Limit::UsernameMax)
        return false;
    for (const char32_t c : *cps) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || isCjkIdeograph(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isValidPassword(std::string_view utf8)
{
    return Protocol::checkPassword(utf8) == Protocol::PasswordVerdict::Fits;
}

bool isValidEmail(std::string_view utf8)
{
    if (utf8.size() > Protocol::Limit::EmailMaxBytes)
        return false;
    const auto cps = Protocol::codePoints(utf8);
    if (!cps)
        return false;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < cps->size(); ++i) {
        const char32_t c = (*cps)[i];
        if (isSpace(c) || isControl(c))
            return false;
        if (c == '@') {
            if (at != std::string_view::npos)
                return false;
            at = i;
        }
    }
    if (at == std::string_view::npos || at == 0)
        return false;
    // After the "@": a dot with at least one character on each side.
    for (std::size_t i = at + 2; i + 1 < cps->size(); ++i) {
        if ((*cps)[i] == '.')
            return true;
    }
    return false;
}

std::string usernameKey(std::string_view username)
{
    std::string key(username);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return key;
}

bool isValidLabel(std::string_view utf8, std::size_t maxChars)
{
    const auto cps = Protocol::codePoints(utf8);
    if (!cps || cps->size() > maxChars)
        return false;
    for (const char32_t c : *cps) {
        if (isControl(c))
            return false;
    }
    return true;
}
