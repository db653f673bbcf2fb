#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

class AiProviders;
class ChatCompletionsClient;
class Interaction;

/// The rules of the "模型供应商" settings page: the entries a first visit creates, switching
/// providers on and off, the API key and custom address fields, each provider's model list
/// and the default model. The page only lays these out. The fetched lists belong to one
/// visit of the page: `prepare` (run when the page opens) forgets them.
class ProviderSettings : public QObject
{
    Q_OBJECT
    /// One map per preset in table order: id, name, enabled, subtitle ("" for none), apiKey,
    /// customUrl, defaultModelText, fetching, models (the fetched list), checkedModel,
    /// stream (the "流式输出" switch).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /// "已启用（N 家）：" and the enabled providers' names joined by "、".
    Q_PROPERTY(QString enabledSummary READ enabledSummary NOTIFY changed)
    /// The preset ids in table order (the page's tiles; they never change).
    Q_PROPERTY(QStringList providerIds READ providerIds CONSTANT)

public:
    ProviderSettings(AiProviders &providers, ChatCompletionsClient &client, Interaction &ui,
        QObject *parent = nullptr);

    /// Opening the page: the fetched lists are forgotten, and every preset whose entry is
    /// missing or empty gets `enabled` (true for deepseek only).
    Q_INVOKABLE void prepare();
    /// Closing the page: a model list still on its way is dropped when it arrives.
    Q_INVOKABLE void leave();

    /// The switch of a tile. Switching off needs another enabled provider; otherwise nothing
    /// changes and the toast says so. Returns whether the change was made.
    Q_INVOKABLE bool setEnabled(const QString &id, bool enabled);
    /// Every edit of the key field (stored trimmed).
    Q_INVOKABLE void setApiKey(const QString &id, const QString &text);
    /// Every edit of the custom address field (stored trimmed).
    Q_INVOKABLE void setCustomUrl(const QString &id, const QString &text);
    /// The "流式输出" switch of a tile; conversations take it when they open or pick the
    /// provider, like every setting of this page.
    Q_INVOKABLE void setStreaming(const QString &id, bool on);
    /// "获取模型列表"; nothing while that provider's list is being fetched.
    QCoro::Task<> fetchModels(QString id);
    Q_INVOKABLE void requestModels(const QString &id);
    /// Tapping a model row stores it as the provider's default model.
    Q_INVOKABLE void chooseModel(const QString &id, const QString &model);

    /// "默认模型：" is followed by this: the stored model, the preset's, or "未设置".
    QString defaultModelText(const QString &id) const;
    /// The tile's subtitle; "" for presets without a default base address.
    QString subtitle(const QString &id) const;
    /// The settings entry's subtitle: "已启用 N 家供应商".
    QString entrySubtitle();

    QVariantList rows() const;
    QStringList providerIds() const;
    QString enabledSummary() const;
    bool isFetching(const QString &id) const { return m_fetching.contains(id); }
    QStringList fetchedModels(const QString &id) const { return m_models.value(id); }

Q_SIGNALS:
    void changed();

private:
    QStringList enabledIds() const;

    AiProviders &m_providers;
    ChatCompletionsClient &m_client;
    Interaction &m_ui;
    QHash<QString, QStringList> m_models;
    QSet<QString> m_fetching;
    quint64 m_visit = 0; ///< changes when the page opens or closes
};
