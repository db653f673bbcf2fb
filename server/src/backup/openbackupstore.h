#pragma once

#include "backup/backupstore.h"
#include "config/serverconfig.h"
#include "objectstore/sigv4.h"

#include <functional>
#include <memory>
#include <string>

/// The credentials for the object store: from the file `path` names (the AWS credentials
/// file form: "name = value" lines, the [default] section or none), else from
/// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN. Throws
/// std::runtime_error when there are none; the message never holds a secret.
sigv4::Credentials loadStoreCredentials(
    const std::string &path, const std::function<void(const std::string &)> &warn);

/// The backup store the settings name: the data folder's "backups" or an object store.
/// Throws std::runtime_error when it cannot be set up.
std::unique_ptr<BackupStore> openBackupStore(
    const ServerConfig &config, const std::function<void(const std::string &)> &warn);
