#pragma once

#include "db/sqldatabase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The device block a client sends with register, login and bind.
struct DeviceInfo {
    /// The client's own stable id of the device; a second login from the same id replaces
    /// that device's token instead of adding a row.
    std::string key;
    std::string name;
    std::string platform;
};

struct UserRecord {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    std::string passwordHash;
};

/// The account and device a valid token belongs to.
struct Caller {
    std::int64_t userId = 0;
    std::int64_t deviceId = 0;
    std::string username;
    std::string email;
};

enum class TokenState { Valid, Revoked, Unknown };

struct TokenCheck {
    TokenState state = TokenState::Unknown;
    Caller caller;
};

struct DeviceRecord {
    std::int64_t id = 0;
    std::string name;
    std::string platform;
    std::int64_t lastSeen = 0;
};

struct BackupRecord {
    std::string name;
    std::int64_t size = 0;
    std::int64_t createdMillis = 0;
};

/// Accounts, devices, token digests and backup records over SQLite or PostgreSQL: the SQL
/// below runs unchanged on both; only the id column of the schema differs.
///
/// A token lives as the digest on its device row. Logout and revoke delete the row; revoke
/// also keeps the digest in `revoked_tokens` for half a year, so a revoked device hears
/// "REVOKED" instead of the answer for a token that never existed.
class Repository
{
public:
    explicit Repository(std::unique_ptr<SqlDatabase> db);

    /// Creates the tables that are missing; safe when several processes start at once.
    void createSchema();

    bool usernameTaken(const std::string &nameKey);
    /// The new account with its first device, or nothing when the name is taken.
    std::optional<Caller> registerUser(const std::string &username, const std::string &nameKey,
        const std::string &email, const std::string &passwordHash, const DeviceInfo &device,
        const std::string &tokenDigest, std::int64_t now);
    std::optional<UserRecord> findUser(const std::string &nameKey);
    void replacePasswordHash(std::int64_t userId, const std::string &passwordHash);
    /// Binds a fresh token to the device (an existing row of the same device key is reused).
    std::int64_t signIn(std::int64_t userId, const DeviceInfo &device,
        const std::string &tokenDigest, std::int64_t now);

    /// Looks the token's digest up; a valid one also marks its device as seen now (written at
    /// most once a minute per device). With `devices`, a valid token also fills in its
    /// account's devices, most recently seen first.
    TokenCheck checkToken(const std::string &tokenDigest, std::int64_t now,
        std::vector<DeviceRecord> *devices = nullptr);
    /// Gives the caller's device the new block; another row of the same device key is folded
    /// into it. An empty key keeps the device's key.
    void rebindDevice(const Caller &caller, const DeviceInfo &device, std::int64_t now);
    /// 1 when the account's device was logged out, 0 when it has no such device.
    int revokeDevice(std::int64_t userId, std::int64_t deviceId, std::int64_t now);
    /// Logs out every device of the account but `keepDeviceId`; the number logged out.
    int revokeOtherDevices(std::int64_t userId, std::int64_t keepDeviceId, std::int64_t now);
    void signOut(std::int64_t deviceId);

    std::optional<BackupRecord> backup(std::int64_t userId);
    /// Records the account's new backup. `placeFile` puts the file in place while the
    /// account's writers are held back; it is given the name of the backup being replaced
    /// ("" when there is none). When it throws, or the commit fails, nothing is recorded.
    void replaceBackup(std::int64_t userId, const BackupRecord &record,
        const std::function<void(const std::string &previousName)> &placeFile);

    /// The bytes of all recorded backups together.
    std::int64_t backupBytes();
    /// Throws when the database cannot answer.
    void ping();

    SqlDialect dialect() const { return m_db->dialect(); }

private:
    std::unique_ptr<SqlDatabase> m_db;
};
