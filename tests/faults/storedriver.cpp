// Runs one step of a fault run on the data folder of $HOME with the real library code:
//
// <store> is one of chatlist, conversation, settings, diy, nickname, labels, catalogue,
// firststart (the first start's folders and seed files).
//
//   storedriver seed  <store>   prepares the folder and saves the store's old version
//   storedriver save  <store>   starts the app's objects, loads, and saves the new version
//                               once; the save itself is bracketed by wrenlet_fault_arm()
//                               and wrenlet_fault_disarm() of the preloaded fault shim
//   storedriver start           the headless start-up: folders, settings, loading steps;
//                               prints one line "state: ..." that sums up what was loaded
//
// Exit code 0 when the step went through, 1 when it failed (the reason on stdout), 2 for a
// wrong command line. "save" prints "saved: ok" or "saved: failed ..." and "steps: N".
#include "ai/aichatconfig.h"
#include "ai/imagetagstore.h"
#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "app/startup.h"
#include "students/catalogueloader.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>
#include <dlfcn.h>

namespace {

constexpr qint64 CustomId = 100001;
const QString LabelTag = QStringLiteral("普通#1");

void out(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void armFaults()
{
    if (auto arm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "wrenlet_fault_arm")))
        arm();
}

long disarmFaults()
{
    if (auto disarm = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlet_fault_disarm")))
        return disarm();
    return -1;
}

/// The first AI chat of the chat list, if any.
std::optional<ChatTile> firstChat(AppContext &c)
{
    for (const ChatTileGroup &group : c.chatList().groups())
        for (const ChatTile &tile : group.chatTiles)
            return tile;
    return std::nullopt;
}

/// A cache the next start trusts: the catalogue asset's elements and copies of them under
/// wiki-only ids, at least `CatalogueLoader::TrustedMinimum` in all. `renamed` changes the
/// first student's introduction, so the two versions differ in one record.
QJsonArray catalogueElements(bool renamed)
{
    QFile file(QStringLiteral(WRENLET_SOURCE_DIR "/assets/students.json"));
    file.open(QIODevice::ReadOnly);
    const QJsonArray asset = QJsonDocument::fromJson(file.readAll()).array();
    QJsonArray elements = asset;
    for (qsizetype i = 0;
         !asset.isEmpty() && elements.size() < CatalogueLoader::TrustedMinimum + 10; ++i) {
        QJsonObject copy = asset.at(i % asset.size()).toObject();
        copy.insert(QStringLiteral("id"), 100 + i);
        elements.append(copy);
    }
    if (renamed && !elements.isEmpty()) {
        QJsonObject first = elements.first().toObject();
        first.insert(QStringLiteral("introduction"), QStringLiteral("缓存的新版本"));
        elements[0] = first;
    }
    return elements;
}

/// A context on the data folder of $HOME with its settings loaded and every loading step
/// run: through the start screen's sequence (`throughShell`), or the loaders alone.
QCoro::Task<std::unique_ptr<AppContext>> loadedContext(QStringList *loadFailures, bool throughShell)
{
    const Result<DataPaths> paths = Startup::resolveDataRoot();
    auto context = std::make_unique<AppContext>(*paths, SettingsStore::defaultFilePath());
    if (const Result<> prepared = Startup::prepareFolders(*paths); !prepared)
        *loadFailures << QStringLiteral("folders: ") + prepared.error().text;
    if (const Result<> settings = co_await context->loadSettings(); !settings)
        *loadFailures << QStringLiteral("settings: ") + settings.error().text;
    QObject::connect(
        &context->ui(), &Interaction::toastRequested, [loadFailures](const QString &t) {
            if (t.startsWith(QStringLiteral("加载")))
                *loadFailures << t;
        });
    context->ui().setResponder(
        [](const QString &, const QVariantMap &) { return QVariant(false); });
    if (throughShell) {
        context->shell().setLoadingSteps(defaultLoadingSteps(*context));
        co_await context->shell().runLoading();
    } else {
        // The same loaders without the start screen's pause before the main page.
        const LoadingSteps steps = defaultLoadingSteps(*context);
        if (const QString failed = co_await steps.loadCatalogue(); !failed.isEmpty())
            *loadFailures << failed;
        for (const LoadingSteps::UserFile &file : steps.userFiles) {
            const QString failed = co_await file.load();
            if (!failed.isEmpty())
                *loadFailures << file.displayName + QStringLiteral(": ") + failed;
        }
    }
    context->writer().waitForIdle();
    co_return context;
}

/// Writes the first version of `store` (the settings point every service at a closed port).
QCoro::Task<bool> seed(AppContext &c, const QString &store)
{
    if (!co_await c.store().setDouble(QStringLiteral("customWindowWidth"), 1200))
        co_return false;
    if (store == u"chatlist" || store == u"conversation" || store == u"labels") {
        c.chatList().selectGroup(0);
        const EStudent student = c.catalogue().studentById(201);
        const QString id = co_await c.chatList().addAiChat(student);
        if (id.isEmpty())
            co_return false;
        if (store == u"labels") {
            AiChatConfig config;
            config.imageTags.insert(QStringLiteral("开心#1"), QStringLiteral("开心"));
            co_return config.write(c.paths().aiChatConfigFile(id));
        }
        if (store == u"conversation") {
            const std::optional<ChatTile> tile = firstChat(c);
            if (!co_await c.conversation().openChat(*tile, OpenConversation::Layout::Landscape))
                co_return false;
            c.conversation().appendTurn(1, QStringLiteral("老师的第一句"));
            c.conversation().appendTurn(student.id, QStringLiteral("学生的回答"));
            const Result<> saved = co_await c.conversation().saveConversation();
            co_return saved.ok();
        }
        co_return true;
    }
    if (store == u"settings")
        co_return true;
    if (store == u"diy" || store == u"nickname") {
        const Result<> added = co_await c.studentFiles().addCustomStudent(
            EStudent::custom(CustomId, QStringLiteral("旧"), QStringLiteral("学生"), QString()));
        if (store == u"nickname" && added)
            co_return (co_await c.studentFiles().setNickname(CustomId, 0, QStringLiteral("旧昵称")))
                .ok();
        co_return added.ok();
    }
    if (store == u"catalogue") {
        const Result<bool> written
            = CatalogueLoader::writeCache(catalogueElements(false), c.paths().catalogueCacheFile());
        co_return written.ok() && *written;
    }
    co_return false;
}

/// Saves the second version of `store`; only the save itself runs armed.
QCoro::Task<Result<>> save(AppContext &c, const QString &store)
{
    if (store == u"chatlist") {
        const std::optional<ChatTile> tile = firstChat(c);
        if (!tile)
            co_return Result<>::failure(QStringLiteral("no chat"));
        c.chatList().setUnreadNum(tile->chatTileUID, 7, false);
        armFaults();
        co_return co_await c.chatList().saveChatList();
    }
    if (store == u"conversation") {
        const std::optional<ChatTile> tile = firstChat(c);
        if (!tile
            || !co_await c.conversation().openChat(*tile, OpenConversation::Layout::Landscape))
            co_return Result<>::failure(QStringLiteral("no chat to open"));
        c.writer().waitForIdle();
        c.conversation().appendTurn(1, QStringLiteral("老师的第二句"));
        armFaults();
        co_return co_await c.conversation().saveConversation();
    }
    if (store == u"settings") {
        armFaults();
        const bool ok = co_await c.store().setDouble(QStringLiteral("customWindowWidth"), 1300);
        co_return ok ? Result<>::success() : Result<>::failure(c.store().lastError());
    }
    if (store == u"diy") {
        armFaults();
        co_return co_await c.studentFiles().addCustomStudent(EStudent::custom(
            CustomId + 1, QStringLiteral("新"), QStringLiteral("学生"), QString()));
    }
    if (store == u"nickname") {
        armFaults();
        co_return co_await c.studentFiles().setNickname(CustomId, 0, QStringLiteral("新昵称"));
    }
    if (store == u"labels") {
        const std::optional<ChatTile> tile = firstChat(c);
        ImageTagStore tags(c.paths().aiChatConfigFile(tile->chatTileUID));
        armFaults();
        co_return tags.saveOne(LabelTag, QStringLiteral("害羞"))
            ? Result<>::success()
            : Result<>::failure(QStringLiteral("label not saved"));
    }
    if (store == u"catalogue") {
        armFaults();
        const Result<bool> written
            = CatalogueLoader::writeCache(catalogueElements(true), c.paths().catalogueCacheFile());
        co_return written ? Result<>::success() : Result<>(written.error());
    }
    co_return Result<>::failure(QStringLiteral("unknown store ") + store);
}

/// One line that sums up what the start loaded: the chat list, the opened conversation and
/// its labels, the custom students, nicknames, usual students, the catalogue and a setting.
QCoro::Task<QString> state(AppContext &c)
{
    QStringList parts;
    for (const ChatTileGroup &group : c.chatList().groups()) {
        QStringList tiles;
        for (const ChatTile &tile : group.chatTiles)
            tiles << tile.tileTitle + QLatin1Char('/') + QString::number(tile.unreadNum);
        parts << group.groupName + QLatin1Char('[') + tiles.join(QLatin1Char(','))
                + QLatin1Char(']');
    }
    if (const std::optional<ChatTile> tile = firstChat(c)) {
        if (co_await c.conversation().openChat(*tile, OpenConversation::Layout::Landscape)) {
            QStringList turns;
            for (const QJsonValue &turn : c.conversation().messages())
                turns << turn.toObject().value(QStringLiteral("content")).toString();
            parts << QStringLiteral("turns=") + turns.join(QLatin1Char('|'));
        }
        const AiChatConfigFile config
            = AiChatConfigFile::read(c.paths().aiChatConfigFile(tile->chatTileUID));
        if (config.imageTags)
            parts << QStringLiteral("labels=")
                    + QString::fromUtf8(QJsonDocument(config.imageTags->toJsonObject())
                                            .toJson(QJsonDocument::Compact));
    }
    QStringList custom;
    for (const EStudent &student : c.catalogue().customStudents().values())
        custom << QString::number(student.id) + QLatin1Char(':')
                + StudentUserFiles::nameText(student);
    parts << QStringLiteral("custom=") + custom.join(QLatin1Char(','));
    parts << QStringLiteral("nicknames=")
            + QString::fromUtf8(QJsonDocument(c.catalogue().nicknames().toJsonObject())
                                    .toJson(QJsonDocument::Compact));
    parts << QStringLiteral("usual=") + c.catalogue().usualStudents().join(QLatin1Char(','));
    const EStudent first = c.catalogue().studentById(201);
    parts << QStringLiteral("catalogue=%1,%2")
                 .arg(c.catalogue().mainCatalogue().size())
                 .arg(first.introduction);
    parts << QStringLiteral("width=%1").arg(c.settings().customWindowWidth());
    co_return parts.join(QLatin1Char(';'));
}

QCoro::Task<int> run(QString step, QString store)
{
    if (step == u"seed") {
        SettingsStore offline(SettingsStore::defaultFilePath());
        offline.load();
        TestHome::seedOfflineServices(offline);
        offline.flushNow();
        if (store == u"firststart")
            co_return 0;
    }
    if (step == u"save" && store == u"firststart") {
        // The first start's folders and seed files, before anything else runs.
        armFaults();
        const Result<> prepared = Startup::prepareFolders(*Startup::resolveDataRoot());
        const long steps = disarmFaults();
        out(prepared ? QStringLiteral("saved: ok")
                     : QStringLiteral("saved: failed ") + prepared.error().text);
        out(QStringLiteral("steps: %1").arg(steps));
        co_return 0;
    }
    QStringList failures;
    std::unique_ptr<AppContext> context = co_await loadedContext(&failures, step == u"start");
    AppContext &c = *context;
    int code = 0;
    if (step == u"seed") {
        if (!co_await seed(c, store)) {
            out(QStringLiteral("seed failed"));
            code = 1;
        }
    } else if (step == u"save") {
        const Result<> saved = co_await save(c, store);
        c.writer().waitForIdle();
        c.store().flushNow();
        const long steps = disarmFaults();
        out(saved ? QStringLiteral("saved: ok")
                  : QStringLiteral("saved: failed ") + saved.error().text);
        out(QStringLiteral("steps: %1").arg(steps));
    } else if (step == u"start") {
        if (c.shell().page() != ShellController::MainPage)
            failures << QStringLiteral("main page not reached");
        out(QStringLiteral("state: ") + co_await state(c));
        for (const QString &failure : std::as_const(failures))
            out(QStringLiteral("failure: ") + failure);
        code = failures.isEmpty() ? 0 : 1;
    } else {
        code = 2;
    }
    c.shutdown();
    co_return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    int code = 2;
    QTimer::singleShot(0, [&] {
        QCoro::connect(run(args.at(1), args.value(2)), &app, [&](int result) {
            code = result;
            app.exit(0);
        });
    });
    app.exec();
    return code;
}
