#include "datafixture.h"

#include "app/startup.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "base/json.h"

#include <sys/stat.h>

DataHome::DataHome(const QString &homeFolder)
    : home(homeFolder)
    , paths(DataPaths::forHome(homeFolder))
    , store(homeFolder + "/.local/share/app.wrenlet.Wrenlet/settings.json")
    , catalogue(paths, nullptr, nullptr)
    , chatList(paths, writer, ui, catalogue)
    , tools(paths, writer, settings, ui, chatList, catalogue)
{
    QDir().mkpath(homeFolder);
    {
        LogCapture quiet;
        if (const Result<> prepared = Startup::prepareFolders(paths); !prepared)
            qWarning("prepareFolders: %s", qPrintable(prepared.error().text));
    }
    store.load();
    chatList.loadChatList();
    catalogue.mainCatalogueForLoading().insert(EStudent::custom(150, QString(), "一五零", ""));
    catalogue.insertCustomStudent(EStudent::custom(100001, QString(), "自定", ""));

    ui.setResponder([this](const QString &kind, const QVariantMap &params) -> QVariant {
        asked.append({ kind, params.value("title").toString(), params.value("text").toString() });
        if (kind == "pickFolder")
            return folder.isEmpty() ? QVariant() : QVariant(folder);
        if (kind == "confirm")
            return answers.isEmpty() ? QVariant(false) : answers.takeFirst();
        return {};
    });
    QObject::connect(&ui, &Interaction::toastRequested, &ui,
        [this](const QString &text) { toasts.append(text); });
}

DataHome::~DataHome()
{
    writer.waitForIdle();
    store.flushNow();
}

void DataHome::put(const QString &relative, const QByteArray &bytes) const
{
    if (!TestHome::writeFile(root() + "/" + relative, bytes))
        qWarning("cannot write %s", qPrintable(relative));
}

QByteArray DataHome::get(const QString &relative) const
{
    return TestHome::readFile(root() + "/" + relative);
}

bool DataHome::has(const QString &relative) const
{
    return QFileInfo::exists(root() + "/" + relative);
}

QStringList DataHome::questionTitles() const
{
    QStringList titles;
    for (const Asked &a : asked)
        titles.append(a.kind + ":" + a.title);
    return titles;
}

QString DataHome::lastMessage() const
{
    for (auto it = asked.crbegin(); it != asked.crend(); ++it) {
        if (it->kind == "message")
            return it->title + "/" + it->text;
    }
    return {};
}

QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            continue;
        files.insert(base.relativeFilePath(it.filePath()), TestHome::readFile(it.filePath()));
    }
    return files;
}

QByteArray chatListText(
    const QList<QPair<QString, QStringList>> &groups, const QMap<QString, qint64> &senders)
{
    QByteArrayList parts;
    for (const auto &[name, ids] : groups) {
        QByteArrayList tiles;
        for (const QString &id : ids) {
            tiles.append(QString(R"({"senderId":%1,"chatTileUID":"%2","chatTileName":"名",)"
                                 R"("tileTitle":"标题%2","tileSubtitle":"老师好","unreadNum":1,)"
                                 R"("storageInfo":{"isAI":true}})")
                             .arg(senders.value(id, 150))
                             .arg(id)
                             .toUtf8());
        }
        parts.append(
            R"({"groupName":")" + name.toUtf8() + R"(","chatTiles":[)" + tiles.join(',') + "]}");
    }
    return "[" + parts.join(',') + "]";
}

QByteArray legacyConversation(int count)
{
    QByteArrayList turns;
    for (int i = 0; i < count; ++i)
        turns.append(
            R"({"senderId":150,"messageContentList":["第)" + QByteArray::number(i) + R"(句"]})");
    return "[" + turns.join(',') + "]";
}

void link(const QString &target, const QString &linkPath)
{
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    QVERIFY2(QFile::link(target, linkPath), qPrintable(linkPath));
}

int modeOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

QByteArray diyText(const QString &avatar)
{
    const QJsonObject record = EStudent::custom(100001, QString(), "自定", avatar).toRecordJson();
    return Json::compact(QJsonArray { record }, Json::KeyOrder(EStudent::recordKeyOrder()));
}

QString avatarIn(const QByteArray &diy)
{
    return QJsonDocument::fromJson(diy).array().at(0).toObject().value("avatar").toString();
}

QStringList tileIds(const ChatListStore &store)
{
    QStringList ids;
    for (const ChatTileGroup &group : store.groups()) {
        QStringList inGroup;
        for (const ChatTile &tile : group.chatTiles)
            inGroup.append(tile.chatTileUID);
        ids.append(group.groupName + ":" + inGroup.join(","));
    }
    return ids;
}
