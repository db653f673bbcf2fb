#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The backup folder: one file per account, named by the account's number and the name the
/// server gave the backup ("<account>-<name>"), never by anything a client sent. An upload
/// streams into a temporary file of its own in the same folder and, once complete and
/// synced, is renamed to its final name while the database records it; the backup it
/// replaces is deleted only after that record is committed. So whatever moment the process
/// dies at, the recorded backup's file is there, complete: a crash before the commit leaves
/// the old record with its old file (and an unrecorded new file, deleted by the account's
/// next upload), a crash after it the new record with its new file. A reader holds the file
/// it opened even while a newer one replaces it. Several server processes may share the
/// folder: files are placed and deleted only while the account's record is locked.
///
/// Folders of older versions hold "<account>.zip"; it is read until the next upload
/// replaces it.
class BackupStore
{
public:
    /// Creates the folder and removes temporary files that uploads older than a day left.
    explicit BackupStore(std::string folder);

    /// One upload in progress. Dropping it before place() removes its temporary file.
    class Upload
    {
    public:
        ~Upload();
        Upload(const Upload &) = delete;
        Upload &operator=(const Upload &) = delete;

        /// False when the disk refused the bytes.
        bool append(const char *data, std::size_t length);
        /// Something that moves up to `max` bytes into the file descriptor it is given and
        /// says how many (0 at the end of its input, negative on an error).
        using Source = std::function<long long(int fd, std::size_t max)>;
        /// Takes exactly `length` bytes from `source` straight into the file; false when the
        /// source ended early or failed (`sourceFailed` tells which side) or the disk refused.
        bool fill(const Source &source, std::uint64_t length, bool *sourceFailed);
        /// Writes what is buffered, syncs and closes the file; false on any error.
        bool finish();
        std::uint64_t size() const { return m_size; }
        /// Gives the finished file its final name `name` beside the account's current backup
        /// `previousName` ("" for none) and syncs the folder; files of the account that
        /// neither name (left by a crash) are deleted. Call it with the account's record
        /// locked, in the transaction that records `name`. Throws std::runtime_error when
        /// the rename fails.
        void place(std::int64_t userId, const std::string &name, const std::string &previousName);
        /// The record of place()'s name is committed: dropping the upload keeps the file,
        /// and dropReplaced() may delete the previous backup.
        void committed() { m_committed = true; }
        /// Deletes the backup that place() replaced (after committed(); freeing a large
        /// file's blocks takes a while, so the caller's locks are released by then).
        void dropReplaced();

    private:
        friend class BackupStore;
        Upload(const BackupStore &store, int fd, std::string path);
        bool flushBuffer();
        void startWriteback();

        const BackupStore &m_store;
        int m_fd;
        std::string m_path;
        std::string m_target;
        std::string m_replaced;
        std::vector<char> m_buffer;
        std::uint64_t m_size = 0;
        std::uint64_t m_written = 0;
        std::uint64_t m_writebackStart = 0;
        bool m_placed = false;
        bool m_committed = false;
    };

    /// Throws std::runtime_error when no temporary file can be created.
    std::unique_ptr<Upload> beginUpload() const;

    /// Bytes free for uploads on the folder's file system.
    std::uint64_t freeSpace() const;

    struct OpenFile {
        int fd = -1;
        std::uint64_t size = 0;
    };
    /// The account's backup `name` opened for reading (the caller closes the descriptor).
    std::optional<OpenFile> open(std::int64_t userId, const std::string &name) const;

    const std::string &folder() const { return m_folder; }

private:
    std::string pathFor(std::int64_t userId, const std::string &name) const;
    /// The file of an older version's folder: "<account>.zip".
    std::string legacyPathFor(std::int64_t userId) const;
    void syncFolder() const;

    std::string m_folder;
};
