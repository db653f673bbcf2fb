#pragma once

#include "backup/backupstore.h"
#include "objectstore/s3client.h"

#include <mutex>
#include <set>

/// Backups as objects of an S3-compatible bucket, under keys the server makes:
/// "<prefix>backups/<account>/<32 random hex digits>", never anything a client sent. An
/// upload is streamed into a multipart upload as it arrives, a part at a time while the next
/// one fills (so an upload holds at most two parts in memory), and completed only once the
/// last byte arrived; its size is then checked against what the store holds. A body smaller
/// than one part goes in one PUT when it has arrived. Whatever fails, the upload is aborted
/// (or its object deleted). The record names the object's key; the replaced object is
/// deleted after the commit, and what a crash leaves behind is found by sweep().
class S3BackupStore final : public BackupStore
{
public:
    /// `prefix` is "" or ends in "/". Parts are `partSize` bytes (at least 5 MiB, the
    /// smallest part S3 takes).
    S3BackupStore(S3Location location, sigv4::Credentials credentials, S3Limits limits,
        std::string prefix, std::size_t partSize);

    std::unique_ptr<Upload> beginUpload(std::int64_t userId) override;
    std::unique_ptr<Reader> open(std::int64_t userId, const StoredBackup &backup) override;
    std::optional<std::uint64_t> freeSpace() const override { return std::nullopt; }
    bool writable() override;
    std::string describe() const override;
    bool needsSweep() const override { return true; }
    SweepReport sweep(
        const std::function<std::set<std::string>()> &referencedKeys, std::time_t cutoff) override;

    S3Client &client() { return m_client; }
    std::size_t partSize() const { return m_partSize; }
    /// Where every backup object lives: "<prefix>backups/".
    std::string keyRoot() const { return m_prefix + "backups/"; }
    std::string accountRoot(std::int64_t userId) const;

    /// Uploads of this process in progress, which a sweep never touches.
    void track(const std::string &key);
    void untrack(const std::string &key);

private:
    S3Client m_client;
    const std::string m_prefix;
    const std::size_t m_partSize;
    std::mutex m_mutex;
    std::set<std::string> m_active;
};
