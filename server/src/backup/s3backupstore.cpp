/*
 * Keeps each backup as one object under a random key below its account's root, and sweeps up
 * objects that nothing refers to. An upload fills one of two blocks while a sender thread stores
 * the other as a part; data that never fills a block goes out as a single PUT in finish(). The
 * outcome noted by place() and the calls after it decides whether the new or the replaced object
 * is deleted. A running upload's key stays registered with the store so that sweep() passes it
 * over. Downloads read through one window of 4 MiB.
 */
#include "backup/s3backupstore.h"

#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

/// Bytes a download reads from the store at a time.
constexpr std::size_t readWindow = 4 * 1024 * 1024;

// 16 random bytes give 32 hex digits, high half first: 0xA7 becomes "a7". With 128 random bits a
// key is in practice never drawn twice, which the reader relies on.
std::string randomKeyPart()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void warn(const std::string &what)
{
    std::cerr << "wrenlet-server: " << what << std::endl;
}

struct FreeBlock {
    void operator()(char *p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeBlock>;

class S3Upload final : public BackupStore::Upload
{
public:
    S3Upload(S3BackupStore &store, std::string key)
        : m_store(store)
        , m_client(store.client())
        , m_key(std::move(key))
        , m_partSize(store.partSize())
    {
        // Registered before anything is sent, so the sweep can recognise whatever this upload
        // creates.
        m_store.track(m_key);
    }

    ~S3Upload() override
    {
        // The sender uses the blocks and the upload's id, so it must have ended before the upload
        // is aborted and the members are destroyed.
        stopSender();
        try {
            // After place() the record may name this object, so the destructor removes it just
            // while the outcome is still Open.
            if (m_outcome == Outcome::Open && m_stored)
                m_client.deleteObject(m_key);
            else if (m_outcome == Outcome::Open && !m_uploadId.empty())
                m_client.abortMultipartUpload(m_key, m_uploadId);
        } catch (const S3Error &e) {
            // An upload the store cannot abort is left to the sweep, or to the bucket's
            // lifecycle rule for unfinished uploads.
            warn("could not remove an unfinished upload of " + m_key + ": " + e.what());
        }
        m_store.untrack(m_key);
    }

    bool append(const char *data, std::size_t length) override
    {
        // The sender's errors arrive late: a lost part is reported by a later call than the one
        // that supplied its bytes.
        if (failed())
            return false;
        m_size += length;
        while (length > 0) {
            if (!m_blocks[m_current]) {
                m_blocks[m_current].reset(static_cast<char *>(std::malloc(m_partSize)));
                if (!m_blocks[m_current])
                    return false;
            }
            // With parts of 8 MiB, 20 MiB of data leave as two full parts, and the last 4 MiB wait
            // in the block for finish().
            const std::size_t n = std::min(length, m_partSize - m_fill);
            std::memcpy(m_blocks[m_current].get() + m_fill, data, n);
            m_fill += n;
            data += n;
            length -= n;
            if (m_fill == m_partSize && !sendPart())
                return false;
        }
        return true;
    }

    bool finish() override
    {
        if (failed())
            return false;
        try {
            // Nothing is stored for an empty upload; open() likewise treats an object of size 0 as
            // no backup.
            if (m_size == 0)
                return true;
            if (m_uploadId.empty()) {
                // All of it fits in one part: one PUT, now that every byte is here.
                const char *data = m_blocks[m_current].get();
                m_client.putObject(m_key, data, m_fill, sigv4::sha256Hex(data, m_fill));
                m_stored = true;
            } else {
                // The tail becomes the last part. When the data ended exactly on a part boundary,
                // m_fill is 0 and there is no tail.
                if (m_fill > 0 && !sendPart())
                    return false;
                if (!waitForSender())
                    return false;
                m_client.completeMultipartUpload(m_key, m_uploadId, m_etags);
                m_stored = true;
            }
            m_blocks[0].reset();
            m_blocks[1].reset();
            // On a mismatch m_stored is already set, so the destructor deletes the object unless
            // it is placed.
            const auto stored = m_client.objectSize(m_key);
            if (!stored || *stored != m_size) {
                warn("the store holds "
                    + (stored ? std::to_string(*stored) : std::string("nothing")) + " bytes of "
                    + m_key + " instead of " + std::to_string(m_size));
                return false;
            }
            return true;
        } catch (const S3Error &e) {
            warn("storing " + m_key + " failed: " + e.what());
            return false;
        }
    }

    std::uint64_t size() const override { return m_size; }
    std::string objectKey() const override { return m_key; }

    void place(std::int64_t, const std::string &, const StoredBackup &previous) override
    {
        // The object has had its final key since beginUpload(), so placing it needs no request to
        // the store.
        m_outcome = Outcome::Placed;
        // If the record already names this very key, nothing counts as replaced, or dropReplaced()
        // would delete the new backup.
        m_replaced = previous.objectKey != m_key ? previous.objectKey : std::string();
    }
    void committed() override { m_outcome = Outcome::Committed; }
    void discardPlaced() override
    {
        if (m_outcome != Outcome::Placed)
            return;
        try {
            m_client.deleteObject(m_key);
        } catch (const S3Error &e) {
            warn("could not delete " + m_key + ", which no record names: " + e.what());
        }
        // Set even when the delete failed: the object is then left to the sweep.
        m_outcome = Outcome::Discarded;
    }
    void dropReplaced() override
    {
        if (m_outcome != Outcome::Committed || m_replaced.empty())
            return;
        try {
            m_client.deleteObject(m_replaced);
        } catch (const S3Error &e) {
            warn("could not delete the replaced backup " + m_replaced
                + " (the sweep will): " + e.what());
        }
        m_replaced.clear();
    }

private:
    bool failed()
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

    /// Hands the full block to the sender and goes on filling the other one; waits while
    /// the sender still works on the part before.
    bool sendPart()
    {
        // The block to fill next may still be in the sender's hands, so its part must be done
        // before the switch.
        if (!waitForSender())
            return false;
        try {
            // Created on this thread before the sender first starts, so the sender can read
            // m_uploadId without the lock.
            if (m_uploadId.empty())
                m_uploadId = m_client.createMultipartUpload(m_key);
        } catch (const S3Error &e) {
            warn("starting an upload of " + m_key + " failed: " + e.what());
            std::lock_guard lock(m_mutex);
            m_failed = true;
            return false;
        }
        {
            std::lock_guard lock(m_mutex);
            // Part numbers start at 1, and the empty entry added below reserves the ETag's place:
            // the third part finds two entries, gets number 3 and later fills m_etags[2].
            m_pending = Part { m_current, m_fill, int(m_etags.size()) + 1 };
            m_etags.emplace_back();
        }
        if (!m_sender.joinable())
            m_sender = std::thread([this] { sendLoop(); });
        m_wake.notify_all();
        m_current ^= 1;
        m_fill = 0;
        return true;
    }

    bool waitForSender()
    {
        std::unique_lock lock(m_mutex);
        // The sender empties m_pending as soon as it takes a part, so without m_sending a part
        // still on its way would look finished.
        m_done.wait(lock, [this] { return !m_pending && !m_sending; });
        return !m_failed;
    }

    void sendLoop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending || m_stop; });
            // A part handed over before the stop is still sent, so the destructor may have to wait
            // for it.
            if (m_stop && !m_pending)
                return;
            const Part part = *m_pending;
            m_pending.reset();
            m_sending = true;
            // Hashing and sending run without the lock; otherwise append(), which takes it in
            // failed(), would stall for the whole request.
            lock.unlock();
            bool ok = true;
            std::string etag;
            try {
                const char *data = m_blocks[part.block].get();
                etag = m_client.uploadPart(m_key, m_uploadId, part.number, data, part.length,
                    sigv4::sha256Hex(data, part.length));
            } catch (const S3Error &e) {
                warn("part " + std::to_string(part.number) + " of " + m_key
                    + " failed: " + e.what());
                ok = false;
            }
            lock.lock();
            m_sending = false;
            if (ok)
                m_etags[std::size_t(part.number - 1)] = etag;
            else
                m_failed = true;
            m_done.notify_all();
        }
    }

    void stopSender()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock, so the sender cannot miss the wake-up between testing m_stop and
            // going to sleep.
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_sender.joinable())
            m_sender.join();
    }

    enum class Outcome { Open, Placed, Committed, Discarded };
    struct Part {
        int block;
        std::size_t length;
        int number;
    };

    S3BackupStore &m_store;
    S3Client &m_client;
    const std::string m_key;
    const std::size_t m_partSize;
    Block m_blocks[2];
    int m_current = 0;
    std::size_t m_fill = 0;
    std::uint64_t m_size = 0;
    std::string m_uploadId;
    std::vector<std::string> m_etags;
    /// The object exists (completed or put): dropping the upload deletes it.
    bool m_stored = false;
    Outcome m_outcome = Outcome::Open;
    std::string m_replaced;

    // Guards m_pending, m_sending, m_failed and m_stop, which both threads use. m_failed is never
    // reset: one lost part spoils the upload.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::optional<Part> m_pending;
    bool m_sending = false;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_sender;
};

/// A backup read a window at a time; keys are never reused, so every window comes from the
/// object that was opened. Once the object is deleted (a newer backup replaced it), reading
/// on fails and the download ends early.
class S3Reader final : public BackupStore::Reader
{
public:
    S3Reader(
        S3Client &client, std::string key, std::uint64_t size, Block window, std::size_t filled)
        : m_client(client)
        , m_key(std::move(key))
        , m_size(size)
        , m_window(std::move(window))
        , m_filled(filled)
    {
    }
    std::uint64_t size() const override { return m_size; }
    std::size_t read(std::uint64_t offset, char *into, std::size_t length) override
    {
        if (offset >= m_size || length == 0)
            return 0;
        // A window starts at the offset asked for, so reading in order fetches each window once,
        // while a jump outside it costs a new request.
        if (offset < m_start || offset >= m_start + m_filled) {
            const auto got = m_client.readRange(m_key, offset, m_window.get(),
                std::size_t(std::min<std::uint64_t>(readWindow, m_size - offset)), {});
            if (!got)
                throw std::runtime_error(m_key + " is gone");
            m_start = offset;
            m_filled = got->bytes;
            if (m_filled == 0)
                return 0;
        }
        // Stops at the window's end: at offset 4194000 in a first window of 4194304 bytes, a read
        // of 1000 returns 304, and the next call loads a new window.
        const std::size_t n
            = std::size_t(std::min<std::uint64_t>(length, m_start + m_filled - offset));
        std::memcpy(into, m_window.get() + (offset - m_start), n);
        return n;
    }

private:
    S3Client &m_client;
    const std::string m_key;
    const std::uint64_t m_size;
    Block m_window;
    std::uint64_t m_start = 0;
    std::size_t m_filled = 0;
};

} // namespace

// A part size below 5 MiB is raised to that, because S3 accepts smaller parts just at the end of
// an upload.
S3BackupStore::S3BackupStore(S3Location location, sigv4::Credentials credentials, S3Limits limits,
    std::string prefix, std::size_t partSize)
    : m_client(std::move(location), std::move(credentials), limits)
    , m_prefix(std::move(prefix))
    , m_partSize(std::max<std::size_t>(partSize, 5 * 1024 * 1024))
{
}

std::string S3BackupStore::describe() const
{
    return m_client.describe() + (m_prefix.empty() ? "" : " under " + m_prefix);
}

void S3BackupStore::track(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    m_active.insert(key);
}

void S3BackupStore::untrack(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    m_active.erase(key);
}

std::string S3BackupStore::accountRoot(std::int64_t userId) const
{
    // The closing slash keeps account 1's root from being a prefix of account 12's keys, which the
    // check in open() needs.
    return keyRoot() + std::to_string(userId) + "/";
}

std::unique_ptr<BackupStore::Upload> S3BackupStore::beginUpload(std::int64_t userId)
{
    return std::make_unique<S3Upload>(*this, accountRoot(userId) + randomKeyPart());
}

std::unique_ptr<BackupStore::Reader> S3BackupStore::open(
    std::int64_t userId, const StoredBackup &backup)
{
    // A record of the folder days names no object; only the account's own keys are read.
    if (backup.objectKey.rfind(accountRoot(userId), 0) != 0)
        return nullptr;
    Block window(static_cast<char *>(std::malloc(readWindow)));
    if (!window)
        throw std::bad_alloc();
    // One request brings both the size and the first window, so a backup of up to 4 MiB needs no
    // other.
    const auto got = m_client.readRange(backup.objectKey, 0, window.get(), readWindow, {});
    if (!got || got->objectSize == 0)
        return nullptr;
    return std::make_unique<S3Reader>(
        m_client, backup.objectKey, got->objectSize, std::move(window), got->bytes);
}

bool S3BackupStore::writable()
{
    try {
        // The size itself does not matter: a store that answers without an S3Error passes, and
        // nothing is written.
        m_client.objectSize(keyRoot() + "probe");
        return true;
    } catch (const S3Error &e) {
        warn("the object store does not answer: " + std::string(e.what()));
        return false;
    }
}

SweepReport S3BackupStore::sweep(
    const std::function<std::set<std::string>()> &referencedKeys, std::time_t cutoff)
{
    SweepReport report;
    std::vector<std::string> candidates;
    m_client.listObjects(keyRoot(), [&](const S3Client::Object &o) {
        if (o.lastModified < cutoff)
            candidates.push_back(o.key);
    });
    // Read after the listing, so a key recorded while that ran counts as referenced. If either
    // step throws, nothing has been deleted yet.
    const std::set<std::string> referenced = referencedKeys();
    std::set<std::string> active;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that uploads can start and end while the slow deletes run without the lock.
        active = m_active;
    }
    // One object or upload the store will not remove does not keep the sweep from the rest.
    for (const std::string &key : candidates) {
        if (referenced.count(key) || active.count(key))
            continue;
        try {
            m_client.deleteObject(key);
            ++report.objectsDeleted;
        } catch (const S3Error &e) {
            warn("the sweep could not delete " + key + ": " + e.what());
            ++report.failures;
        }
    }
    try {
        // Collected first and aborted once the listing is complete, so the list does not change
        // while it is being read.
        std::vector<S3Client::PendingUpload> stale;
        m_client.listMultipartUploads(keyRoot(), [&](const S3Client::PendingUpload &u) {
            if (u.initiated < cutoff && !active.count(u.key))
                stale.push_back(u);
        });
        for (const auto &u : stale) {
            try {
                m_client.abortMultipartUpload(u.key, u.uploadId);
                ++report.uploadsAborted;
            } catch (const S3Error &e) {
                warn("the sweep could not abort the upload " + u.uploadId + " of " + u.key + ": "
                    + e.what());
                ++report.failures;
            }
        }
    } catch (const S3Error &e) {
        // A store without this listing still gets a report of the objects swept, with
        // listedUploads false; other errors go to the caller.
        if (!e.notImplemented())
            throw;
        report.listedUploads = false;
    }
    return report;
}
