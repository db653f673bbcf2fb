#pragma once

#include <QCborMap>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

#include <optional>

class AppSettings;
struct ServiceAddresses;

/// One built-in language-model service: its id (the key used everywhere else), the name
/// the user sees, the default base address (always ending in "/", empty for `custom`) and
/// the default model (empty where the service has none).
struct AiProviderPreset {
    QString id;
    QString displayName;
    QString defaultBaseUrl;
    QString defaultModel;

    bool operator==(const AiProviderPreset &) const = default;
};

/// The members of one provider's settings a caller wants to change; members left empty
/// keep their stored values.
struct AiProviderUpdate {
    std::optional<QString> apiKey;
    std::optional<QString> customUrl;
    std::optional<QString> model;
    std::optional<bool> enabled;
    /// "流式输出": answers are asked for as a stream. Stored only once the user sets it.
    std::optional<bool> stream;
};

/// The user's settings per language-model service (`AiProviderConfig` objects), kept as one
/// compact JSON text in the setting "aiProviderConfigs" and decoded anew at every read.
///
/// The stored object keeps its member order (the order the user enabled providers in is
/// the order conversations offer them), so it is read with the ordered parser and written
/// back with the ordered writer. The API key inside is the user's secret: it is stored
/// trimmed and never logged.
class AiProviders : public QObject
{
    Q_OBJECT
public:
    /// `services` supplies the four remote default base addresses; both must outlive this.
    AiProviders(AppSettings &settings, const ServiceAddresses &services, QObject *parent = nullptr);
    /// The settings the configurations live in (the API keys are read from the keyring after
    /// the start: await `AppSettings::secretsReady` before sending one).
    AppSettings &settings() const { return m_settings; }

    /// The seven presets in their fixed order: deepseek, openai, moonshot, zhipu, ollama,
    /// lmstudio, custom.
    QList<AiProviderPreset> presets() const;
    /// The row of `id`; the deepseek row for ids not in the table.
    AiProviderPreset providerPreset(const QString &id) const;

    /// The whole stored object; anything that is not a JSON object reads as empty.
    QCborMap readAllProviderConfigs() const;
    /// The entry of `id` when it is an object, else an empty map.
    QCborMap providerConfig(const QString &id) const;
    /// Sets the given members of the entry of `id` (creating the entry), re-encodes the
    /// whole object, replaces the in-memory text at once and stores it. `apiKey` and
    /// `customUrl` are stored trimmed. Completes with whether the store accepted it.
    QCoro::Task<bool> updateProviderConfig(const QString &id, AiProviderUpdate update);

    /// Ids whose entry has `enabled` equal to JSON true, in the stored object's order.
    /// When none qualifies the answer is "deepseek", and "deepseek" is stored as enabled so
    /// the stored state agrees.
    QStringList enabledProviderIds();
    /// The providers whose "enabled" is true in a stored configuration text, in its order,
    /// without repairing anything (may be empty).
    static QStringList enabledIdsIn(const QString &configsText);
    /// `enabledIdsIn` of the stored configuration.
    QStringList storedEnabledIds() const;
    bool isProviderEnabled(const QString &id) const;
    /// The provider's "流式输出" switch: only the JSON value true counts as on.
    bool isStreaming(const QString &id) const;
    /// Whether the provider's service answers only with an API key: the four remote
    /// services. The local ones and a custom address may well take requests without one.
    bool needsApiKey(const QString &id) const;
    /// For `custom` the given address; for every other id its preset's base address.
    QString providerBaseAddress(const QString &id, const QString &customUrl) const;
    /// True for addresses whose host is "localhost", "127.0.0.1" or "::1"; false for
    /// anything that does not parse as a URL.
    static bool isLocalEndpoint(const QString &url);

    // Text members of an entry ("" when absent or not text).
    QString storedApiKey(const QString &id) const;
    QString storedCustomUrl(const QString &id) const;
    QString storedModel(const QString &id) const;

    /// The display name of `id`'s preset.
    Q_INVOKABLE QString displayName(const QString &id) const
    {
        return providerPreset(id).displayName;
    }

Q_SIGNALS:
    /// The stored object changed.
    void changed();

private:
    QString storedText(const QString &id, const QString &member) const;

    AppSettings &m_settings;
    const ServiceAddresses &m_services;
};
