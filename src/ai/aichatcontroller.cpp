#include "ai/aichatcontroller.h"

#include "ai/aichatconfig.h"
#include "ai/aiproviders.h"
#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "chat/chatmessage.h"
#include "chat/chattile.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/storefiles.h"
#include "students/studentcatalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QTimer>

#include <QCoroFuture>

namespace {
constexpr qint64 Teacher = 1;
} // namespace

AiChatController::AiChatController(
    Services services, AiConversationAccess &conversation, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_conversation(conversation)
{
    m_session = sessionFor(QString());
    m_session->turn().resetContext(m_systemPrompt);
    updateConnection();
    connect(
        this, &AiChatController::modelChoicesChanged, this, &AiChatController::modelMenuChanged);
    connect(this, &AiChatController::configChanged, this, &AiChatController::modelMenuChanged);
    // A chat opened before the keyring was read has no key yet: it takes it now.
    connect(&m_services.settings, &AppSettings::secretsLoadedChanged, this, [this] {
        if (m_provider.isEmpty())
            return;
        m_apiKey = m_services.providers.storedApiKey(m_provider);
        if (!m_session->turn().busy())
            updateConnection();
    });
}

AiSession *AiChatController::sessionFor(const QString &chatId)
{
    const auto found = m_sessions.find(chatId);
    if (found != m_sessions.end()) {
        AiSession *running = found->second.get();
        if (isInUse(*running))
            return running;
        m_sessions.erase(found);
    }
    auto created = std::make_unique<AiSession>(
        chatId, m_conversation, m_services.client, m_services.paths, m_services.catalogue);
    AiSession *session = created.get();
    connect(session, &AiSession::turnShown, this, &AiChatController::turnShown);
    AiTurn &turn = session->turn();
    // The screen follows the open chat's session only.
    const auto forOpenChat = [this, session] {
        if (session == m_session)
            Q_EMIT busyChanged();
    };
    connect(&turn, &AiTurn::busyChanged, this, forOpenChat);
    connect(&turn, &AiTurn::toolCallCountChanged, this, forOpenChat);
    connect(&turn, &AiTurn::scrollToNewestRequested, this, [this, session] {
        if (session == m_session)
            QTimer::singleShot(100, this, &AiChatController::scrollToNewestRequested);
    });
    // A session left behind goes once its turn has ended and its output is written.
    const auto releaseWhenDone = [this, session] {
        if (!session->turn().busy() && !session->turn().running())
            QTimer::singleShot(0, this, [this, chatId = session->chatId()] {
                const auto it = m_sessions.find(chatId);
                if (it != m_sessions.end())
                    release(it->second.get());
            });
    };
    connect(&turn, &AiTurn::busyChanged, this, releaseWhenDone);
    connect(&turn, &AiTurn::ended, this, releaseWhenDone);
    m_sessions[chatId] = std::move(created);
    return session;
}

bool AiChatController::isInUse(const AiSession &session)
{
    // A running turn resumes inside its session, so the session stays while one runs,
    // whatever the busy flag says.
    const AiTurn &turn = session.turn();
    return turn.busy() || turn.running() || session.hasKeptTurns();
}

void AiChatController::release(AiSession *session)
{
    if (session == m_session || isInUse(*session))
        return;
    m_sessions.erase(session->chatId());
}

QString AiChatController::configFile() const
{
    // The id comes from the chat list file; one that is not a plain file name names no
    // file, so nothing of this chat is read or written outside its folder.
    const QString id = m_conversation.chatId();
    return ChatTile::isPlainId(id) ? m_services.paths.aiChatConfigFile(id) : QString();
}

QString AiChatController::workspaceFolder() const
{
    const QString configured = m_workspacePath.trimmed();
    if (!configured.isEmpty())
        return configured;
    const QString id = m_conversation.chatId();
    return ChatTile::isPlainId(id) ? m_services.paths.defaultWorkspace(id) : QString();
}

void AiChatController::updateConnection()
{
    AiConnection connection;
    connection.baseUrl = m_baseUrl;
    connection.apiKey = m_apiKey;
    connection.model = m_model;
    connection.diffTools = m_tools;
    connection.workspace = m_workspace;
    m_session->turn().setConnection(connection);
    m_session->turn().setWorkspaceFolder(workspaceFolder());
}

void AiChatController::applyProvider(const QString &id)
{
    AiProviders &providers = m_services.providers;
    m_provider = id;
    m_baseUrl = providers.providerBaseAddress(id, providers.storedCustomUrl(id));
    m_apiKey = providers.storedApiKey(id);
}

QString AiChatController::candidateModel(const QString &id) const
{
    const QCborValue stored
        = m_services.providers.providerConfig(id).value(QStringLiteral("model"));
    if (stored.isString())
        return stored.toString();
    return m_services.providers.providerPreset(id).defaultModel;
}

QCoro::Task<> AiChatController::start()
{
    // The previous session may be replaced below (the same chat opened again), so only its
    // id is kept.
    const QString previousId = m_session->chatId();
    const QString chatId = m_conversation.chatId();
    m_session = sessionFor(chatId);
    if (previousId != chatId) {
        const auto it = m_sessions.find(previousId);
        if (it != m_sessions.end())
            release(it->second.get());
    }
    // A turn still running in this chat goes on as it was started: its context, student
    // and connection stay; output it kept while the chat was closed is shown now.
    const bool running = m_session->turn().busy();
    if (m_session->hasKeptTurns())
        Async::start(m_session->saveConversation(), QStringLiteral("保存AI回复"));
    if (running) {
        m_skinIndex = m_session->skinIndex();
    } else {
        m_session->diffTools().setStudent(
            m_services.catalogue.studentById(m_conversation.senderId()));
        m_skinIndex = 0;
        m_session->setSkinIndex(0);
    }
    m_conversation.setCurrentSkinIndex(m_skinIndex);
    Q_EMIT studentChanged();
    Q_EMIT busyChanged();

    // The conversation's own settings; what the file does not hold keeps its initial value.
    const AiChatConfigFile file = AiChatConfigFile::read(configFile());
    m_systemPrompt = file.systemPrompt.value_or(AiChatConfig::DefaultSystemPrompt);
    m_tools = file.tools.value_or(true);
    m_workspace = file.workspace.value_or(false);
    m_workspacePath = file.workspacePath.value_or(QString());
    if (!running) {
        m_session->imageTags().setFile(configFile());
        m_session->imageTags().replaceAll(file.imageTags.value_or(QCborMap()));
    }

    AiProviders &providers = m_services.providers;
    const QString preferred = m_services.settings.aiProviderKey();
    QString provider;
    if (file.provider && providers.isProviderEnabled(*file.provider))
        provider = *file.provider;
    else if (providers.isProviderEnabled(preferred))
        provider = preferred;
    else
        provider = providers.enabledProviderIds().value(0, QStringLiteral("deepseek"));
    applyProvider(provider);

    m_model = file.model ? *file.model : providers.storedModel(provider);
    if (m_model.isEmpty())
        m_model = providers.providerPreset(provider).defaultModel;
    if (m_model.isEmpty())
        m_model = QStringLiteral("deepseek-chat");

    m_modelChoices.clear();
    Q_EMIT modelChoicesChanged();
    if (!running) {
        m_session->turn().resetContext(m_systemPrompt);
        updateConnection();
    }
    Q_EMIT configChanged();
    QTimer::singleShot(50, this, &AiChatController::jumpToNewestRequested);

    co_await m_conversation.refreshUsualStudents();
}

void AiChatController::open()
{
    Async::start(start(), QStringLiteral("打开AI聊天"));
}

QCoro::Task<> AiChatController::runTurn(QPointer<AiSession> session, bool held)
{
    if (!m_services.settings.secretsLoaded()) {
        const QPointer<AiChatController> self(this);
        QCoro::Task<> secrets = m_services.settings.secretsReady();
        co_await std::move(secrets);
        if (!self)
            co_return;
    }
    if (!session)
        co_return;
    // A turn that runs already (or a picture on its way to one) takes a text sent now into
    // its next round; the turn says so itself.
    if (held)
        co_await session->turn().runHeldTurn();
    else
        co_await session->turn().runAiTurn();
}

bool AiChatController::sendText(const QString &text)
{
    // Nothing is typed into a chat that is not open (or was deleted).
    if (text.isEmpty() || !m_session->isOpen())
        return false;
    m_session->appendTurn(Teacher, text, 0);
    m_session->turn().appendUserText(text);
    // The turn reports in its chat and clears the busy flag itself.
    Async::start(runTurn(m_session), QStringLiteral("AI回复"));
    return true;
}

QCoro::Task<> AiChatController::sendPicture()
{
    // The picture belongs to the chat it was picked in, whatever is opened meanwhile.
    const QPointer<AiSession> session = m_session;
    if (session->turn().busy() || !session->isOpen())
        co_return;
    const QStringList picked
        = co_await m_services.ui.pickFiles(QStringLiteral("选择要发送的图片"), true, 1);
    if (picked.isEmpty() || !session || !session->isOpen() || !session->turn().hold())
        co_return;
    // From here the picture holds the busy flag until its turn runs or it fails: the send
    // button starts no turn of its own meanwhile (a text sent then is answered with the
    // picture), and a failure clears only the flag the picture set.

    QString error;
    const QString source = picked.first();
    const QString folder = m_services.paths.chatPictureFolder();
    // Reading and scaling a large photo takes a while: both run on a worker.
    struct Prepared {
        Result<QByteArray> bytes;
        Result<QString> dataUrl;
    };
    QFuture<Prepared> preparing = Async::onWorker([source] {
        return Prepared { StoreFiles::readFile(source), ChatCompletionsClient::toDataUrl(source) };
    });
    const Prepared prepared = co_await preparing;
    // A chat left meanwhile gets the picture in its own file.
    if (!session)
        co_return;
    QString target;
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("无法创建图片文件夹");
    } else if (!prepared.bytes) {
        error = prepared.bytes.error().text;
    } else {
        // Every sent picture gets a name of its own, so an earlier picture of the same
        // name keeps showing in its message.
        target = StoreFiles::uniqueFilePath(folder, QFileInfo(source).fileName());
        QCoro::Task<Result<>> writing = m_services.writer.write(target, *prepared.bytes);
        const Result<> written = co_await std::move(writing);
        if (!session)
            co_return;
        if (!written.ok())
            error = written.error().text;
    }
    if (error.isEmpty()) {
        session->appendTurn(Teacher, ImageRef::local(target), 0);
        if (!prepared.dataUrl) {
            error = prepared.dataUrl.error().text;
        } else {
            session->turn().appendUserPicture(*prepared.dataUrl);
            co_await runTurn(session, true);
            co_return;
        }
    }
    session->appendTurn(Teacher, QStringLiteral("图片发送失败：") + error, 0);
    const bool asked = session->turn().releaseHold();
    Async::start(session->saveConversation(), QStringLiteral("保存消息记录"));
    if (session == m_session)
        QTimer::singleShot(100, this, &AiChatController::scrollToNewestRequested);
    if (asked)
        Async::start(runTurn(session), QStringLiteral("AI回复"));
}

void AiChatController::pickAndSendPicture()
{
    Async::start(sendPicture(), QStringLiteral("发送图片"));
}

void AiChatController::clearConversation()
{
    m_session->turn().clearContext();
    m_conversation.clearMessages();
    m_services.ui.toast(QStringLiteral("对话已清除"));
}

void AiChatController::setLoadingModels(bool loading)
{
    if (m_loadingModels == loading)
        return;
    m_loadingModels = loading;
    Q_EMIT loadingModelsChanged();
}

QCoro::Task<> AiChatController::refreshModelChoices()
{
    // Only the newest refresh answers: choosing another provider while a list is on its
    // way must not show the first provider's models under the second.
    const quint64 request = ++m_modelRequest;
    setLoadingModels(true);
    if (!m_services.settings.secretsLoaded()) {
        const QPointer<AiChatController> self(this);
        QCoro::Task<> secrets = m_services.settings.secretsReady();
        co_await std::move(secrets);
        if (!self || request != m_modelRequest)
            co_return;
    }
    const QString apiKey = m_apiKey;
    const QString baseUrl = m_baseUrl;
    // A fetch that throws is reported by the toast below like any other failure.
    const Result<std::optional<QStringList>> fetched
        = co_await Async::attempt(m_services.client.fetchModelList(apiKey, baseUrl));
    const std::optional<QStringList> models = fetched.valueOr(std::nullopt);
    if (request != m_modelRequest)
        co_return;
    if (models && !models->isEmpty()) {
        m_modelChoices = *models;
        Q_EMIT modelChoicesChanged();
        m_services.ui.toast(QStringLiteral("模型列表已更新（") + QString::number(models->size())
            + QStringLiteral(" 个）"));
    } else {
        m_services.ui.toast(
            QStringLiteral("获取模型列表失败，请检查 API 配置（设置 → 模型供应商可配置 Key）"));
    }
    setLoadingModels(false);
}

void AiChatController::refreshModels()
{
    Async::start(refreshModelChoices(), QStringLiteral("刷新模型列表"));
}

QCoro::Task<> AiChatController::saveWithNotice()
{
    if (!m_session->isOpen()) {
        m_services.ui.toast(QStringLiteral("没有打开的聊天，未保存"));
        co_return;
    }
    Result<> saved;
    {
        BusyGuard overlay(m_services.ui);
        QCoro::Task<Result<>> saving = m_conversation.saveConversation();
        saved = co_await std::move(saving);
    }
    // A failed write is said as such; the turns stay unsaved for the next attempt.
    m_services.ui.toast(saved.ok() ? QStringLiteral("保存成功")
                                   : QStringLiteral("保存消息记录失败: ") + saved.error().text);
}

void AiChatController::save()
{
    Async::start(saveWithNotice(), QStringLiteral("保存消息记录"));
}

QVariantMap AiChatController::configDialogData()
{
    AiProviders &providers = m_services.providers;
    const QStringList ids = providers.enabledProviderIds();
    QVariantList choices;
    for (const QString &id : ids) {
        QVariantMap choice;
        choice.insert(QStringLiteral("id"), id);
        choice.insert(QStringLiteral("name"), providers.displayName(id));
        choices.append(choice);
    }
    QVariantMap data;
    data.insert(QStringLiteral("providers"), choices);
    data.insert(QStringLiteral("provider"), ids.contains(m_provider) ? m_provider : ids.value(0));
    data.insert(QStringLiteral("model"), m_model);
    data.insert(QStringLiteral("systemPrompt"), m_systemPrompt);
    data.insert(QStringLiteral("tools"), m_tools);
    data.insert(QStringLiteral("workspace"), m_workspace);
    data.insert(QStringLiteral("workspacePath"), workspaceFolder());
    Async::start(refreshModelChoices(), QStringLiteral("刷新模型列表"));
    return data;
}

QString AiChatController::chooseProvider(const QString &id)
{
    applyProvider(id);
    m_modelChoices.clear();
    Q_EMIT modelChoicesChanged();
    const QString candidate = candidateModel(id);
    if (!candidate.isEmpty())
        m_model = candidate;
    updateConnection();
    Q_EMIT configChanged();
    Async::start(refreshModelChoices(), QStringLiteral("刷新模型列表"));
    return candidate;
}

void AiChatController::saveConfig(const QString &provider, const QString &systemPrompt,
    const QString &model, bool tools, bool workspace, const QString &workspacePath)
{
    m_systemPrompt = systemPrompt;
    const QString typed = model.trimmed();
    if (!typed.isEmpty())
        m_model = typed;
    m_tools = tools;
    m_workspace = workspace;
    m_workspacePath = workspacePath.trimmed();
    if (provider != m_provider) {
        applyProvider(provider);
        const QString candidate = candidateModel(provider);
        if (!candidate.isEmpty())
            m_model = candidate;
    }
    m_session->turn().resetContext(m_systemPrompt);
    updateConnection();
    Q_EMIT configChanged();

    AiChatConfig config;
    config.provider = m_provider;
    config.systemPrompt = m_systemPrompt;
    config.model = m_model;
    config.tools = m_tools;
    config.workspace = m_workspace;
    config.workspacePath = m_workspacePath;
    config.imageTags = m_session->imageTags().toMap();
    // The values apply to this opening either way; the toast says whether they will be
    // there at the next one.
    const QString file = configFile();
    if (file.isEmpty() || !config.write(file)) {
        Log::line(QStringLiteral("AI 会话配置写入失败: ") + file);
        m_services.ui.toast(QStringLiteral("配置保存失败，本次修改仅在关闭会话前有效"));
        return;
    }
    m_services.ui.toast(QStringLiteral("配置已保存"));
}

QVariantList AiChatController::usualStudentChoices() const
{
    QVariantList choices;
    for (const QString &entry : m_services.catalogue.usualStudents()) {
        const QStringList pieces = entry.split(QStringLiteral("||"));
        bool ok = false;
        const qint64 id = pieces.value(0).toLongLong(&ok);
        if (!ok)
            continue;
        bool skinOk = false;
        const qint64 skin = pieces.value(1).toLongLong(&skinOk);
        QVariantMap choice;
        choice.insert(QStringLiteral("id"), id);
        choice.insert(QStringLiteral("skin"), skinOk ? skin : 0);
        choices.append(choice);
    }
    return choices;
}

void AiChatController::chooseStudent(qint64 id, qint64 skinIndex)
{
    m_session->diffTools().setStudent(m_services.catalogue.studentById(id));
    m_skinIndex = skinIndex;
    m_session->setSkinIndex(skinIndex);
    m_conversation.setCurrentSkinIndex(skinIndex);
    Q_EMIT studentChanged();
}

void AiChatController::copyFirstContent(const QStringList &contents)
{
    if (contents.isEmpty())
        return;
    m_services.ui.copyText(contents.first());
    m_services.ui.toast(QStringLiteral("已复制"));
}

QStringList AiChatController::modelMenu() const
{
    QStringList menu = m_modelChoices;
    if (!m_model.isEmpty() && !menu.contains(m_model))
        menu.append(m_model);
    return menu;
}

QString AiChatController::statusText() const
{
    const AiTurn &turn = m_session->turn();
    if (!turn.busy())
        return {};
    if (turn.toolCallCount() == 0)
        return QStringLiteral("AI 回复中...");
    return QStringLiteral("调用了 ") + QString::number(turn.toolCallCount())
        + QStringLiteral(" 个工具   AI 回复中...");
}

QString AiChatController::providerName() const
{
    return m_services.providers.displayName(m_provider);
}

QString AiChatController::title() const
{
    return m_services.catalogue.displayName(m_session->diffTools().student().id, m_skinIndex);
}
