#include "accounts/passwordhasher.h"

#include <sodium.h>

namespace {
const unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
const std::size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

std::string randomDecoyText()
{
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    return std::string(reinterpret_cast<const char *>(raw), sizeof raw);
}
} // namespace

PasswordHasher::PasswordHasher()
{
    m_decoy = hash(randomDecoyText()).value_or(std::string());
}

std::optional<std::string> PasswordHasher::hash(std::string_view password) const
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), opsLimit, memLimit) != 0)
        return std::nullopt;
    return std::string(out);
}

PasswordHasher::Verdict PasswordHasher::verify(
    const std::string &storedHash, std::string_view password) const
{
    Verdict verdict;
    verdict.match
        = crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
    if (verdict.match)
        verdict.needsRehash
            = crypto_pwhash_str_needs_rehash(storedHash.c_str(), opsLimit, memLimit) != 0;
    return verdict;
}

PasswordHasher::Verdict PasswordHasher::verifyUnknownUser(std::string_view password) const
{
    Verdict verdict = verify(m_decoy, password);
    verdict.match = false;
    verdict.needsRehash = false;
    return verdict;
}
