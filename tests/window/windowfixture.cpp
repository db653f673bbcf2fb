#include "windowfixture.h"

#include "fakemodelservice.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace WindowFixture {

QByteArray catalogueCache(const FakeImageHost &host)
{
    QJsonArray students;
    const QList<std::tuple<int, QString, QString, QString, QString>> rows {
        { 301, "星野", "Hoshino", "小遥", "Koharu" },
        { 302, "白石", "Shiraishi", "千夏", "Chinatsu" },
        { 303, "月岛", "Tsukishima", "铃", "Rin" },
    };
    for (const auto &[id, family, familyEn, given, givenEn] : rows) {
        const QString avatar = QString("//127.0.0.1:9/avatars/%1.png").arg(id);
        students.append(QJsonObject {
            { "id", id },
            { "kivoId", id },
            { "skinList",
                QJsonArray {
                    QJsonObject { { "kivoId", id }, { "avatar", avatar }, { "skin", "" } } } },
            { "familyName",
                QJsonObject { { "nm", family }, { "cn", family }, { "en", familyEn } } },
            { "givenName", QJsonObject { { "nm", given }, { "cn", given }, { "en", givenEn } } },
            { "avatar", avatar },
            { "introduction", "" },
            { "mosign", QJsonArray() },
            { "birthday", QJsonObject { { "month", "1" }, { "day", "1" } } },
            { "release", 0 },
            { "school", 0 },
            { "weaponType", "SR" },
            { "characterData", QJsonObject { { "bullet", 0 }, { "defence", 0 } } },
            { "gallery",
                QJsonArray { QJsonObject { { "title", "初始立绘差分" },
                    { "images",
                        QJsonArray { host.url(QString("/g/%1_spr_00.png").arg(id)),
                            host.url(QString("/g/%1_spr_03.png").arg(id)) } } } } },
        });
    }
    return QJsonDocument(students).toJson(QJsonDocument::Compact);
}

bool seedCatalogue(AppDriver &app, const FakeImageHost &host)
{
    const QString resources = app.dataRoot() + "/Resources";
    return writeFile(resources + "/students.json", catalogueCache(host))
        && writeFile(resources + "/kivo_cache.ver", "3");
}

QJsonObject serviceSettings(const FakeModelService &service, const FakeImageHost &host)
{
    const QString providers = R"({"custom":{"customUrl":")" + service.baseUrl()
        + R"(","enabled":true,"model":"fake-model","apiKey":"sk-window-test"}})";
    return {
        { "aiProviderConfigs", QJsonObject { { "kind", "String" }, { "value", providers } } },
        { "aiProviderKey", QJsonObject { { "kind", "String" }, { "value", "custom" } } },
        { "kivoStaticHost",
            QJsonObject { { "kind", "String" }, { "value", QUrl(host.url("/")).authority() } } },
    };
}

QByteArray picture(const QColor &colour, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool chooseFile(AppDriver &app, const QString &name)
{
    const auto entry = app.waitText(name, 10000);
    if (!entry) {
        app.snap("chooser-without-" + name);
        return false;
    }
    app.click(entry->centre());
    AppDriver::settle(300);
    if (!app.clickText("Open", 5000))
        return false;
    // The chooser has gone.
    return AppDriver::waitFor([&] { return !app.byText("Open"); }, 5000);
}

bool chooseFolder(AppDriver &app, const QString &name)
{
    const auto entry = app.waitText(name, 10000);
    if (!entry) {
        app.snap("folder-chooser-without-" + name);
        for (const ProbeItem &item : app.findAll({ { "contains", name } }))
            qWarning() << "chooser entry" << item.text << item.visible << item.box << item.rect;
        return false;
    }
    app.click(entry->centre());
    AppDriver::settle(300);
    if (!app.clickText("Open", 5000))
        return false;
    return AppDriver::waitFor([&] { return !app.byText("Open"); }, 5000);
}

bool showChat(AppDriver &app, const QString &uid)
{
    if (app.waitName("chatRow_" + uid, 2000))
        return true;
    const auto header = app.byNameUnder("groupCard_0", "groupHeader");
    if (!header)
        return false;
    app.click(header->centre());
    return bool(app.waitName("chatRow_" + uid, 5000));
}

bool mainPageReady(AppDriver &app, int timeoutMs)
{
    if (!app.waitName("rightPanel", timeoutMs) && !app.waitName("portraitPage", 1000))
        return false;
    // The page slides in from the bottom for 600 ms.
    AppDriver::settle(900);
    return true;
}

} // namespace WindowFixture
