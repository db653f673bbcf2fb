#include "storage/settingsstore.h"

#include "base/async.h"
#include "base/durablefile.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/datafolderhold.h"
#include "storage/storefiles.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include <cmath>

namespace {

const QString AppFolder = QStringLiteral("app.wrenlet.Wrenlet");

QString kindName(SettingsStore::Kind kind)
{
    switch (kind) {
    case SettingsStore::Kind::String:
        return QStringLiteral("String");
    case SettingsStore::Kind::Int:
        return QStringLiteral("Int");
    case SettingsStore::Kind::Double:
        return QStringLiteral("Double");
    case SettingsStore::Kind::Bool:
        return QStringLiteral("Bool");
    case SettingsStore::Kind::StringList:
        return QStringLiteral("StringList");
    }
    return {};
}

std::optional<SettingsStore::Kind> kindFromName(const QString &name)
{
    using K = SettingsStore::Kind;
    for (K k : { K::String, K::Int, K::Double, K::Bool, K::StringList })
        if (kindName(k) == name)
            return k;
    return std::nullopt;
}

/// JSON number text of a double that always reads back as a double.
QByteArray doubleText(double value)
{
    if (!std::isfinite(value))
        return "0.0";
    QByteArray text = QByteArray::number(value, 'g', 17);
    if (!text.contains('.') && !text.contains('e') && !text.contains('E'))
        text += ".0";
    return text;
}

QByteArray stringText(const QString &value)
{
    // A one-element array is the easiest way to get Qt's string escaping.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isStringArray(const QJsonArray &array)
{
    for (const auto &v : array)
        if (!v.isString())
            return false;
    return true;
}

QStringList toStringList(const QJsonArray &array)
{
    QStringList list;
    list.reserve(array.size());
    for (const auto &v : array)
        list.append(v.toString());
    return list;
}

} // namespace

SettingsStore::SettingsStore(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
}

QString SettingsStore::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    return QDir(base).filePath(AppFolder + QStringLiteral("/settings.json"));
}

Result<> SettingsStore::load()
{
    m_entries.clear();
    m_damagedCopy.clear();
    if (!QFile::exists(m_filePath)) {
        m_loaded = true;
        return {};
    }
    const Result<QByteArray> bytes = StoreFiles::readFile(m_filePath);
    if (!bytes)
        return bytes.error();
    const QJsonValue decoded = StoreFiles::decodeStoreText(*bytes).valueOr(QJsonValue());
    const QJsonObject entries = decoded.toObject().value(QStringLiteral("entries")).toObject();
    if (!decoded.isObject() || !decoded.toObject().value(QStringLiteral("entries")).isObject()) {
        // The damaged file moves aside under a name of its own, so an earlier copy is kept
        // and the next start finds no damaged file to warn about again.
        const Result<QString> aside = StoreFiles::keepCorruptCopy(m_filePath, *bytes);
        if (!aside)
            return Result<>::failure(aside.error().text);
        QFile::remove(m_filePath);
        m_damagedCopy = *aside;
        Log::line(QStringLiteral("设置文件无法解析，已备份为 %1 并使用默认设置")
                      .arg(QFileInfo(*aside).fileName()));
        m_loaded = true;
        return {};
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject e = it.value().toObject();
        const auto kind = kindFromName(e.value(QStringLiteral("kind")).toString());
        const QJsonValue v = e.value(QStringLiteral("value"));
        if (!kind) {
            Log::line(QStringLiteral("设置项类型未知，已忽略: ") + it.key());
            continue;
        }
        QVariant value;
        switch (*kind) {
        case Kind::String:
            if (v.isString())
                value = v.toString();
            break;
        case Kind::Int:
            if (v.isDouble())
                value = v.toInteger(qint64(v.toDouble()));
            break;
        case Kind::Double:
            if (v.isDouble())
                value = v.toDouble();
            break;
        case Kind::Bool:
            if (v.isBool())
                value = v.toBool();
            break;
        case Kind::StringList:
            if (v.isArray() && isStringArray(v.toArray()))
                value = toStringList(v.toArray());
            break;
        }
        if (!value.isValid()) {
            Log::line(QStringLiteral("设置项数值与类型不符，已忽略: ") + it.key());
            continue;
        }
        m_entries.insert(it.key(), { *kind, value });
    }
    m_loaded = true;
    return {};
}

std::optional<SettingsStore::Kind> SettingsStore::kindOf(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return it->kind;
}

#define WRENLET_GETTER(Name, Type, KindValue, Convert)                                             \
    std::optional<Type> SettingsStore::Name(const QString &key) const                              \
    {                                                                                              \
        const auto it = m_entries.constFind(key);                                                  \
        if (it == m_entries.constEnd() || it->kind != (KindValue))                                 \
            return std::nullopt;                                                                   \
        return it->value.Convert();                                                                \
    }

WRENLET_GETTER(getString, QString, Kind::String, toString)
WRENLET_GETTER(getInt, qint64, Kind::Int, toLongLong)
WRENLET_GETTER(getDouble, double, Kind::Double, toDouble)
WRENLET_GETTER(getBool, bool, Kind::Bool, toBool)
WRENLET_GETTER(getStringList, QStringList, Kind::StringList, toStringList)
#undef WRENLET_GETTER

QCoro::Task<bool> SettingsStore::setString(const QString &key, const QString &value)
{
    return put(key, { Kind::String, value });
}

QCoro::Task<bool> SettingsStore::setInt(const QString &key, qint64 value)
{
    return put(key, { Kind::Int, value });
}

QCoro::Task<bool> SettingsStore::setDouble(const QString &key, double value)
{
    return put(key, { Kind::Double, value });
}

QCoro::Task<bool> SettingsStore::setBool(const QString &key, bool value)
{
    return put(key, { Kind::Bool, value });
}

QCoro::Task<bool> SettingsStore::setStringList(const QString &key, const QStringList &value)
{
    return put(key, { Kind::StringList, value });
}

QCoro::Task<bool> SettingsStore::put(const QString &key, Entry entry)
{
    m_entries.insert(key, entry);
    return persist();
}

QCoro::Task<bool> SettingsStore::remove(const QString &key)
{
    m_entries.remove(key);
    return persist();
}

QCoro::Task<bool> SettingsStore::clear()
{
    m_entries.clear();
    return persist();
}

QCoro::Task<bool> SettingsStore::persist()
{
    const quint64 mine = requestFlush();
    while (m_completed < mine) {
        const auto result = co_await qCoro(this, &SettingsStore::flushed);
        if (std::get<0>(result) >= mine)
            co_return std::get<1>(result);
    }
    co_return m_lastOk;
}

quint64 SettingsStore::requestFlush()
{
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        QTimer::singleShot(0, this, &SettingsStore::flush);
    }
    return ++m_requested;
}

void SettingsStore::flush()
{
    if (!m_flushScheduled)
        return;
    // A restore holding the file writes it itself; what changed meanwhile is written after.
    const DataFolderHold::Writing pass(m_filePath);
    if (!pass) {
        if (!m_waitingForHold) {
            m_waitingForHold = true;
            Async::start(flushAfterHold(pass.refusedBy()), QStringLiteral("保存设置"));
        }
        return;
    }
    m_flushScheduled = false;
    const quint64 generation = m_requested;
    const QString error
        = DurableFile::replace(m_filePath, m_filePath + QStringLiteral(".tmp"), serialize(), 0600);
    m_lastOk = error.isEmpty();
    if (!m_lastOk) {
        m_lastError = error;
        Log::line(QStringLiteral("设置保存失败: ") + error);
    }
    m_completed = generation;
    Q_EMIT flushed(generation, m_lastOk);
}

QCoro::Task<> SettingsStore::flushAfterHold(std::shared_ptr<DataFolderHoldGate> gate)
{
    const QPointer<SettingsStore> self(this);
    while (gate) {
        if (!gate->hasEnded()) {
            auto ended = qCoro(gate.get(), &DataFolderHoldGate::ended);
            co_await std::move(ended);
        }
        if (!self)
            co_return;
        gate = DataFolderHold::gateFor(m_filePath);
    }
    m_waitingForHold = false;
    flush();
}

bool SettingsStore::flushNow()
{
    if (!m_flushScheduled)
        return m_lastOk;
    flush();
    // Still scheduled: a restore holds the file, and nothing was written.
    return !m_flushScheduled && m_lastOk;
}

QByteArray SettingsStore::serialize() const
{
    QJsonObject entries;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        QJsonValue value;
        switch (it->kind) {
        case Kind::StringList:
            value = QJsonArray::fromStringList(it->value.toStringList());
            break;
        case Kind::Int:
            value = QJsonValue(it->value.toLongLong());
            break;
        default:
            value = QJsonValue::fromVariant(it->value);
        }
        entries.insert(it.key(),
            QJsonObject { { QStringLiteral("kind"), kindName(it->kind) },
                { QStringLiteral("value"), value } });
    }
    return QJsonDocument(
        QJsonObject { { QStringLiteral("format"), 1 }, { QStringLiteral("entries"), entries } })
        .toJson(QJsonDocument::Indented);
}

QByteArray SettingsStore::exportSettingsJson(const ExportEdits &edits) const
{
    QByteArray out = "{";
    bool first = true;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (edits.leaveOut.contains(it.key()))
            continue;
        if (!first)
            out += ',';
        first = false;
        out += stringText(it.key()) + ':';
        switch (it->kind) {
        case Kind::String:
            out += stringText(edits.strings.value(it.key(), it->value.toString()));
            break;
        case Kind::Int:
            out += QByteArray::number(it->value.toLongLong());
            break;
        case Kind::Double:
            out += doubleText(it->value.toDouble());
            break;
        case Kind::Bool:
            out += it->value.toBool() ? "true" : "false";
            break;
        case Kind::StringList:
            out += QJsonDocument(QJsonArray::fromStringList(it->value.toStringList()))
                       .toJson(QJsonDocument::Compact);
            break;
        }
    }
    out += '}';
    return out;
}

Result<> SettingsStore::applySettingsJson(const QByteArray &rawJson, ApplyMode mode)
{
    const Result<QCborValue> document = Json::parseOrdered(rawJson);
    if (!document)
        return document.error();
    if (!document->isMap())
        return Result<>::failure(QStringLiteral("Settings.json 不是 JSON 对象"));
    return applySettings(document->toMap(), mode);
}

Result<> SettingsStore::applySettings(const QCborMap &object, ApplyMode mode)
{
    Result<> result;
    // Members are written in the document's order; a restore stops at the first member
    // that cannot be written and keeps the ones before it.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key().toString();
        const QCborValue v = it.value();
        if (v.isString()) {
            m_entries.insert(key, { Kind::String, v.toString() });
        } else if (v.isBool()) {
            m_entries.insert(key, { Kind::Bool, v.toBool() });
        } else if (v.isInteger()) {
            m_entries.insert(key, { Kind::Int, v.toInteger() });
        } else if (v.isDouble()) {
            m_entries.insert(key, { Kind::Double, v.toDouble() });
        } else if (v.isArray()) {
            QStringList list;
            bool strings = true;
            for (const auto &element : v.toArray()) {
                strings = strings && element.isString();
                list.append(element.toString());
            }
            if (strings) {
                m_entries.insert(key, { Kind::StringList, list });
            } else if (mode == ApplyMode::Restore) {
                result = Result<>::failure(QStringLiteral("%1: 列表中含有非文本元素").arg(key));
                break;
            }
        }
        // null and objects are skipped
    }
    requestFlush();
    return result;
}
