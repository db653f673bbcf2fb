#include "accounts/passwordhasher.h"

#include <sodium.h>

namespace {
const unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
const std::size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

std::optional<std::string> hashNow(std::string_view password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), opsLimit, memLimit) != 0)
        return std::nullopt;
    return std::string(out);
}

std::string randomDecoyText()
{
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    return std::string(reinterpret_cast<const char *>(raw), sizeof raw);
}
} // namespace

PasswordHasher::PasswordHasher(int concurrent, int maxWaiting)
    : m_concurrent(concurrent)
    , m_maxWaiting(maxWaiting)
{
    m_decoy = hashNow(randomDecoyText()).value_or(std::string());
}

bool PasswordHasher::enter()
{
    std::unique_lock lock(m_mutex);
    if (m_running >= m_concurrent && m_waiting >= m_maxWaiting)
        return false;
    ++m_waiting;
    m_free.wait(lock, [this] { return m_running < m_concurrent; });
    --m_waiting;
    ++m_running;
    return true;
}

void PasswordHasher::leave()
{
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_free.notify_one();
}

std::optional<std::string> PasswordHasher::hash(std::string_view password)
{
    if (!enter())
        return std::nullopt;
    auto result = hashNow(password);
    leave();
    return result;
}

PasswordHasher::Verdict PasswordHasher::verify(
    const std::string &storedHash, std::string_view password)
{
    Verdict verdict;
    if (!enter()) {
        verdict.busy = true;
        return verdict;
    }
    verdict.match
        = crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
    leave();
    if (verdict.match)
        verdict.needsRehash
            = crypto_pwhash_str_needs_rehash(storedHash.c_str(), opsLimit, memLimit) != 0;
    return verdict;
}

PasswordHasher::Verdict PasswordHasher::verifyUnknownUser(std::string_view password)
{
    Verdict verdict = verify(m_decoy, password);
    verdict.match = false;
    verdict.needsRehash = false;
    return verdict;
}
