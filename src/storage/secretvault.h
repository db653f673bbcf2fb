#pragma once

#include "base/result.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

/// Where the user's secrets (API keys, the login token) are kept when the desktop offers a
/// keyring. Every operation is asynchronous and bounded by a time limit, so a keyring that
/// never answers cannot hold up the window.
///
/// Errors carry a `code` from `ErrorCode`; their texts never contain a secret.
class SecretVault
{
public:
    enum ErrorCode {
        NoService = 1, ///< no keyring answers (no session bus, no Secret Service)
        Refused = 2, ///< the keyring answered but would not do it (locked, access denied)
        TimedOut = 3, ///< no answer within the time limit
    };

    virtual ~SecretVault() = default;

    /// The secret stored under `name`, nothing when there is none. A locked keyring may
    /// also answer "none", so callers must not take nothing for a deletion.
    virtual QCoro::Task<Result<std::optional<QString>>> read(QString name) = 0;
    virtual QCoro::Task<Result<>> write(QString name, QString secret) = 0;
    /// Removing a secret that is not there succeeds.
    virtual QCoro::Task<Result<>> remove(QString name) = 0;
};

/// The desktop's Secret Service (or the platform keyring QtKeychain finds), one entry per
/// secret name under the application id "app.wrenlet.Wrenlet". QtKeychain's plain-file
/// fallback stays off: without a keyring the operations fail with `NoService`.
class KeychainVault final : public SecretVault
{
public:
    explicit KeychainVault(std::chrono::milliseconds timeLimit = std::chrono::seconds(8));

    static QString serviceName();

    QCoro::Task<Result<std::optional<QString>>> read(QString name) override;
    QCoro::Task<Result<>> write(QString name, QString secret) override;
    QCoro::Task<Result<>> remove(QString name) override;

private:
    std::chrono::milliseconds m_timeLimit;
};
