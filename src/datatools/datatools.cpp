#include "datatools/datatools.h"

#include "datatools/datafiles.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "chat/chatliststore.h"
#include "datatools/diyavatars.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/settingsstore.h"
#include "storage/storefiles.h"
#include "students/studentcatalogue.h"

#include <QFuture>
#include <QPointer>

#include <QCoroFuture>
#include <QCoroSignal>

namespace {

// Texts of the flows.
const QString ExportTitle = QStringLiteral("选择导出目录");
const QString ImportTitle = QStringLiteral("选择Wrenlet文件夹（或所在目录）");

const QString CopyFailedLine = QStringLiteral("文件复制失败(跳过): ");
const QString SyncFailedLine = QStringLiteral("文件同步失败(跳过): ");

/// A starter's flow runs on by itself; its failure is logged under this name.
const QString FlowName = QStringLiteral("数据管理操作");

void logEach(const QString &prefix, const QStringList &errors)
{
    for (const QString &error : errors)
        Log::line(prefix + error);
}

bool hasAnyChat(const ChatListStore &store)
{
    const auto &groups = store.groups();
    return std::any_of(groups.cbegin(), groups.cend(),
        [](const ChatTileGroup &group) { return !group.chatTiles.isEmpty(); });
}

} // namespace

/// Marks a flow as running for its lifetime.
class DataTools::Running
{
public:
    explicit Running(DataTools &tools)
        : m_tools(tools)
    {
        m_tools.setRunning(true);
    }
    ~Running() { m_tools.setRunning(false); }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    DataTools &m_tools;
};

DataTools::DataTools(const DataPaths &paths, SafeWriter &writer, AppSettings &settings,
    Interaction &ui, ChatListStore &chatList, const StudentCatalogue &catalogue, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_writer(writer)
    , m_settings(settings)
    , m_ui(ui)
    , m_chatList(chatList)
    , m_catalogue(catalogue)
{
    // Changes of the chat list made elsewhere while the page is open are folded into one
    // recomputation.
    m_recomputeTimer.setSingleShot(true);
    m_recomputeTimer.setInterval(0);
    connect(&m_recomputeTimer, &QTimer::timeout, this,
        [this] { Async::start(recomputeStatistics(), FlowName); });
    connect(&m_chatList, &ChatListStore::groupsReset, this, &DataTools::scheduleRecompute);
    connect(&m_chatList, &ChatListStore::groupInserted, this, &DataTools::scheduleRecompute);
    connect(&m_chatList, &ChatListStore::groupRemoved, this, &DataTools::scheduleRecompute);
    connect(&m_chatList, &ChatListStore::groupUpdated, this, &DataTools::scheduleRecompute);
    connect(&m_chatList, &ChatListStore::changed, this, &DataTools::scheduleRecompute);
}

DataTools::~DataTools() = default;

QString DataTools::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes > 1048575)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString DataTools::chatListSubtitle() const
{
    return QStringLiteral("共 ") + QString::number(m_chatCount) + QStringLiteral(" 个聊天");
}

std::optional<FileTree::Place> DataTools::importSource(const QString &chosenFolder)
{
    const FileTree::Place chosen { chosenFolder, {} };
    const FileTree::Place exported = chosen.child(DataFiles::ExportFolderName);
    if (FileTree::isFolder(exported))
        return exported;
    if (FileTree::isRegularFile(chosen.child(DataNames::Users), DataNames::SettingsJson)
        || FileTree::isRegularFile(chosen.child(DataNames::ChatTiles), DataNames::ChatTilesGroups))
        return chosen;
    return std::nullopt;
}

void DataTools::setRunning(bool on)
{
    if (m_running == on)
        return;
    m_running = on;
    Q_EMIT runningChanged();
}

void DataTools::scheduleRecompute()
{
    if (m_watchers > 0)
        m_recomputeTimer.start();
}

void DataTools::refresh()
{
    m_recomputeTimer.stop();
    Async::start(recomputeStatistics(), FlowName);
}

void DataTools::watch()
{
    ++m_watchers;
    refresh();
}

void DataTools::unwatch()
{
    m_watchers = qMax(0, m_watchers - 1);
}

void DataTools::exportData()
{
    Async::start(exportFlow(), FlowName);
}

void DataTools::importData()
{
    Async::start(importFlow(), FlowName);
}

void DataTools::deleteChat(const QString &chatTileUid, int groupIndex, int tileIndex)
{
    Async::start(deleteChatFlow(chatTileUid, groupIndex, tileIndex), FlowName);
}

void DataTools::clearAllMessages()
{
    Async::start(clearAllFlow(), FlowName);
}

void DataTools::resetSettings()
{
    Async::start(resetFlow(), FlowName);
}

struct DataTools::Snapshot {
    struct Tile {
        int group;
        int tile;
        qint64 senderId;
        QString id;
        QString title;
    };
    QList<QString> groupNames;
    QList<Tile> tiles;
};

QCoro::Task<> DataTools::recomputeStatistics()
{
    const quint64 generation = ++m_generation;
    Snapshot snapshot;
    QStringList ids;
    const auto &groups = m_chatList.groups();
    for (int g = 0; g < groups.size(); ++g) {
        snapshot.groupNames.append(groups.at(g).groupName);
        const auto &tiles = groups.at(g).chatTiles;
        for (int t = 0; t < tiles.size(); ++t) {
            const ChatTile &tile = tiles.at(t);
            snapshot.tiles.append({ g, t, tile.senderId, tile.chatTileUID, tile.tileTitle });
            ids.append(tile.chatTileUID);
        }
    }
    const DataPaths paths = m_paths;
    QFuture<QList<DataFiles::LegacyFigures>> reading
        = Async::onWorker([paths, ids] { return DataFiles::legacyFigures(paths, ids); });
    // The figures are read on a worker; the tools may be gone when they arrive.
    const QPointer<DataTools> self(this);
    const QList<DataFiles::LegacyFigures> figures = co_await reading;
    if (!self || generation != m_generation)
        co_return; // gone, or a newer computation has started and will publish its figures

    QList<DataChatRows::Row> rows;
    qint64 messages = 0;
    qint64 bytes = 0;
    int lastGroup = -1;
    for (qsizetype i = 0; i < snapshot.tiles.size(); ++i) {
        const Snapshot::Tile &tile = snapshot.tiles.at(i);
        if (tile.group != lastGroup) {
            DataChatRows::Row header;
            header.isHeader = true;
            header.text = snapshot.groupNames.at(tile.group);
            header.groupIndex = tile.group;
            rows.append(header);
            lastGroup = tile.group;
        }
        DataChatRows::Row row;
        row.text = tile.title;
        row.badge = DataChatRows::badgeFor(m_catalogue.displayName(tile.senderId, 0));
        row.messageCount = figures.at(i).messages;
        row.chatId = tile.id;
        row.groupIndex = tile.group;
        row.tileIndex = tile.tile;
        rows.append(row);
        messages += figures.at(i).messages;
        bytes += figures.at(i).bytes;
    }
    m_rows.setRows(std::move(rows));
    m_chatCount = int(snapshot.tiles.size());
    m_messageCount = messages;
    m_dataSize = bytes;
    Q_EMIT statisticsChanged();
}

QCoro::Task<> DataTools::settleWrites()
{
    // Saves queued before a copy must not land on top of the copied files afterwards.
    while (m_writer.pendingCount() > 0) {
        auto idle = qCoro(&m_writer, &SafeWriter::idle);
        co_await std::move(idle);
    }
}

QCoro::Task<> DataTools::exportFlow()
{
    if (m_running)
        co_return;
    Running running(*this);
    const std::optional<QString> chosen = co_await m_ui.pickFolder(ExportTitle);
    if (!chosen)
        co_return;
    // Which secrets there are, and their values, are known once the keyring was read.
    QCoro::Task<> secrets = m_settings.secretsReady();
    co_await std::move(secrets);
    bool withSecrets = false;
    if (m_settings.secrets().hasSecrets()) {
        withSecrets = co_await m_ui.confirm(QStringLiteral("导出密钥"),
            QStringLiteral("是否在导出的设置中包含 API Key 与登录令牌？\n\n「确认」：包含，请妥善"
                           "保管导出的文件夹；「取消」：不含这些密钥，导出照常进行。"));
    }

    FileTree::Report report;
    {
        BusyGuard busy(m_ui);
        m_ui.toast(QStringLiteral("开始导出数据..."));
        co_await settleWrites();
        const QString root = m_paths.root();
        const QString folder = *chosen;
        const QString avatarFolder = m_paths.customAvatarFolder();
        const QByteArray settings = m_settings.secrets().exportSettingsJson(withSecrets);
        QFuture<FileTree::Report> copying = Async::onWorker([root, folder, avatarFolder, settings] {
            return DataFiles::exportInto(root, folder, avatarFolder, settings);
        });
        report = co_await copying;
        if (report.sourceMissing)
            m_ui.toast(QStringLiteral("源目录不存在！"));
        logEach(SyncFailedLine, report.errors);
    }
    m_ui.toast(DataFiles::exportResultText(report));
}

QCoro::Task<QByteArray> DataTools::rewriteLocalAvatars()
{
    const QString path = m_paths.storePath(DataNames::Users, DataNames::DiyJson);
    co_await m_writer.settle(path);
    const auto text = FileTree::readRegularFile(
        FileTree::Place { m_paths.root(), DataNames::Users }, DataNames::DiyJson);
    if (!text)
        co_return QByteArray();
    const auto rewritten = DiyAvatars::rewrite(*text, std::nullopt);
    if (!rewritten)
        co_return *text;
    // A failed write leaves the file as it was; the writer logs it.
    QCoro::Task<Result<>> writing = m_writer.write(path, *rewritten);
    const Result<> written = co_await std::move(writing);
    co_return written.ok() ? *rewritten : *text;
}

QCoro::Task<> DataTools::restoreChatList(std::optional<QByteArray> sourceChatList)
{
    const QString path = m_paths.chatListFile();
    if (sourceChatList) {
        // The copied list must be what the store reads back: put it in place again if the
        // copy failed or a save of the old list slipped in after it.
        co_await m_writer.settle(path);
        const Result<QByteArray> local = StoreFiles::readFile(path);
        if (!local || *local != *sourceChatList) {
            QCoro::Task<Result<>> writing = m_writer.write(path, *sourceChatList);
            co_await std::move(writing);
        }
    }
    // A list that does not read completely is kept aside by the reload before anything
    // saves over it.
    m_chatList.reloadChatList();
    if (!hasAnyChat(m_chatList))
        co_await m_chatList.rebuildFromLegacyFiles();
}

QCoro::Task<> DataTools::importFlow()
{
    if (m_running)
        co_return;
    Running running(*this);
    const std::optional<QString> chosen = co_await m_ui.pickFolder(ImportTitle);
    if (!chosen)
        co_return;
    const std::optional<FileTree::Place> found = importSource(*chosen);
    if (!found) {
        m_ui.toast(QStringLiteral("所选目录下未找到Wrenlet数据，请重新选择"));
        co_return;
    }
    const FileTree::Place source = *found;
    const bool hadSettings
        = FileTree::isRegularFile(source.child(DataNames::Users), DataNames::SettingsJson);
    if (!co_await m_ui.confirm(
            QStringLiteral("警告"), QStringLiteral("导入数据会覆盖现有所有消息数据，是否继续？")))
        co_return;
    bool applySettings = false;
    if (hadSettings) {
        applySettings = co_await m_ui.confirm(QStringLiteral("导入设置"),
            QStringLiteral("检测到此数据包包含设置信息，是否一并导入？\n\n选择「否」则仅导入消息/"
                           "学生数据，保留当前设置。"));
    }

    m_ui.toast(QStringLiteral("开始导入数据..."));
    DataFiles::ImportCopy copied;
    {
        BusyGuard busy(m_ui);
        co_await settleWrites();
        const QString root = m_paths.root();
        QFuture<DataFiles::ImportCopy> copying
            = Async::onWorker([source, root] { return DataFiles::copyImport(source, root); });
        copied = co_await copying;
        logEach(CopyFailedLine, copied.report.errors);

        const QByteArray diy = co_await rewriteLocalAvatars();
        const QStringList avatarNames = DiyAvatars::localPictureNames(diy);
        QFuture<FileTree::Report> pictures = Async::onWorker([source, root, avatarNames] {
            return DataFiles::copyImportPictures(source, root, avatarNames);
        });
        const FileTree::Report pictureReport = co_await pictures;
        logEach(SyncFailedLine, pictureReport.errors);

        if (applySettings) {
            // Members that cannot be applied are passed over; the rest still count.
            if (const auto raw = FileTree::readRegularFile(
                    source.child(DataNames::Users), DataNames::SettingsJson)) {
                if (const auto ready
                    = SecretKeeper::forImport(*raw, m_settings.aiProviderConfigs()))
                    m_settings.store()->applySettings(*ready, SettingsStore::ApplyMode::Import);
                // Keys the data carried go into the keyring, not the settings file.
                co_await m_settings.secrets().moveStoredSecrets();
            }
        }
        co_await restoreChatList(copied.chatList);
        if (m_afterImport) {
            QCoro::Task<> reloading = m_afterImport();
            co_await std::move(reloading);
        }
    }
    Async::start(recomputeStatistics(), FlowName);
    const QString doneTitle = QStringLiteral("完成");
    const QString doneText = DataFiles::importResultText(copied.report, hadSettings, applySettings);
    co_await m_ui.message(doneTitle, doneText);
}

QCoro::Task<> DataTools::deleteChatFlow(QString chatTileUid, int groupIndex, int tileIndex)
{
    if (m_running)
        co_return;
    Running running(*this);
    if (!co_await m_ui.confirm(
            QStringLiteral("删除聊天"), QStringLiteral("确定删除该聊天及其所有消息记录吗？")))
        co_return;
    // The list may have changed while the question was open: find the chat by its id.
    const auto &groups = m_chatList.groups();
    const bool stillThere = m_chatList.validTile(groupIndex, tileIndex)
        && groups.at(groupIndex).chatTiles.at(tileIndex).chatTileUID == chatTileUid;
    if (!stillThere) {
        const auto [g, t] = m_chatList.locateChat(chatTileUid);
        groupIndex = g;
        tileIndex = t;
    }
    if (groupIndex < 0)
        co_return;
    m_chatList.deleteChat(groupIndex, tileIndex, true);
    if (ChatTile::isPlainId(chatTileUid)) {
        const FileTree::Place pictures { m_paths.root(),
            DataNames::ChatPictures + QLatin1Char('/') + chatTileUid };
        QFuture<QStringList> removing
            = Async::onWorker([pictures] { return FileTree::removeFolder(pictures); });
        logEach(QStringLiteral("删除聊天图片失败: "), co_await removing);
    }
    m_ui.toast(QStringLiteral("已删除"));
    co_await recomputeStatistics();
}

QCoro::Task<> DataTools::clearAllFlow()
{
    if (m_running)
        co_return;
    Running running(*this);
    // Before the chat list has loaded, its chats are unknown: clearing now would leave
    // their conversation files and still say it was done.
    if (!m_chatList.isLoaded()) {
        m_ui.toast(QStringLiteral("聊天列表尚未载入，未清空，请稍后再试"));
        co_return;
    }
    if (!co_await m_ui.confirm(QStringLiteral("清空所有消息"),
            QStringLiteral("确定清空所有聊天记录？此操作不可恢复！")))
        co_return;
    if (!co_await m_ui.confirm(QStringLiteral("再次确认"),
            QStringLiteral("真的要清空所有消息吗？所有聊天和图片都会被删除！")))
        co_return;
    {
        BusyGuard busy(m_ui);
        const QString root = m_paths.root();
        QFuture<QStringList> removing = Async::onWorker([root] {
            QStringList errors = FileTree::removeContents(
                FileTree::Place { root, DataNames::Messages }, FileTree::Removal::FilesOnly);
            errors += FileTree::removeContents(
                FileTree::Place { root, DataNames::ChatPictures }, FileTree::Removal::Everything);
            return errors;
        });
        logEach(QStringLiteral("清空消息失败: "), co_await removing);
        // Each chat goes with its conversation files; the groups stay.
        for (int g = m_chatList.groupCount() - 1; g >= 0; --g) {
            for (int t = int(m_chatList.groups().at(g).chatTiles.size()) - 1; t >= 0; --t)
                m_chatList.deleteChat(g, t, false);
        }
        co_await m_chatList.saveChatList();
    }
    co_await recomputeStatistics();
    m_ui.toast(QStringLiteral("已清空所有消息"));
}

QCoro::Task<> DataTools::resetFlow()
{
    if (m_running)
        co_return;
    Running running(*this);
    if (!co_await m_ui.confirm(
            QStringLiteral("重置配置文件"), QStringLiteral("确定重置所有设置？此操作不可恢复！")))
        co_return;
    const bool ok = co_await m_settings.secrets().clearAll();
    m_ui.toast(QStringLiteral("配置") + (ok ? QStringLiteral("已重置") : QStringLiteral("重置失败"))
        + QStringLiteral(", 重启后生效"));
}
