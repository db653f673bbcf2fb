#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Starts libsodium; false when the platform offers no secure random source.
bool initialiseCrypto();

/// A fresh bearer token: 256 random bits as base64url text without padding (43 characters).
/// It is handed to the client once and never stored.
std::string newToken();

/// True when the text has the shape newToken() produces; anything else is refused before
/// the database is asked.
bool looksLikeToken(std::string_view token);

/// The only form in which a token is kept: the SHA-256 of its text, as 64 hex digits.
std::string tokenDigest(std::string_view token);

/// The token of an "Authorization: Bearer <token>" header, or "" when there is none.
std::string bearerToken(std::string_view header);

/// `bytes` random bytes as lower-case hex.
std::string randomHex(std::size_t bytes);
