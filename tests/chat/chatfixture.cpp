#include "chatfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ChatFixture::ChatFixture()
    : paths(home.dataPaths())
    , catalogue(paths, nullptr, nullptr)
    , store(paths, writer, ui, catalogue)
    , conversation(paths, writer, ui, catalogue, store)
{
    auto &main = catalogue.mainCatalogueForLoading();
    main.insert(EStudent::custom(100, QString(), "百", "//img.test/100.png"));
    main.insert(EStudent::custom(150, QString(), "一五零", "//img.test/150.png"));
    main.insert(EStudent::custom(160, QString(), "一六零", "//img.test/160.png"));
    catalogue.insertCustomStudent(EStudent::custom(100001, QString(), "自定", ""));
}

ChatFixture::~ChatFixture()
{
    writer.waitForIdle();
}

QString ChatFixture::chatListOutline() const
{
    const QJsonArray groups = QJsonDocument::fromJson(chatListText()).array();
    QStringList parts;
    for (const QJsonValue &g : groups) {
        QStringList ids;
        for (const QJsonValue &t : g.toObject().value("chatTiles").toArray())
            ids.append(t.toObject().value("chatTileUID").toString());
        parts.append(g.toObject().value("groupName").toString() + ":" + ids.join(","));
    }
    return parts.join("|");
}

QByteArray tileText(const QString &uid, qint64 unread, const QString &storageInfo)
{
    return QString(R"({"senderId":150,"chatTileUID":"%1","chatTileName":"一五零",)"
                   R"j("tileTitle":"一五零 (AI)","tileSubtitle":"老师好","unreadNum":%2,)j"
                   R"("storageInfo":%3})")
        .arg(uid)
        .arg(unread)
        .arg(storageInfo)
        .toUtf8();
}

QByteArray chatListFile(const QList<QPair<QString, QStringList>> &groups)
{
    QByteArrayList parts;
    for (const auto &[name, ids] : groups) {
        QByteArrayList tiles;
        for (const QString &id : ids)
            tiles.append(tileText(id));
        parts.append(
            R"({"groupName":")" + name.toUtf8() + R"(","chatTiles":[)" + tiles.join(',') + "]}");
    }
    return "[" + parts.join(',') + "]";
}
