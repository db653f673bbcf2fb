#include "storage/settingssecrets.h"

#include "base/json.h"

#include <QCborMap>
#include <QCborValue>

#include <functional>

namespace {

const QString TokenKey = QStringLiteral("accountToken");
const QString ConfigsKey = QStringLiteral("aiProviderConfigs");
const QString ApiKeyMember = QStringLiteral("apiKey");
const QString ApiKeyPrefix = QStringLiteral("apiKey/");

std::optional<QCborMap> configsMap(const QString &configs)
{
    const auto parsed = Json::parseOrdered(configs.toUtf8());
    if (!parsed || !parsed->isMap())
        return std::nullopt;
    return parsed->toMap();
}

/// Rewrites every provider entry of `configs` (member order kept); a value that is not a
/// JSON object comes back unchanged.
QString eachEntry(
    const QString &configs, const std::function<void(const QString &, QCborMap &)> &edit)
{
    const std::optional<QCborMap> all = configsMap(configs);
    if (!all)
        return configs;
    QCborMap out;
    for (auto it = all->begin(); it != all->end(); ++it) {
        QCborValue entry = it.value();
        if (entry.isMap()) {
            QCborMap map = entry.toMap();
            edit(it.key().toString(), map);
            entry = map;
        }
        out.insert(it.key(), entry);
    }
    return QString::fromUtf8(Json::compact(QCborValue(out)));
}

} // namespace

namespace SettingsSecrets {

QString markerKey()
{
    return QStringLiteral("secretsInKeyring");
}

QString tokenName()
{
    return QStringLiteral("accountToken");
}

QString apiKeyName(const QString &providerId)
{
    return ApiKeyPrefix + providerId;
}

QString legacyApiKey()
{
    return QStringLiteral("aiProviderApiKey");
}

bool carriesSecrets(const QString &key)
{
    return key == TokenKey || key == ConfigsKey;
}

bool belongsTo(const QString &name, const QString &key)
{
    if (key == TokenKey)
        return name == TokenKey;
    if (key == ConfigsKey)
        return name.startsWith(ApiKeyPrefix);
    return false;
}

QMap<QString, QString> secretsIn(const QString &key, const QString &value)
{
    QMap<QString, QString> secrets;
    if (key == TokenKey) {
        secrets.insert(TokenKey, value);
    } else if (key == ConfigsKey) {
        if (const std::optional<QCborMap> all = configsMap(value)) {
            for (auto it = all->begin(); it != all->end(); ++it) {
                const QCborValue apiKey = it.value().toMap().value(ApiKeyMember);
                if (apiKey.isString())
                    secrets.insert(apiKeyName(it.key().toString()), apiKey.toString());
            }
        }
    }
    return secrets;
}

QString blanked(const QString &key, const QString &value, const QSet<QString> &names)
{
    if (key == TokenKey)
        return names.contains(TokenKey) ? QString() : value;
    if (key != ConfigsKey)
        return value;
    return eachEntry(value, [&names](const QString &id, QCborMap &entry) {
        if (names.contains(apiKeyName(id)) && entry.contains(ApiKeyMember))
            entry.insert(ApiKeyMember, QString());
    });
}

QString filled(const QString &key, const QString &value, const QMap<QString, QString> &secrets)
{
    if (key == TokenKey)
        return secrets.value(TokenKey, value);
    if (key != ConfigsKey)
        return value;
    return eachEntry(value, [&secrets](const QString &id, QCborMap &entry) {
        const auto found = secrets.constFind(apiKeyName(id));
        if (found != secrets.constEnd())
            entry.insert(ApiKeyMember, *found);
    });
}

QString filledWhereEmpty(
    const QString &key, const QString &value, const QMap<QString, QString> &secrets)
{
    const QMap<QString, QString> plain = secretsIn(key, value);
    QMap<QString, QString> fill;
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        if (belongsTo(it.key(), key) && plain.value(it.key()).isEmpty())
            fill.insert(it.key(), it.value());
    return fill.isEmpty() ? value : filled(key, value, fill);
}

QString withoutApiKeys(const QString &configs)
{
    return eachEntry(configs, [](const QString &, QCborMap &entry) { entry.remove(ApiKeyMember); });
}

QString withLocalApiKeys(const QString &configs, const QString &local)
{
    const QMap<QString, QString> mine = secretsIn(ConfigsKey, local);
    return eachEntry(configs, [&mine](const QString &id, QCborMap &entry) {
        const auto found = mine.constFind(apiKeyName(id));
        if (!entry.contains(ApiKeyMember) && found != mine.constEnd())
            entry.insert(ApiKeyMember, *found);
    });
}

} // namespace SettingsSecrets
