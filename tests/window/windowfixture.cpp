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

bool seedCatalogue(AppDriver &app, const FakeImageHost &host)
{
    const QString resources = app.dataRoot() + "/Resources";
    return writeFile(resources + "/students.json", FakeImageHost::catalogueCache(host))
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
    // Either layout's page, whichever the settings chose.
    if (!AppDriver::waitFor(
            [&] { return app.byName("rightPanel") || app.byName("portraitPage"); }, timeoutMs))
        return false;
    // The page slides in from the bottom for 600 ms.
    AppDriver::settle(900);
    return true;
}

} // namespace WindowFixture
