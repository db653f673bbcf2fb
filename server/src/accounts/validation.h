#pragma once

#include <string>
#include <string_view>

/// 3 to 20 characters, each an ASCII letter or digit, "_" or a CJK ideograph.
bool isValidUsername(std::string_view utf8);
/// `Protocol::checkPassword`: 6 to 64 code points of valid UTF-8.
bool isValidPassword(std::string_view utf8);
/// Something "@" something "." something, without white space or a second "@" (the
/// client's own rule), at most 254 bytes.
bool isValidEmail(std::string_view utf8);
/// The form under which a name is unique and looked up: ASCII letters lower-cased, so
/// "Alice" and "alice" are one account.
std::string usernameKey(std::string_view username);
/// Device names and platforms: valid UTF-8, no control characters, at most `maxChars`.
bool isValidLabel(std::string_view utf8, std::size_t maxChars);
