#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class SecretVault;
class SettingsStore;

/// Keeps the secrets of the settings (API keys, the login token) in the desktop keyring
/// and out of the settings file.
///
/// The settings file keeps "" in place of a secret that lives in the keyring and lists its
/// name under `secretsInKeyring`, so an older version reads it as "no key". When no keyring
/// answers (a bare window manager, a headless run), secrets stay in the 0600 settings file
/// as before and `keysInFile` says so.
///
/// Saves of one setting run one after another and the latest in-memory value wins, so a key
/// typed letter by letter reaches the keyring once per pass, in order. A secret is written
/// to the keyring before the settings file drops it, so a crash in between leaves a plain
/// copy (moved again at the next start), never a lost key.
///
/// A locked keyring may answer "no such entry"; a listed secret that cannot be read keeps
/// its listing and is never overwritten with "" — only a new value replaces it.
class SecretKeeper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool keysInFile READ keysInFile NOTIFY keysInFileChanged)
public:
    /// `vault` may be null: no keyring, as in a build or test without one.
    SecretKeeper(SettingsStore *store, SecretVault *vault, QObject *parent = nullptr);

    /// The in-memory value of a setting (nothing when unset), read when a save runs.
    using ValueSource = std::function<std::optional<QString>(const QString &key)>;
    void setValueSource(ValueSource source) { m_valueSource = std::move(source); }
    /// Uses `vault` from now on (before `loadAtStart`); null means no keyring.
    void setVault(SecretVault *vault);
    bool hasVault() const { return m_vault != nullptr; }

    /// True when secrets are saved in the settings file because no keyring answered.
    bool keysInFile() const { return m_keysInFile; }

    /// At start, once the store is loaded: reads the secrets listed as kept in the keyring
    /// and moves plain ones of the store into it; with neither, it leaves the keyring alone
    /// (see `checkKeyring`). Completes with the secrets read, name → secret, for the caller
    /// to put into its values. Saves, moves and clears asked for before it has ended wait
    /// for it (they need to know what the keyring holds).
    QCoro::Task<QMap<QString, QString>> loadAtStart();
    /// True once `loadAtStart` has ended, and always without a keyring (the file has every
    /// secret then).
    bool isLoaded() const { return m_loaded || !m_vault; }
    /// Completes once `loadAtStart` has ended (at once when it has).
    QCoro::Task<> whenLoaded();
    /// True when the settings file lists `name` as kept in the keyring.
    bool isListed(const QString &name) const;
    /// True when the store holds a secret in plain (an older version's file, an import).
    bool hasPlainSecrets() const;
    /// Asks the keyring once whether it answers, for the settings page's line on where the
    /// keys are kept. A start with nothing to read or move leaves the keyring alone (no
    /// libraries loaded, no session opened, no unlock prompt) until then or until a secret
    /// is saved.
    QCoro::Task<> checkKeyring();

    /// Saves a setting that carries secrets from its current in-memory value: secrets to
    /// the keyring (or the file without one), the rest to the store. Completes with true
    /// when the settings file has it.
    QCoro::Task<bool> persist(QString key);

    /// Moves plain secrets that an import or a restore put into the store into the keyring.
    QCoro::Task<> moveStoredSecrets();

    /// The portable Settings.json text of the store without the keyring listing: with
    /// `includeSecrets` every secret is in it (from the keyring where it lives there),
    /// otherwise none is (the token member and every `apiKey` member are left out).
    QByteArray exportSettingsJson(bool includeSecrets) const;
    /// Settings.json text from outside made ready to apply: the keyring listing is left
    /// out (it speaks of another keyring) and a provider entry without an `apiKey` member
    /// (an export without keys) keeps the key `localConfigs` holds for it.
    /// Nothing when the text is not a JSON object.
    static std::optional<QCborMap> forImport(const QByteArray &raw, const QString &localConfigs);
    /// True when there is any secret to put into an export.
    bool hasSecrets() const;

    /// Removes the kept secrets from the keyring (as far as it answers) and clears the
    /// store; completes with whether the store was cleared.
    QCoro::Task<bool> clearAll();

    /// Runs the event loop until pending saves have finished or `maxMs` passed (shutdown).
    void waitForIdle(int maxMs);

Q_SIGNALS:
    void keysInFileChanged();
    /// A save pass of a setting ended.
    void passEnded();
    /// `loadAtStart` has ended.
    void loaded();

private:
    /// Told once when the pass that covers its save has ended.
    struct Waiter {
        quint64 generation;
        std::shared_ptr<QObject> signal;
    };
    struct Run {
        quint64 requested = 0;
        quint64 done = 0;
        bool running = false;
        bool lastOk = true;
        QList<Waiter> waiters;
    };

    QCoro::Task<> runSaves(QString key);
    /// `moveStoredSecrets` without waiting for the load (the load itself runs it).
    QCoro::Task<> moveNow();
    QCoro::Task<bool> saveOnce(QString key);
    /// Writes one secret to the keyring and lists it; false (and file mode) on failure.
    QCoro::Task<bool> keep(QString name, QString secret);
    QSet<QString> markedIn(const QString &key) const;
    QCoro::Task<bool> writeMarker();
    void useFile(const QString &why);
    bool busy() const;

    SettingsStore *m_store;
    SecretVault *m_vault;
    ValueSource m_valueSource;
    bool m_keysInFile;
    bool m_loadStarted = false;
    bool m_loaded = false;
    /// True once the keyring has been asked anything (or is known not to answer).
    bool m_keyringAsked = false;
    /// Secrets listed as kept in the keyring → what it holds (nothing: not read).
    QMap<QString, std::optional<QString>> m_kept;
    QHash<QString, Run> m_runs;
};
