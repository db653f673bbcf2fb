#include "ai/aiproviders.h"

#include "base/async.h"
#include "base/json.h"
#include "storage/appsettings.h"
#include "storage/serviceaddresses.h"

#include <QUrl>

#include <algorithm>

namespace {

/// Stores of provider settings run on their own; a failure is logged under this name.
const QString SaveName = QStringLiteral("保存模型供应商设置");

const QString DeepSeek = QStringLiteral("deepseek");
const QString Custom = QStringLiteral("custom");

} // namespace

AiProviders::AiProviders(AppSettings &settings, const ServiceAddresses &services, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(services)
{
    // The keys come from the keyring after the start: pages showing them refresh.
    connect(&settings, &AppSettings::secretsLoadedChanged, this, &AiProviders::changed);
}

QList<AiProviderPreset> AiProviders::presets() const
{
    return {
        { DeepSeek, QStringLiteral("DeepSeek"), m_services.deepseekBaseUrl,
            QStringLiteral("deepseek-chat") },
        { QStringLiteral("openai"), QStringLiteral("OpenAI"), m_services.openaiBaseUrl,
            QStringLiteral("gpt-4o-mini") },
        { QStringLiteral("moonshot"), QStringLiteral("Moonshot Kimi"), m_services.moonshotBaseUrl,
            QStringLiteral("moonshot-v1-8k") },
        { QStringLiteral("zhipu"), QStringLiteral("智谱 GLM"), m_services.zhipuBaseUrl,
            QStringLiteral("glm-4-flash") },
        { QStringLiteral("ollama"), QStringLiteral("Ollama（本地）"),
            QStringLiteral("http://localhost:11434/v1/"), QString() },
        { QStringLiteral("lmstudio"), QStringLiteral("LM Studio（本地）"),
            QStringLiteral("http://localhost:1234/v1/"), QString() },
        { Custom, QStringLiteral("自定义"), QString(), QString() },
    };
}

AiProviderPreset AiProviders::providerPreset(const QString &id) const
{
    const QList<AiProviderPreset> rows = presets();
    for (const AiProviderPreset &row : rows)
        if (row.id == id)
            return row;
    return rows.first();
}

QCborMap AiProviders::readAllProviderConfigs() const
{
    const QCborValue value
        = Json::parseOrdered(m_settings.aiProviderConfigs().toUtf8()).valueOr(QCborValue());
    return value.isMap() ? value.toMap() : QCborMap();
}

QCborMap AiProviders::providerConfig(const QString &id) const
{
    const QCborValue entry = readAllProviderConfigs().value(id);
    return entry.isMap() ? entry.toMap() : QCborMap();
}

QCoro::Task<bool> AiProviders::updateProviderConfig(const QString &id, AiProviderUpdate update)
{
    QCborMap all = readAllProviderConfigs();
    const QCborValue old = all.value(id);
    QCborMap entry = old.isMap() ? old.toMap() : QCborMap();
    if (update.apiKey)
        entry.insert(QStringLiteral("apiKey"), update.apiKey->trimmed());
    if (update.customUrl)
        entry.insert(QStringLiteral("customUrl"), update.customUrl->trimmed());
    if (update.model)
        entry.insert(QStringLiteral("model"), *update.model);
    if (update.enabled)
        entry.insert(QStringLiteral("enabled"), *update.enabled);
    if (update.stream)
        entry.insert(QStringLiteral("stream"), *update.stream);
    all.insert(id, entry);
    const QString text = QString::fromUtf8(Json::compact(QCborValue(all)));
    m_settings.set(Setting::AiProviderConfigs, text);
    Q_EMIT changed();
    co_return co_await m_settings.store(Setting::AiProviderConfigs);
}

QStringList AiProviders::enabledIdsIn(const QString &configsText)
{
    QStringList ids;
    const QCborValue value = Json::parseOrdered(configsText.toUtf8()).valueOr(QCborValue());
    const QCborMap all = value.isMap() ? value.toMap() : QCborMap();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QCborValue entry = it.value();
        if (entry.isMap() && entry.toMap().value(QStringLiteral("enabled")).isTrue())
            ids.append(it.key().toString());
    }
    return ids;
}

QStringList AiProviders::storedEnabledIds() const
{
    return enabledIdsIn(m_settings.aiProviderConfigs());
}

QStringList AiProviders::enabledProviderIds()
{
    QStringList ids = storedEnabledIds();
    if (ids.isEmpty()) {
        AiProviderUpdate repair;
        repair.enabled = true;
        // The in-memory text changes at once; its write is not waited for.
        Async::start(updateProviderConfig(DeepSeek, repair), SaveName);
        ids.append(DeepSeek);
    }
    return ids;
}

bool AiProviders::isProviderEnabled(const QString &id) const
{
    return providerConfig(id).value(QStringLiteral("enabled")).isTrue();
}

bool AiProviders::needsApiKey(const QString &id) const
{
    static const QStringList remote { QStringLiteral("deepseek"), QStringLiteral("openai"),
        QStringLiteral("moonshot"), QStringLiteral("zhipu") };
    return remote.contains(id);
}

bool AiProviders::isStreaming(const QString &id) const
{
    return providerConfig(id).value(QStringLiteral("stream")).isTrue();
}

QString AiProviders::providerBaseAddress(const QString &id, const QString &customUrl) const
{
    if (id == Custom)
        return customUrl;
    return providerPreset(id).defaultBaseUrl;
}

bool AiProviders::isLocalEndpoint(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString host = parsed.host(); // IPv6 literals come without their brackets
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

QString AiProviders::storedText(const QString &id, const QString &member) const
{
    const QCborValue v = providerConfig(id).value(member);
    return v.isString() ? v.toString() : QString();
}

QString AiProviders::storedApiKey(const QString &id) const
{
    return storedText(id, QStringLiteral("apiKey"));
}

QString AiProviders::storedCustomUrl(const QString &id) const
{
    return storedText(id, QStringLiteral("customUrl"));
}

QString AiProviders::storedModel(const QString &id) const
{
    return storedText(id, QStringLiteral("model"));
}
