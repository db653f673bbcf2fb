/*
 * Moves secrets out of the settings values into a keyring (the vault) and leaves them in the
 * settings file when the keyring fails. m_kept maps the name of each secret in the keyring to its
 * value, or to nullopt while it is unread; the marker setting stores those names for the next
 * start. loadAtStart has to run first, as saving, moving and clearing wait for `loaded`. After
 * that persist numbers each request, runSaves groups requests into passes, and saveOnce splits a
 * value between vault and store. A failed vault call switches to the file through useFile.
 */
#include "storage/secretkeeper.h"

#include "base/async.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/secretvault.h"
#include "storage/settingssecrets.h"
#include "storage/settingsstore.h"

#include <QCborMap>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

namespace S = SettingsSecrets;

namespace {

const QString ConfigsKey = QStringLiteral("aiProviderConfigs");
/// The settings that carry secrets (a function: other files' constants are not yet made
/// while this file's statics are).
QStringList carrierKeys()
{
    return { QStringLiteral("accountToken"), ConfigsKey };
}

} // namespace

/// One waiting save: its own object with a signal emitted exactly once, so a wake-up can
/// never reach a waiter that has already gone. It carries the outcome, since the wake-up is
/// queued and the keeper may be gone by then (a shutdown that waited for the pass).
class SavedSignal : public QObject
{
    Q_OBJECT
public:
    // Set before the signal is emitted, as the waiter reads it when it resumes.
    bool ok = false;
Q_SIGNALS:
    void saved();
};

// Without a vault the keeper starts in file mode. Everywhere m_keysInFile is false there is a
// vault, and keep and saveOnce rely on that when they use m_vault without a null check.
SecretKeeper::SecretKeeper(SettingsStore *store, SecretVault *vault, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_vault(vault)
    , m_keysInFile(vault == nullptr)
{
}

// A new vault also ends the file mode that an earlier failure switched on. m_kept stays as it is,
// and the signal is sent only when the mode really changes.
void SecretKeeper::setVault(SecretVault *vault)
{
    m_vault = vault;
    if (m_keysInFile != (vault == nullptr)) {
        m_keysInFile = vault == nullptr;
        Q_EMIT keysInFileChanged();
    }
}

void SecretKeeper::useFile(const QString &why)
{
    // Later failures stop here, so the switch is logged and signalled once. m_kept is left alone:
    // names already in the keyring stay listed.
    if (m_keysInFile)
        return;
    m_keysInFile = true;
    Log::line(QStringLiteral("密钥保存在本机配置文件中: ") + why);
    Q_EMIT keysInFileChanged();
}

QSet<QString> SecretKeeper::markedIn(const QString &key) const
{
    // Names whose value was never read are included, so a save knows of them too.
    QSet<QString> names;
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
        if (S::belongsTo(it.key(), key))
            names.insert(it.key());
    return names;
}

QCoro::Task<bool> SecretKeeper::writeMarker()
{
    // An empty list is stored as no marker at all, and a marker that is already absent counts as
    // success without a write.
    if (m_kept.isEmpty()) {
        if (!m_store->contains(S::markerKey()))
            co_return true;
        QCoro::Task<bool> removing = m_store->remove(S::markerKey());
        const bool removed = co_await std::move(removing);
        co_return removed;
    }
    // Only the names go to the file here, not the values.
    const QStringList names = m_kept.keys();
    QCoro::Task<bool> writing = m_store->setStringList(S::markerKey(), names);
    const bool written = co_await std::move(writing);
    co_return written;
}

QCoro::Task<bool> SecretKeeper::keep(QString name, QString secret)
{
    QCoro::Task<Result<>> writing = m_vault->write(name, secret);
    const Result<> written = co_await std::move(writing);
    // On failure m_kept keeps its old entry; the caller decides what becomes of the new secret,
    // which has to stay in the settings value.
    if (!written) {
        useFile(written.error().text);
        co_return false;
    }
    m_keyringAsked = true;
    m_kept.insert(name, secret);
    co_return true;
}

bool SecretKeeper::isListed(const QString &name) const
{
    // Asks the stored marker and not m_kept, so the answer is right before loadAtStart has filled
    // the map.
    return m_store->getStringList(S::markerKey()).value_or(QStringList()).contains(name);
}

QCoro::Task<> SecretKeeper::whenLoaded()
{
    // Waits for a signal sent at the end of loadAtStart, so a caller stays suspended until that
    // has been run.
    if (!isLoaded()) {
        auto done = qCoro(this, &SecretKeeper::loaded);
        co_await std::move(done);
    }
}

QCoro::Task<QMap<QString, QString>> SecretKeeper::loadAtStart()
{
    m_loadStarted = true;
    m_kept.clear();
    const QStringList listed = m_store->getStringList(S::markerKey()).value_or(QStringList());
    // Each listed name goes in unread first. If its read fails, the name stays in m_kept, and
    // saveOnce can tell "unknown" from "emptied by the user" and leaves the keyring entry alone.
    for (const QString &name : listed)
        m_kept.insert(name, std::nullopt);
    QMap<QString, QString> found;
    if (!m_vault) {
        m_loaded = true;
        Q_EMIT loaded();
        co_return found;
    }

    // Nothing kept in the keyring and nothing plain to move into it: the keyring is not
    // asked now (see checkKeyring).
    if (listed.isEmpty() && !hasPlainSecrets()) {
        m_loaded = true;
        Q_EMIT loaded();
        co_return found;
    }
    // Set before the first await, so a checkKeyring call made meanwhile does not ask a second
    // time.
    m_keyringAsked = true;
    // With nothing listed, one read still tells whether a keyring answers.
    const QStringList reads = listed.isEmpty() ? QStringList { S::tokenName() } : listed;
    for (const QString &name : reads) {
        QCoro::Task<Result<std::optional<QString>>> reading = m_vault->read(name);
        const Result<std::optional<QString>> read = co_await std::move(reading);
        // One failed read ends the loop. The remaining names stay unread, and moveNow below
        // returns at once because useFile has switched the mode.
        if (!read) {
            useFile(read.error().text);
            break;
        }
        // The probe read of the token is not listed in m_kept, so its result is dropped here; only
        // success or failure mattered.
        if (!m_kept.contains(name))
            continue;
        if (read->has_value()) {
            m_kept.insert(name, **read);
            found.insert(name, **read);
        } else {
            Log::line(QStringLiteral("系统钥匙串中没有找到已保存的密钥: ") + name);
        }
    }
    // Calls moveNow and not moveStoredSecrets: the latter waits for `loaded`, which is sent only
    // after this step, so the load would wait for itself.
    QCoro::Task<> moving = moveNow();
    co_await std::move(moving);
    m_loaded = true;
    Q_EMIT loaded();
    // Holds what was read from the keyring; secrets that moveNow has just taken from the file are
    // not in it.
    co_return found;
}

bool SecretKeeper::hasPlainSecrets() const
{
    for (const QString &key : carrierKeys()) {
        const std::optional<QString> value = m_store->getString(key);
        if (!value)
            continue;
        // Looks at the stored text only. A value blanked by an earlier move yields empty secrets
        // and does not count.
        const QMap<QString, QString> plain = S::secretsIn(key, *value);
        for (const QString &secret : plain)
            if (!secret.isEmpty())
                return true;
    }
    return !m_store->getString(S::legacyApiKey()).value_or(QString()).isEmpty();
}

QCoro::Task<> SecretKeeper::checkKeyring()
{
    if (!m_vault || m_keysInFile || m_keyringAsked)
        co_return;
    // Raised before the awaits below, so overlapping calls cause one read between them.
    m_keyringAsked = true;
    const QPointer<SecretKeeper> self(this);
    QCoro::Task<> loading = whenLoaded();
    co_await std::move(loading);
    // The wait may have outlived the keeper, and the load may have switched to the file meanwhile,
    // so the conditions are checked again.
    if (!self || m_keysInFile || !m_vault)
        co_return;
    QCoro::Task<Result<std::optional<QString>>> reading = m_vault->read(S::tokenName());
    const Result<std::optional<QString>> read = co_await std::move(reading);
    // Only an error counts as a missing keyring; a successful read that finds no token is a normal
    // answer.
    if (self && !read)
        useFile(read.error().text);
}

QCoro::Task<> SecretKeeper::moveStoredSecrets()
{
    QCoro::Task<> loading = whenLoaded();
    co_await std::move(loading);
    QCoro::Task<> moving = moveNow();
    co_await std::move(moving);
}

QCoro::Task<> SecretKeeper::moveNow()
{
    if (m_keysInFile)
        co_return;
    bool changed = false;
    for (const QString &key : carrierKeys()) {
        const std::optional<QString> value = m_store->getString(key);
        if (!value)
            continue;
        const QMap<QString, QString> plain = S::secretsIn(key, *value);
        QMap<QString, QString> moved;
        // The loop ends when keep fails, since that sets m_keysInFile. Secrets moved before the
        // failure are still blanked below, and the others stay in the file.
        for (auto it = plain.cbegin(); it != plain.cend() && !m_keysInFile; ++it) {
            if (it.value().isEmpty())
                continue;
            const QString &name = it.key();
            const QString &secret = it.value();
            QCoro::Task<bool> keeping = keep(name, secret);
            const bool kept = co_await std::move(keeping);
            if (kept)
                moved.insert(name, secret);
        }
        if (moved.isEmpty())
            continue;
        // Blank only what still holds the moved secret: the value may have changed meanwhile.
        const QString now = m_store->getString(key).value_or(QString());
        // Example: "a" was moved while the setting changed to "b". The current text holds "b",
        // which differs from the moved "a", so the name is not blanked and "b" is not lost.
        const QMap<QString, QString> current = S::secretsIn(key, now);
        QSet<QString> blank;
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            if (current.value(it.key()) == it.value())
                blank.insert(it.key());
        Async::start(
            m_store->setString(key, S::blanked(key, now, blank)), QStringLiteral("保存设置"));
        changed = true;
    }
    // The older single-provider key is only read to build the provider configurations.
    if (!m_keysInFile && m_store->contains(ConfigsKey)
        && !m_store->getString(S::legacyApiKey()).value_or(QString()).isEmpty()) {
        Async::start(m_store->remove(S::legacyApiKey()), QStringLiteral("保存设置"));
        changed = true;
    }
    if (changed) {
        // Written in the same pass as the values above, so one replace of the file has both.
        QCoro::Task<bool> marking = writeMarker();
        const bool marked = co_await std::move(marking);
        if (!marked)
            Log::line(QStringLiteral("密钥已移入系统钥匙串，但配置文件未能更新"));
    }
}

QCoro::Task<bool> SecretKeeper::persist(QString key)
{
    // Each request takes the next number for its key. If requests 2 and 3 arrive while the pass
    // for 1 runs, the next pass has target 3 and answers both.
    const quint64 mine = ++m_runs[key].requested;
    auto *waiter = new SavedSignal;
    // The waiter list and this coroutine share the signal object, so it can still be read after
    // the keeper and its list are gone.
    std::shared_ptr<QObject> held(waiter);
    m_runs[key].waiters.append({ mine, held });
    if (!m_runs[key].running) {
        m_runs[key].running = true;
        Async::start(runSaves(key), QStringLiteral("保存设置"));
    }
    // The pass may have finished inside the start above. Its signal has then already been sent and
    // waiting for it would not end, so the stored result is returned instead.
    if (m_runs.value(key).done < mine) {
        auto saved = qCoro(waiter, &SavedSignal::saved);
        co_await std::move(saved);
        co_return waiter->ok; // not `this`: see SavedSignal
    }
    co_return m_runs.value(key).lastOk;
}

QCoro::Task<> SecretKeeper::runSaves(QString key)
{
    // What the keyring holds decides what a pass writes and removes.
    QCoro::Task<> loading = whenLoaded();
    co_await std::move(loading);
    while (m_runs.value(key).done < m_runs.value(key).requested) {
        // Taken before saveOnce reads the value: a request that comes in during the pass gets a
        // higher number and causes another pass, so its newer value is not missed.
        const quint64 target = m_runs.value(key).requested;
        QCoro::Task<bool> saving = saveOnce(key);
        const bool ok = co_await std::move(saving);
        // Looked up only now, because persist may have added entries to m_runs while the pass was
        // suspended.
        Run &run = m_runs[key];
        run.done = target;
        run.lastOk = ok;
        // The finished waiters are moved to a list of their own first, so a new request made
        // during the signals cannot disturb the iteration.
        QList<Waiter> due;
        for (auto it = run.waiters.begin(); it != run.waiters.end();) {
            if (it->generation <= target) {
                due.append(*it);
                it = run.waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (const Waiter &waiter : due) {
            auto *signal = static_cast<SavedSignal *>(waiter.signal.get());
            signal->ok = ok;
            Q_EMIT signal->saved();
        }
        // Cleared before passEnded is sent, because waitForIdle calls busy() in its handler and
        // would otherwise go on waiting.
        if (m_runs.value(key).done >= m_runs.value(key).requested)
            m_runs[key].running = false;
        Q_EMIT passEnded();
    }
    m_runs[key].running = false;
}

// Brings keyring, file and marker in line with the current value of one setting. `want` holds the
// wanted secret for each name and `blank` collects the names whose secret the keyring has, to be
// emptied in the stored text. Example: "a" is kept and the value now has "b"; keep writes "b" and
// the name is blanked, or, if that fails, the name leaves m_kept and "b" goes to the file.
QCoro::Task<bool> SecretKeeper::saveOnce(QString key)
{
    const std::optional<QString> value = m_valueSource ? m_valueSource(key) : std::nullopt;
    QMap<QString, QString> want = value ? S::secretsIn(key, *value) : QMap<QString, QString>();
    const QSet<QString> listed = markedIn(key);
    // A kept name that the value no longer mentions, such as that of a deleted provider, is wanted
    // as empty and so reaches the removal branch below.
    for (const QString &name : listed)
        if (!want.contains(name))
            want.insert(name, QString());

    QSet<QString> blank;
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        const QString &name = it.key();
        const QString &secret = it.value();
        if (m_kept.contains(name)) {
            const std::optional<QString> held = m_kept.value(name);
            // Unchanged, or never read and nothing new typed: it stays where it is.
            if ((held && *held == secret) || (!held && secret.isEmpty())) {
                blank.insert(name);
                continue;
            }
            if (secret.isEmpty()) {
                if (!m_keysInFile) {
                    QCoro::Task<Result<>> removing = m_vault->remove(name);
                    const Result<> removed = co_await std::move(removing);
                    if (!removed)
                        useFile(removed.error().text);
                }
                // Leaves the marker as well. Nothing needs blanking, since the wanted text is
                // already empty.
                m_kept.remove(name);
                continue;
            }
            if (!m_keysInFile) {
                QCoro::Task<bool> keeping = keep(name, secret);
                const bool kept = co_await std::move(keeping);
                if (kept) {
                    blank.insert(name);
                    continue;
                }
            }
            m_kept.remove(name); // the new value goes to the file
            continue;
        }
        // A new secret in file mode is not added to `blank`, so it stays in the text written
        // below.
        if (secret.isEmpty() || m_keysInFile)
            continue;
        QCoro::Task<bool> keeping = keep(name, secret);
        const bool kept = co_await std::move(keeping);
        if (kept)
            blank.insert(name);
    }

    // Comes after the keyring writes, so a secret leaves the file only once the keyring has
    // accepted it. QCoro tasks start at once, so the value and the marker are both under way
    // before either is awaited.
    QCoro::Task<bool> writing
        = value ? m_store->setString(key, S::blanked(key, *value, blank)) : m_store->remove(key);
    QCoro::Task<bool> marking = writeMarker();
    const bool written = co_await std::move(writing);
    const bool marked = co_await std::move(marking);
    co_return written &&marked;
}

QByteArray SecretKeeper::exportSettingsJson(bool includeSecrets) const
{
    SettingsStore::ExportEdits edits;
    // The marker names entries of this machine's keyring and would mean nothing in a file read
    // elsewhere, so it is left out with or without secrets.
    edits.leaveOut.insert(S::markerKey());
    if (includeSecrets) {
        QMap<QString, QString> held;
        // Names whose value was never read are skipped, as the export does not ask the keyring;
        // their fields stay empty in the result.
        for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
            if (it.value())
                held.insert(it.key(), *it.value());
        for (const QString &key : carrierKeys()) {
            const std::optional<QString> value = m_store->getString(key);
            if (!value)
                continue;
            const QString full = S::filledWhereEmpty(key, *value, held);
            if (full != *value)
                edits.strings.insert(key, full);
        }
    } else {
        edits.leaveOut.insert(S::tokenName());
        edits.leaveOut.insert(S::legacyApiKey());
        // The configurations are rewritten and not left out, so the export loses the API keys but
        // keeps the other provider settings.
        if (const std::optional<QString> configs = m_store->getString(ConfigsKey))
            edits.strings.insert(ConfigsKey, S::withoutApiKeys(*configs));
    }
    return m_store->exportSettingsJson(edits);
}

std::optional<QCborMap> SecretKeeper::forImport(const QByteArray &raw, const QString &localConfigs)
{
    const auto parsed = Json::parseOrdered(raw);
    // Text that is not JSON, or whose top level is not an object, gives nullopt, so the caller has
    // nothing to import.
    if (!parsed || !parsed->isMap())
        return std::nullopt;
    QCborMap map = parsed->toMap();
    // A marker from the imported file would claim secrets that this keyring may not hold.
    map.remove(S::markerKey());
    if (map.value(ConfigsKey).isString())
        map.insert(ConfigsKey, S::withLocalApiKeys(map.value(ConfigsKey).toString(), localConfigs));
    return map;
}

bool SecretKeeper::hasSecrets() const
{
    // Counts only values known in memory; a listed name that could not be read does not make this
    // true by itself.
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
        if (it.value() && !it.value()->isEmpty())
            return true;
    for (const QString &key : carrierKeys()) {
        const QMap<QString, QString> plain
            = S::secretsIn(key, m_store->getString(key).value_or(QString()));
        for (const QString &secret : plain)
            if (!secret.isEmpty())
                return true;
    }
    return !m_store->getString(S::legacyApiKey()).value_or(QString()).isEmpty();
}

QCoro::Task<bool> SecretKeeper::clearAll()
{
    QCoro::Task<> loading = whenLoaded();
    co_await std::move(loading);
    // The names are copied because m_kept is emptied before the first removal is awaited.
    const QStringList names = m_kept.keys();
    m_kept.clear();
    for (const QString &name : names) {
        if (m_keysInFile)
            break;
        QCoro::Task<Result<>> removing = m_vault->remove(name);
        const Result<> removed = co_await std::move(removing);
        if (!removed)
            useFile(removed.error().text);
    }
    // Runs even when a vault failure ended the loop above, and the returned value tells only
    // whether the store was cleared.
    QCoro::Task<bool> clearing = m_store->clear();
    const bool cleared = co_await std::move(clearing);
    co_return cleared;
}

bool SecretKeeper::busy() const
{
    for (const Run &run : m_runs)
        if (run.running)
            return true;
    return false;
}

void SecretKeeper::waitForIdle(int maxMs)
{
    // Saves asked for before a load that never started cannot end.
    if (!busy() || !m_loadStarted)
        return;
    // The nested loop keeps events running so the awaited saves can go on. It ends after maxMs at
    // the latest, or at the first finished pass that leaves no key busy; one key's pass may end
    // while another's still runs. With the loop as context, the connection goes away together with
    // the loop it refers to.
    QEventLoop loop;
    QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
    connect(this, &SecretKeeper::passEnded, &loop, [this, &loop] {
        if (!busy())
            loop.quit();
    });
    loop.exec();
}

#include "secretkeeper.moc"
