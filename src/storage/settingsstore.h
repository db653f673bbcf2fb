#pragma once

#include "base/result.h"

#include <QCborMap>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoroTask>

#include <memory>
#include <optional>

class DataFolderHoldGate;

/// The typed key/value store behind every preference, the login and the device identity.
///
/// Each entry keeps one of five kinds apart: String, Int (64-bit), Double, Bool and
/// StringList. Reads come from memory. A write changes memory at once and completes with
/// whether the value reached the disk; writes made in one pass of the event loop are
/// persisted together. While a restore holds the file (`DataFolderHold`), persisting waits
/// for it to end.
///
/// On disk the store is one JSON file, `<XDG_DATA_HOME or HOME/.local/share>/
/// app.wrenlet.Wrenlet/settings.json`, created with mode 0600 (it holds the login token and
/// the API keys) and replaced atomically:
///
///     {"format": 1, "entries": {"themeIndex": {"kind": "Int", "value": 99}, ...}}
///
/// Kinds are spelled String, Int, Double, Bool and StringList. An administrator may
/// pre-seed the file in this form.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    enum class Kind { String, Int, Double, Bool, StringList };
    Q_ENUM(Kind)

    /// Which way Settings.json is applied: a restore stops at the first member that cannot
    /// be written, an import ignores such members.
    enum class ApplyMode { Restore, Import };

    /// `filePath` is the store's file; use defaultFilePath() outside tests.
    explicit SettingsStore(QString filePath, QObject *parent = nullptr);

    /// The per-user location named above, from XDG_DATA_HOME or HOME.
    static QString defaultFilePath();
    const QString &filePath() const { return m_filePath; }

    /// Reads the file. A missing file is an empty store. A file that cannot be read fails
    /// (with the file's error); the next call tries again. A file that is not a
    /// settings document moves aside as "settings.json.corrupt" (or the next free numbered
    /// name, so earlier copies stay) and the store starts empty, so a damaged file never
    /// keeps the application from starting. Only when no copy can be made does the load
    /// fail, and the damaged file stays where it is.
    Result<> load();
    bool isLoaded() const { return m_loaded; }
    /// The copy the last load made of a damaged file, "" when the file was sound.
    QString damagedCopy() const { return m_damagedCopy; }

    bool contains(const QString &key) const { return m_entries.contains(key); }
    QStringList keys() const { return m_entries.keys(); }
    std::optional<Kind> kindOf(const QString &key) const;

    // Typed reads: the value, or nothing when the key is missing or holds another kind.
    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Typed writes: memory changes at once; the task completes with true when persisted.
    QCoro::Task<bool> setString(const QString &key, const QString &value);
    QCoro::Task<bool> setInt(const QString &key, qint64 value);
    QCoro::Task<bool> setDouble(const QString &key, double value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> setStringList(const QString &key, const QStringList &value);

    QCoro::Task<bool> remove(const QString &key);
    /// Removes every entry; completes with true when persisted.
    QCoro::Task<bool> clear();

    /// Changes made to the entries on their way into Settings.json text.
    struct ExportEdits {
        QSet<QString> leaveOut; ///< keys not written
        QHash<QString, QString> strings; ///< String entries written with another value
    };
    /// The portable Settings.json text of every entry: a number without fraction is an
    /// Int, a Double is always written with a fraction.
    QByteArray exportSettingsJson(const ExportEdits &edits = {}) const;

    /// Writes each member with the setter of the kind its JSON value gives: string →
    /// String, number without fraction or exponent → Int, other numbers → Double, boolean
    /// → Bool, array of strings → StringList. null and objects are skipped. In Restore mode
    /// the first member that cannot be written stops the apply (earlier ones stay).
    /// Members are taken in document order; `rawJson` is the document's text (it is also
    /// what tells 6 from 6.0).
    Result<> applySettingsJson(const QByteArray &rawJson, ApplyMode mode);
    /// The same for a document already read (by `Json::parseOrdered`, which keeps 6 and 6.0
    /// apart), for callers that change members before applying them.
    Result<> applySettings(const QCborMap &members, ApplyMode mode);

    /// Persists pending writes at once (used at shutdown); false when they could not be
    /// written, or wait for a restore that holds the file.
    bool flushNow();

    /// Error text of the last failed persist, for diagnostics (never contains values).
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void flushed(quint64 generation, bool ok);

private:
    struct Entry {
        Kind kind;
        QVariant value;
    };

    QCoro::Task<bool> put(const QString &key, Entry entry);
    QCoro::Task<bool> persist();
    quint64 requestFlush();
    void flush();
    /// Flushes once the restore holding the file (`gate`) and any later one have ended.
    QCoro::Task<> flushAfterHold(std::shared_ptr<DataFolderHoldGate> gate);
    QByteArray serialize() const;

    QString m_filePath;
    QMap<QString, Entry> m_entries;
    bool m_loaded = false;
    bool m_flushScheduled = false;
    bool m_waitingForHold = false;
    quint64 m_requested = 0;
    quint64 m_completed = 0;
    bool m_lastOk = true;
    QString m_lastError;
    QString m_damagedCopy;
};
