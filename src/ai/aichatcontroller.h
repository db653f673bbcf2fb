#pragma once

#include "ai/aichatconfig.h"
#include "ai/aisession.h"
#include "ai/chatcompletionsclient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <map>
#include <memory>

class AiProviders;
class AppSettings;
class DataPaths;
class Interaction;
class SafeWriter;
class StudentCatalogue;

/// The AI chat screen's controller: the conversation's AI settings (provider, model, system
/// prompt, tool switches, workspace), sending text and pictures, the model-list refresh,
/// clearing, the configuration dialog's operations and the current student and skin. The
/// screen binds to its properties and calls its operations; toasts and pickers go through
/// `Interaction`.
///
/// `start` must run whenever a chat is opened: it reads the chat's settings file and resets
/// what the model remembers. Each conversation has its own `AiSession`: a turn still running
/// in a chat that was left keeps that chat's context, student, labels, workspace and
/// connection, and its answer lands in that chat's file; the screen shows the session of
/// the chat that is open.
class AiChatController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int toolCallCount READ toolCallCount NOTIFY busyChanged)
    /// "AI 回复中..." or "调用了 N 个工具   AI 回复中..." while busy, else "".
    Q_PROPERTY(QString statusText READ statusText NOTIFY busyChanged)
    Q_PROPERTY(QString provider READ provider NOTIFY configChanged)
    Q_PROPERTY(QString providerName READ providerName NOTIFY configChanged)
    Q_PROPERTY(QString model READ model NOTIFY configChanged)
    Q_PROPERTY(QString systemPrompt READ systemPrompt NOTIFY configChanged)
    Q_PROPERTY(bool toolsEnabled READ toolsEnabled NOTIFY configChanged)
    Q_PROPERTY(bool workspaceEnabled READ workspaceEnabled NOTIFY configChanged)
    Q_PROPERTY(QString workspacePath READ workspacePath NOTIFY configChanged)
    Q_PROPERTY(QStringList modelChoices READ modelChoices NOTIFY modelChoicesChanged)
    /// The dialog's model menu: the model choices, then the conversation's model when it is
    /// not among them.
    Q_PROPERTY(QStringList modelMenu READ modelMenu NOTIFY modelMenuChanged)
    Q_PROPERTY(bool loadingModels READ loadingModels NOTIFY loadingModelsChanged)
    Q_PROPERTY(qint64 currentStudentId READ currentStudentId NOTIFY studentChanged)
    Q_PROPERTY(qint64 currentSkinIndex READ currentSkinIndex NOTIFY studentChanged)
    /// The current student's display name for the current skin.
    Q_PROPERTY(QString title READ title NOTIFY studentChanged)

public:
    struct Services {
        AiProviders &providers;
        ChatCompletionsClient &client;
        AppSettings &settings;
        StudentCatalogue &catalogue;
        const DataPaths &paths;
        SafeWriter &writer;
        Interaction &ui;
    };

    AiChatController(
        Services services, AiConversationAccess &conversation, QObject *parent = nullptr);

    /// Starts the screen for the open conversation: the current student, the usual
    /// students, the settings file, the provider and model, and a fresh model context.
    QCoro::Task<> start();
    Q_INVOKABLE void open();

    /// Sends the composer's text (untrimmed); false when it was empty and nothing happened.
    Q_INVOKABLE bool sendText(const QString &text);
    /// Lets the user pick a picture and sends it; nothing while a turn runs.
    QCoro::Task<> sendPicture();
    Q_INVOKABLE void pickAndSendPicture();
    /// Empties the chat and what the model remembers; nothing is written.
    Q_INVOKABLE void clearConversation();
    /// Asks the provider for its models.
    QCoro::Task<> refreshModelChoices();
    Q_INVOKABLE void refreshModels();
    /// The save button: saves the conversation behind the busy overlay.
    QCoro::Task<> saveWithNotice();
    Q_INVOKABLE void save();

    /// The configuration dialog's starting copies: providers (enabled ids with display
    /// names), provider (the conversation's when enabled, else the first), model,
    /// systemPrompt, tools, workspace, workspacePath (configured or the default folder).
    /// Starts a model-list refresh.
    Q_INVOKABLE QVariantMap configDialogData();
    /// Picking another provider in the dialog applies it at once; the answer is the model
    /// the dialog's field shows now.
    Q_INVOKABLE QString chooseProvider(const QString &id);
    /// "确定": applies the dialog's values, resets the model's memory and writes the file.
    Q_INVOKABLE void saveConfig(const QString &provider, const QString &systemPrompt,
        const QString &model, bool tools, bool workspace, const QString &workspacePath);

    /// The usual students of the open chat as {id, skin} maps, for the student strip.
    Q_INVOKABLE QVariantList usualStudentChoices() const;
    /// Makes a student of the strip the current student and skin for this screen.
    Q_INVOKABLE void chooseStudent(qint64 id, qint64 skinIndex);

    /// Double tap on a message: copies its first content and shows "已复制" (nothing for a
    /// turn without contents).
    Q_INVOKABLE void copyFirstContent(const QStringList &contents);

    bool busy() const { return m_session->turn().busy(); }
    int toolCallCount() const { return m_session->turn().toolCallCount(); }
    QString statusText() const;
    const QString &provider() const { return m_provider; }
    QString providerName() const;
    const QString &model() const { return m_model; }
    const QString &systemPrompt() const { return m_systemPrompt; }
    bool toolsEnabled() const { return m_tools; }
    bool workspaceEnabled() const { return m_workspace; }
    const QString &workspacePath() const { return m_workspacePath; }
    const QStringList &modelChoices() const { return m_modelChoices; }
    QStringList modelMenu() const;
    bool loadingModels() const { return m_loadingModels; }
    qint64 currentStudentId() const { return m_session->diffTools().student().id; }
    qint64 currentSkinIndex() const { return m_skinIndex; }
    QString title() const;

    /// The conversation's base address and key (tests, diagnostics never show the key).
    const QString &baseUrl() const { return m_baseUrl; }
    /// The workspace folder the tools use.
    QString workspaceFolder() const;
    /// The open chat's session and its turn.
    AiSession &session() { return *m_session; }
    AiTurn &turn() { return m_session->turn(); }
    const AiTurn &turn() const { return m_session->turn(); }
    ImageTagStore &imageTags() { return m_session->imageTags(); }
    /// The sessions alive: the open chat's and those whose turn still runs or whose output
    /// is still to be written.
    int sessionCount() const { return int(m_sessions.size()); }

Q_SIGNALS:
    void busyChanged();
    void configChanged();
    void modelChoicesChanged();
    void modelMenuChanged();
    void loadingModelsChanged();
    void studentChanged();
    /// 50 ms after the screen starts: show the newest message without animation.
    void jumpToNewestRequested();
    /// 100 ms after a turn or a failed picture: animate to the newest message.
    void scrollToNewestRequested();
    /// A turn of any session was shown, in its chat (open or not); see `AiSession`.
    void turnShown(const QString &chatId, qint64 senderId, const QString &content, int messageType,
        qint64 skinIndex, bool inOpenChat);

private:
    void applyProvider(const QString &id);
    QString candidateModel(const QString &id) const;
    void updateConnection();
    void setLoadingModels(bool loading);
    QString configFile() const;

    /// The session of `chatId`: the running one when its turn still runs or holds output,
    /// else a new one. Other idle sessions are let go.
    AiSession *sessionFor(const QString &chatId);
    /// Lets go of a session that is neither open nor running nor holding output.
    void release(AiSession *session);
    /// A turn runs in it, something holds its busy flag, or it keeps output to write.
    static bool isInUse(const AiSession &session);

    /// Starts a turn of `session` unless one runs there; `held`: in place of the hold the
    /// caller has on its busy flag.
    QCoro::Task<> runTurn(QPointer<AiSession> session, bool held = false);

    Services m_services;
    AiConversationAccess &m_conversation;
    std::map<QString, std::unique_ptr<AiSession>> m_sessions;
    AiSession *m_session = nullptr; ///< the open chat's session, never null

    qint64 m_skinIndex = 0;
    QString m_provider = QStringLiteral("deepseek");
    QString m_baseUrl;
    QString m_apiKey;
    QString m_model;
    QString m_systemPrompt = AiChatConfig::DefaultSystemPrompt;
    bool m_tools = true;
    bool m_workspace = false;
    QString m_workspacePath;
    QStringList m_modelChoices;
    bool m_loadingModels = false;
    quint64 m_modelRequest = 0; ///< the newest model-list refresh
};
