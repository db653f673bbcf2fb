#pragma once

#include <optional>
#include <string>
#include <string_view>

/// argon2id password hashes with libsodium's interactive limits (64 MiB each). The calls
/// block for tens of milliseconds: they run on a worker pool of their own, whose size
/// bounds how many run at once and whose queue bounds how many wait.
class PasswordHasher
{
public:
    PasswordHasher();

    /// The encoded hash, or nothing when libsodium could not allocate its memory.
    std::optional<std::string> hash(std::string_view password) const;

    struct Verdict {
        bool match = false;
        /// The stored hash was made with lower limits than today's and should be replaced.
        bool needsRehash = false;
    };
    Verdict verify(const std::string &storedHash, std::string_view password) const;
    /// Costs what verify() costs, for names that do not exist, so the answer time does not
    /// tell which names are taken. Never matches.
    Verdict verifyUnknownUser(std::string_view password) const;

private:
    std::string m_decoy;
};
