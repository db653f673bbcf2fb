#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

/// Where backups are kept, behind one interface so another kind of store (an object store)
/// can take the folder's place. Every call may block (a disk, a network): the server makes
/// them on worker threads, never on an event loop.
///
/// An upload streams into a new object of its own; once complete it is placed under its
/// final name while the database records it, in the transaction that locks the account's
/// record; the backup it replaces is deleted only after that record is committed. When the
/// commit's outcome is unknown (its answer was lost), the caller reads the record again
/// and either confirms or discards the placed object; until then nothing is deleted.
class BackupStore
{
public:
    virtual ~BackupStore() = default;

    /// One upload in progress. Dropping it before place() removes what it stored; dropping
    /// it after place() without committed() or discardPlaced() keeps every object, since
    /// which one the record names is unknown.
    class Upload
    {
    public:
        virtual ~Upload() = default;
        /// False when the store refused the bytes.
        virtual bool append(const char *data, std::size_t length) = 0;
        /// Stores what is buffered and makes it durable; false on any error.
        virtual bool finish() = 0;
        virtual std::uint64_t size() const = 0;
        /// Gives the finished object its final name `name` beside the account's current
        /// backup `previousName` ("" for none). Called with the account's record locked, in
        /// the transaction that records `name`. Throws std::runtime_error on failure.
        virtual void place(
            std::int64_t userId, const std::string &name, const std::string &previousName)
            = 0;
        /// The record naming place()'s object is committed: it stays, and dropReplaced()
        /// may delete the previous backup.
        virtual void committed() = 0;
        /// The record does not name place()'s object: it is deleted.
        virtual void discardPlaced() = 0;
        /// Deletes the backup that place() replaced (after committed()).
        virtual void dropReplaced() = 0;
    };

    /// A stored backup opened for reading; it stays readable while a newer one replaces it.
    class Reader
    {
    public:
        virtual ~Reader() = default;
        virtual std::uint64_t size() const = 0;
        /// Up to `length` bytes at `offset`; 0 past the end. Throws std::runtime_error.
        virtual std::size_t read(std::uint64_t offset, char *into, std::size_t length) = 0;
    };

    /// Throws std::runtime_error when no upload can be started.
    virtual std::unique_ptr<Upload> beginUpload() = 0;
    /// The account's backup `name`, or nothing.
    virtual std::unique_ptr<Reader> open(std::int64_t userId, const std::string &name) = 0;
    /// Bytes that uploads may still take (the disk's free space), or nothing when the store
    /// has no such limit of its own.
    virtual std::optional<std::uint64_t> freeSpace() const = 0;
    /// True when a new object can be written now (for the readiness check).
    virtual bool writable() = 0;
    /// Where the backups are, for messages.
    virtual std::string describe() const = 0;
};

/// Backups as files in one folder: one file per account, named by the account's number and
/// the name the server gave the backup ("<account>-<name>"), never by anything a client
/// sent. An upload streams into a temporary file of its own in the same folder and, once
/// complete and synced, is renamed to its final name. So whatever moment the process dies
/// at, the recorded backup's file is there, complete: a crash before the commit leaves the
/// old record with its old file (and an unrecorded new file, deleted by the account's next
/// upload), a crash after it the new record with its new file. Several server processes
/// may share the folder: files are placed and deleted only while the account's record is
/// locked.
///
/// Folders of older versions hold "<account>.zip"; it is read until the next upload
/// replaces it.
class FolderBackupStore final : public BackupStore
{
public:
    /// Creates the folder and removes temporary files that uploads older than a day left.
    explicit FolderBackupStore(std::string folder);

    std::unique_ptr<Upload> beginUpload() override;
    std::unique_ptr<Reader> open(std::int64_t userId, const std::string &name) override;
    std::optional<std::uint64_t> freeSpace() const override;
    bool writable() override;
    std::string describe() const override { return m_folder; }

    const std::string &folder() const { return m_folder; }
    std::string pathFor(std::int64_t userId, const std::string &name) const;
    /// The file of an older version's folder: "<account>.zip".
    std::string legacyPathFor(std::int64_t userId) const;
    void syncFolder() const;

private:
    std::string m_folder;
};
