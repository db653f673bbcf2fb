#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

/// Where the secrets sit inside the settings, by name.
///
/// Two settings carry secrets: `accountToken` (the secret named "accountToken") and
/// `aiProviderConfigs`, whose entries each carry an `apiKey` (the secret named
/// "apiKey/<provider id>"). A secret kept in the desktop keyring is written to the settings
/// file as "" (which every version reads as "no key"), and its name is listed under the
/// store key `secretsInKeyring`.
namespace SettingsSecrets {

/// The store key listing the names of the secrets kept in the keyring.
QString markerKey();
QString tokenName();
QString apiKeyName(const QString &providerId);
/// The older single-provider key; read once to build the provider configurations.
QString legacyApiKey();

/// True for the settings that carry secrets.
bool carriesSecrets(const QString &key);
/// True when the secret `name` lives in the setting `key`.
bool belongsTo(const QString &name, const QString &key);

/// The secrets the value of `key` carries, name → secret, empty secrets included. A
/// provider configuration that is not a JSON object carries none.
QMap<QString, QString> secretsIn(const QString &key, const QString &value);
/// The value with the named secrets written as "" (everything else as it was).
QString blanked(const QString &key, const QString &value, const QSet<QString> &names);
/// The value with the given secrets put in.
QString filled(const QString &key, const QString &value, const QMap<QString, QString> &secrets);
/// The value with those of `secrets` that belong to `key` put in where the value holds ""
/// or nothing for them; the value itself when there is nothing to put in.
QString filledWhereEmpty(
    const QString &key, const QString &value, const QMap<QString, QString> &secrets);
/// The provider configuration without any `apiKey` member (for copies that leave the
/// device without their keys).
QString withoutApiKeys(const QString &configs);
/// `configs` where each entry that has no `apiKey` member takes the one `local` holds for
/// the same provider.
QString withLocalApiKeys(const QString &configs, const QString &local);

} // namespace SettingsSecrets
