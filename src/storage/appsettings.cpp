#include "storage/appsettings.h"

#include "base/async.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/settingssecrets.h"

#include <type_traits>

#include <QCborMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>

#include <QCoroSignal>

namespace {

using Kind = SettingsStore::Kind;

struct KeyDef {
    const char *key;
    Kind kind;
    QVariant fallback; // invalid: no default
    bool colour = false;
};

template <typename T> constexpr Kind kindFor()
{
    if constexpr (std::is_same_v<T, bool>)
        return Kind::Bool;
    else if constexpr (std::is_same_v<T, qint64>)
        return Kind::Int;
    else if constexpr (std::is_same_v<T, double>)
        return Kind::Double;
    else if constexpr (std::is_same_v<T, QString>)
        return Kind::String;
    else
        return Kind::StringList; // colours are stored as three decimal texts
}

/// A row of the key table: the kind follows from the key's type.
template <typename T> KeyDef entry(SettingKey<T> key, QVariant fallback)
{
    return { key.name, kindFor<T>(), std::move(fallback), std::is_same_v<T, QColor> };
}

QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

const QList<KeyDef> &keyTable()
{
    static const QList<KeyDef> table {
        entry(Setting::ApplyNameReverse, false),
        entry(Setting::ApplyStudentFamilyName, false),
        entry(Setting::StudentNameLanguage, QStringLiteral("cn")),
        entry(Setting::ApplyLandscape, true),
        entry(Setting::CustomFont, QString()),
        entry(Setting::ThemeIndex, qint64(0)),
        entry(Setting::DarkModeOption, qint64(0)),
        entry(Setting::UseM3Expressive, false),
        entry(Setting::DenpendTheme, true),
        entry(Setting::CustomAppThemeColor, rgb(255, 255, 255)),
        entry(Setting::ChatBackGroundColor, rgb(255, 255, 255)),
        entry(Setting::AppFontSize, 0.0),
        entry(Setting::AppDesktopSize, 1.0),
        entry(Setting::CustomWindowWidth, 1228.0),
        entry(Setting::CustomWindowHeight, 648.0),
        entry(Setting::BoxRadius, 6.0),
        entry(Setting::EmojiSize, 130.0),
        entry(Setting::NormalBoxColor, rgb(76, 91, 112)),
        entry(Setting::SenseiBoxColor, rgb(74, 138, 203)),
        entry(Setting::FontColor, rgb(255, 255, 255)),
        entry(Setting::SenseiFontColor, rgb(255, 255, 255)),
        entry(Setting::AutoSaveMessage, false),
        entry(Setting::NewMessageNotice, true),
        entry(Setting::CustomGreetStudent, QVariant()),
        entry(Setting::CustomGreetContent, QVariant()),
        entry(Setting::AiProviderConfigs, QVariant()),
        entry(Setting::AiProviderKey, QStringLiteral("deepseek")),
        entry(Setting::AiProviderApiKey, QString()),
        entry(Setting::AiProviderModel, QString()),
        entry(Setting::AiProviderCustomUrl, QString()),
        entry(Setting::AccountToken, QString()),
        entry(Setting::AccountUsername, QString()),
        entry(Setting::AccountEmail, QString()),
        entry(Setting::AutoBackup, false),
        entry(Setting::LastAutoBackup, qint64(0)),
        entry(Setting::CelebrationCode, QStringLiteral("7306")),
        entry(Setting::DeviceId, QVariant()),
        entry(Setting::DeviceName, QVariant()),
    };
    return table;
}

const KeyDef *findKey(const QString &key)
{
    for (const KeyDef &def : keyTable())
        if (key == QLatin1String(def.key))
            return &def;
    return nullptr;
}

bool isDecimal(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

AppSettings::AppSettings(SettingsStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_secrets(store, nullptr)
{
    for (const KeyDef &def : keyTable())
        if (def.fallback.isValid())
            m_values.insert(QLatin1String(def.key), def.fallback);
    m_secrets.setValueSource([this](const QString &key) -> std::optional<QString> {
        const QVariant v = m_values.value(key);
        if (!v.isValid())
            return std::nullopt;
        return v.toString();
    });
    connect(&m_secrets, &SecretKeeper::keysInFileChanged, this, &AppSettings::changed);
}

QVariant AppSettings::defaultValue(const QString &key)
{
    const KeyDef *def = findKey(key);
    return def ? def->fallback : QVariant();
}

std::optional<SettingsStore::Kind> AppSettings::kindOf(const QString &key)
{
    const KeyDef *def = findKey(key);
    if (!def)
        return std::nullopt;
    return def->kind;
}

bool AppSettings::isColourKey(const QString &key)
{
    const KeyDef *def = findKey(key);
    return def && def->colour;
}

QColor AppSettings::readColour(const std::optional<QStringList> &stored, const QColor &fallback)
{
    if (!stored || stored->size() < 3)
        return fallback;
    int c[3];
    for (int i = 0; i < 3; ++i) {
        const QString &part = stored->at(i);
        if (!isDecimal(part))
            return fallback;
        int mod = 0; // the component modulo 256, digit by digit (any length)
        for (QChar ch : part)
            mod = (mod * 10 + (ch.unicode() - u'0')) % 256;
        c[i] = mod;
    }
    return QColor(c[0], c[1], c[2]);
}

QStringList AppSettings::colourToStrings(const QColor &colour)
{
    return { QString::number(colour.red()), QString::number(colour.green()),
        QString::number(colour.blue()) };
}

QVariant AppSettings::readStored(const QString &key) const
{
    const KeyDef *def = findKey(key);
    if (!def)
        return {};
    if (def->colour)
        return readColour(m_store->getStringList(key), def->fallback.value<QColor>());
    switch (def->kind) {
    case Kind::String:
        if (auto v = m_store->getString(key))
            return *v;
        break;
    case Kind::Int:
        if (auto v = m_store->getInt(key))
            return *v;
        break;
    case Kind::Double:
        if (auto v = m_store->getDouble(key))
            return *v;
        break;
    case Kind::Bool:
        if (auto v = m_store->getBool(key))
            return *v;
        break;
    case Kind::StringList:
        if (auto v = m_store->getStringList(key))
            return *v;
        break;
    }
    return def->fallback;
}

QCoro::Task<> AppSettings::loadAtStart()
{
    QCoro::Task<> values = loadValues();
    co_await std::move(values);
    QCoro::Task<> secrets = loadSecrets();
    co_await std::move(secrets);
}

QCoro::Task<> AppSettings::loadValues()
{
    const auto take = [this](std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            const QString k = QLatin1String(key);
            const QVariant v = readStored(k);
            if (v.isValid())
                m_values.insert(k, v);
            else
                m_values.remove(k);
        }
    };

    take({ "applyNameReverse", "customFont", "studentNameLanguage", "applyStudentFamilyName",
        "applyLandscape", "themeIndex", "aiProviderKey", "aiProviderApiKey", "aiProviderModel",
        "aiProviderCustomUrl" });

    // Provider configuration, built from the older single-provider keys when missing.
    const QString configsKey = Setting::AiProviderConfigs.text();
    if (m_store->contains(configsKey)) {
        m_values.insert(configsKey, m_store->getString(configsKey).value_or(QStringLiteral("{}")));
    } else {
        const QString provider = stringOf(Setting::AiProviderKey);
        // Ordered map: the named provider first, then "deepseek", members in their order.
        const auto entry = [](const QString &apiKey, const QString &model, const QString &url) {
            QCborMap e;
            e.insert(QStringLiteral("apiKey"), apiKey);
            e.insert(QStringLiteral("model"), model);
            e.insert(QStringLiteral("customUrl"), url);
            e.insert(QStringLiteral("enabled"), true);
            return e;
        };
        QCborMap configs;
        configs.insert(provider,
            entry(stringOf(Setting::AiProviderApiKey), stringOf(Setting::AiProviderModel),
                stringOf(Setting::AiProviderCustomUrl)));
        if (provider != QLatin1String("deepseek"))
            configs.insert(QStringLiteral("deepseek"), entry({}, {}, {}));
        const QString text = QString::fromUtf8(Json::compact(QCborValue(configs)));
        m_values.insert(configsKey, text);
        Async::start(m_store->setString(configsKey, text), QStringLiteral("保存设置"));
    }

    take({ "accountToken", "accountUsername", "accountEmail", "autoBackup", "lastAutoBackup" });
    co_await fixDeviceIdentity();
    take({ "denpendTheme", "appDesktopSize", "appFontSize", "chatBackGroundColor",
        "customAppThemeColor", "autoSaveMessage", "customGreetStudent", "customGreetContent",
        "customWindowHeight", "customWindowWidth", "boxRadius", "emojiSize", "useM3Expressive",
        "darkModeOption", "normalBoxColor", "senseiBoxColor", "fontColor", "senseiFontColor",
        "newMessageNotice" });
    Q_EMIT changed();
}

void AppSettings::reloadValues()
{
    const QString configsKey = Setting::AiProviderConfigs.text();
    const QString configsBefore = aiProviderConfigs();
    for (const KeyDef &def : keyTable()) {
        const QString key = QLatin1String(def.key);
        if (key == SettingsSecrets::tokenName() || key == QLatin1String("deviceId")
            || key == QLatin1String("deviceName"))
            continue;
        if (key == configsKey) {
            // Built from the older keys at start when missing: then it stays as it is.
            if (const std::optional<QString> stored = m_store->getString(configsKey))
                m_values.insert(configsKey,
                    SettingsSecrets::filledWhereEmpty(configsKey, *stored,
                        SettingsSecrets::secretsIn(configsKey, configsBefore)));
            continue;
        }
        const QVariant v = readStored(key);
        if (v.isValid())
            m_values.insert(key, v);
        else
            m_values.remove(key);
    }
    Q_EMIT changed();
}

QCoro::Task<> AppSettings::loadSecrets()
{
    QCoro::Task<QMap<QString, QString>> reading = m_secrets.loadAtStart();
    const QMap<QString, QString> kept = co_await std::move(reading);
    fillSecrets(kept);
    m_secretsLoaded = true;
    Q_EMIT changed();
    Q_EMIT secretsLoadedChanged();
}

QCoro::Task<> AppSettings::secretsReady()
{
    if (!secretsLoaded()) {
        auto loaded = qCoro(this, &AppSettings::secretsLoadedChanged);
        co_await std::move(loaded);
    }
}

void AppSettings::checkKeyring()
{
    Async::start(m_secrets.checkKeyring(), QStringLiteral("读取系统钥匙串"));
}

bool AppSettings::loggedIn() const
{
    if (!accountToken().isEmpty())
        return true;
    return !secretsLoaded() && !m_tokenSetEarly && m_secrets.isListed(SettingsSecrets::tokenName());
}

void AppSettings::fillSecrets(const QMap<QString, QString> &found)
{
    // A plain value in the file is newer than the keyring's (an older version wrote it).
    for (const QString &key : { SettingsSecrets::tokenName(), Setting::AiProviderConfigs.text() }) {
        if (key == SettingsSecrets::tokenName() && m_tokenSetEarly)
            continue;
        const QString value = m_values.value(key).toString();
        const QString full = SettingsSecrets::filledWhereEmpty(key, value, found);
        if (full != value)
            m_values.insert(key, full);
    }
}

QCoro::Task<> AppSettings::fixDeviceIdentity()
{
    QString id = m_store->getString(Setting::DeviceId.text()).value_or(QString());
    if (id.size() < 6) {
        id = newDeviceId();
        co_await m_store->setString(Setting::DeviceId.text(), id);
    }
    m_values.insert(Setting::DeviceId.text(), id);

    QString name = m_store->getString(Setting::DeviceName.text()).value_or(QString());
    if (name.isEmpty()) {
        name = QStringLiteral("Linux 电脑 · ") + id.left(4);
        co_await m_store->setString(Setting::DeviceName.text(), name);
    }
    m_values.insert(Setting::DeviceName.text(), name);
}

QString AppSettings::newDeviceId()
{
    static const char digits[] = "0123456789abcdef";
    QString id;
    for (int i = 0; i < 16; ++i)
        id.append(QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]));
    return id;
}

QString AppSettings::platformText()
{
    const QString version = QSysInfo::prettyProductName();
    if (version.isEmpty() || version == QLatin1String("unknown"))
        return QStringLiteral("linux");
    return QStringLiteral("linux · ") + version;
}

QString AppSettings::celebrationCode() const
{
    return m_store->getString(Setting::CelebrationCode.text()).value_or(QStringLiteral("7306"));
}

void AppSettings::setValue(const QString &key, const QVariant &value)
{
    if (!knows(key))
        return;
    if (!secretsLoaded() && key == SettingsSecrets::tokenName())
        m_tokenSetEarly = true;
    if (m_values.value(key) == value && m_values.contains(key) == value.isValid())
        return;
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
    Q_EMIT changed();
}

QCoro::Task<bool> AppSettings::store(const QString &key)
{
    if (!knows(key))
        co_return false;
    if (SettingsSecrets::carriesSecrets(key)) {
        QCoro::Task<bool> keeping = m_secrets.persist(key);
        const bool kept = co_await std::move(keeping);
        co_return kept;
    }
    const QVariant v = m_values.value(key);
    const auto kind = kindOf(key);
    if (!v.isValid())
        co_return co_await m_store->remove(key);
    if (isColourKey(key))
        co_return co_await m_store->setStringList(key, colourToStrings(v.value<QColor>()));
    switch (*kind) {
    case Kind::String:
        co_return co_await m_store->setString(key, v.toString());
    case Kind::Int:
        co_return co_await m_store->setInt(key, v.toLongLong());
    case Kind::Double:
        co_return co_await m_store->setDouble(key, v.toDouble());
    case Kind::Bool:
        co_return co_await m_store->setBool(key, v.toBool());
    case Kind::StringList:
        co_return co_await m_store->setStringList(key, v.toStringList());
    }
    co_return false;
}

QCoro::Task<bool> AppSettings::setAndStore(const QString &key, const QVariant &value)
{
    setValue(key, value);
    return store(key);
}

void AppSettings::save(const QString &key, const QVariant &value)
{
    Async::start(setAndStore(key, value), QStringLiteral("保存设置"));
}

bool AppSettings::knows(const QString &key)
{
    if (findKey(key))
        return true;
    Log::fault(QStringLiteral("没有这个设置项: ") + key);
    return false;
}
