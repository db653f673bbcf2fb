#include "ai/providersettings.h"

#include "ai/aiproviders.h"
#include "ai/chatcompletionsclient.h"
#include "base/async.h"
#include "base/interaction.h"
#include "storage/appsettings.h"

#include <QPointer>
#include <QVariantMap>

namespace {
/// Stores of provider settings run on their own; a failure is logged under this name.
const QString SaveName = QStringLiteral("保存模型供应商设置");
} // namespace

ProviderSettings::ProviderSettings(
    AiProviders &providers, ChatCompletionsClient &client, Interaction &ui, QObject *parent)
    : QObject(parent)
    , m_providers(providers)
    , m_client(client)
    , m_ui(ui)
{
    connect(&m_providers, &AiProviders::changed, this, &ProviderSettings::changed);
}

void ProviderSettings::prepare()
{
    // A new visit starts without fetched lists (a fetch still running keeps its mark).
    ++m_visit;
    m_models.clear();
    for (const AiProviderPreset &preset : m_providers.presets()) {
        if (!m_providers.providerConfig(preset.id).isEmpty())
            continue;
        AiProviderUpdate update;
        update.enabled = preset.id == QLatin1String("deepseek");
        Async::start(m_providers.updateProviderConfig(preset.id, update), SaveName);
    }
    Q_EMIT changed();
}

void ProviderSettings::leave()
{
    ++m_visit;
}

QStringList ProviderSettings::enabledIds() const
{
    const QStringList ids = m_providers.storedEnabledIds();
    return ids.isEmpty() ? QStringList { QStringLiteral("deepseek") } : ids;
}

bool ProviderSettings::setEnabled(const QString &id, bool enabled)
{
    const QString name = m_providers.displayName(id);
    if (!enabled && enabledIds().size() < 2) {
        m_ui.toast(QStringLiteral("至少需要启用一家供应商"));
        Q_EMIT changed(); // the switch goes back
        return false;
    }
    AiProviderUpdate update;
    update.enabled = enabled;
    Async::start(m_providers.updateProviderConfig(id, update), SaveName);
    m_ui.toast((enabled ? QStringLiteral("已启用 ") : QStringLiteral("已停用 ")) + name);
    return true;
}

void ProviderSettings::setApiKey(const QString &id, const QString &text)
{
    AiProviderUpdate update;
    update.apiKey = text.trimmed();
    Async::start(m_providers.updateProviderConfig(id, update), SaveName);
}

void ProviderSettings::setCustomUrl(const QString &id, const QString &text)
{
    AiProviderUpdate update;
    update.customUrl = text.trimmed();
    Async::start(m_providers.updateProviderConfig(id, update), SaveName);
}

void ProviderSettings::setStreaming(const QString &id, bool on)
{
    AiProviderUpdate update;
    update.stream = on;
    Async::start(m_providers.updateProviderConfig(id, update), SaveName);
}

QCoro::Task<> ProviderSettings::fetchModels(QString id)
{
    if (m_fetching.contains(id))
        co_return;
    m_fetching.insert(id);
    Q_EMIT changed();
    QPointer<ProviderSettings> self(this);
    QCoro::Task<> secrets = m_providers.settings().secretsReady();
    co_await std::move(secrets);
    if (!self)
        co_return;
    const QString name = m_providers.displayName(id);
    const QString base = m_providers.providerBaseAddress(id, m_providers.storedCustomUrl(id));
    const QString apiKey = m_providers.storedApiKey(id);
    const quint64 visit = m_visit;
    QCoro::Task<std::optional<QStringList>> fetching = m_client.fetchModelList(apiKey, base);
    const std::optional<QStringList> models = co_await std::move(fetching);
    if (!self)
        co_return;
    m_fetching.remove(id);
    if (visit != m_visit) {
        // The page was closed (or opened anew) meanwhile: its list is no longer asked for.
        Q_EMIT changed();
        co_return;
    }
    if (models && !models->isEmpty()) {
        m_models.insert(id, *models);
        m_ui.toast(name + QStringLiteral(" 模型列表已更新（") + QString::number(models->size())
            + QStringLiteral(" 个）"));
    } else {
        m_models.insert(id, {});
        m_ui.toast(name + QStringLiteral("：获取模型列表失败，请检查 API Key 与地址"));
    }
    Q_EMIT changed();
}

void ProviderSettings::requestModels(const QString &id)
{
    Async::start(fetchModels(id), QStringLiteral("获取模型列表"));
}

void ProviderSettings::chooseModel(const QString &id, const QString &model)
{
    AiProviderUpdate update;
    update.model = model;
    Async::start(m_providers.updateProviderConfig(id, update), SaveName);
    m_ui.toast(m_providers.displayName(id) + QStringLiteral(" 默认模型已设为 ") + model);
}

QString ProviderSettings::defaultModelText(const QString &id) const
{
    const QString stored = m_providers.storedModel(id);
    if (!stored.isEmpty())
        return stored;
    const QString preset = m_providers.providerPreset(id).defaultModel;
    return preset.isEmpty() ? QStringLiteral("未设置") : preset;
}

QString ProviderSettings::subtitle(const QString &id) const
{
    if (m_providers.providerPreset(id).defaultBaseUrl.isEmpty())
        return {};
    const QString address = m_providers.providerBaseAddress(id, m_providers.storedCustomUrl(id));
    return m_providers.isProviderEnabled(id) ? QStringLiteral("已启用 · ") + address : address;
}

QString ProviderSettings::entrySubtitle()
{
    return QStringLiteral("已启用 ") + QString::number(m_providers.enabledProviderIds().size())
        + QStringLiteral(" 家供应商");
}

QString ProviderSettings::enabledSummary() const
{
    const QStringList ids = enabledIds();
    QStringList names;
    for (const QString &id : ids)
        names.append(m_providers.displayName(id));
    return QStringLiteral("已启用（") + QString::number(ids.size()) + QStringLiteral(" 家）：")
        + names.join(QStringLiteral("、"));
}

QStringList ProviderSettings::providerIds() const
{
    QStringList ids;
    for (const AiProviderPreset &preset : m_providers.presets())
        ids.append(preset.id);
    return ids;
}

QVariantList ProviderSettings::rows() const
{
    QVariantList rows;
    for (const AiProviderPreset &preset : m_providers.presets()) {
        const QString stored = m_providers.storedModel(preset.id);
        QVariantMap row;
        row.insert(QStringLiteral("id"), preset.id);
        row.insert(QStringLiteral("name"), preset.displayName);
        row.insert(QStringLiteral("enabled"), m_providers.isProviderEnabled(preset.id));
        row.insert(QStringLiteral("subtitle"), subtitle(preset.id));
        row.insert(QStringLiteral("apiKey"), m_providers.storedApiKey(preset.id));
        row.insert(QStringLiteral("customUrl"), m_providers.storedCustomUrl(preset.id));
        row.insert(QStringLiteral("defaultModelText"), defaultModelText(preset.id));
        row.insert(QStringLiteral("fetching"), m_fetching.contains(preset.id));
        row.insert(QStringLiteral("models"), m_models.value(preset.id));
        row.insert(QStringLiteral("checkedModel"), stored.isEmpty() ? preset.defaultModel : stored);
        row.insert(QStringLiteral("stream"), m_providers.isStreaming(preset.id));
        rows.append(row);
    }
    return rows;
}
