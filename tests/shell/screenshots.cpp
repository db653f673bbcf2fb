// Renders the main screens offscreen to PNG files: scripts/screenshots runs it.
#include "shellharness.h"

#include "../aiscreen/conversationfixture.h"
#include "../chatscreens/screenfixture.h"

#include "app/async.h"
#include "app/loadingsteps.h"
#include "app/qml/imageloader.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

QString g_out;

void shoot(const QString &name, const ShellHarness::Seed &seed,
    const std::function<void(ShellHarness &)> &drive, bool holdLoading = false,
    const std::function<void(ShellHarness &)> &prepare = {})
{
    const QString only = qEnvironmentVariable("SHOTS");
    if (!only.isEmpty() && !name.contains(only))
        return;
    QTemporaryDir home;
    ShellHarness harness(seed, home.path());
    LoadingSteps steps;
    if (holdLoading)
        steps.loadCatalogue = []() -> QCoro::Task<QString> {
            co_await Async::pause(600000);
            co_return QString();
        };
    if (prepare)
        prepare(harness);
    if (!harness.start(steps)) {
        qWarning("%s: the window did not start", qPrintable(name));
        return;
    }
    if (!holdLoading)
        ShellHarness::waitFor(
            [&] { return harness.context().shell().page() == ShellController::MainPage; });
    ShellHarness::settle(900);
    if (drive)
        drive(harness);
    ShellHarness::settle(700);
    const QImage image = harness.window()->grabWindow();
    const QString file = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!image.save(file))
        qWarning("cannot write %s", qPrintable(file));
    else
        qInfo("%s", qPrintable(file));
}

/// The conversation screens' data: the catalogue with drawn faces, birthdays near the
/// fixture's day, groups with chats and unread counts, and the shell's tools.
void chatData(ShellHarness &h)
{
    ScreenFixture::loadCatalogue(h.context());
    ScreenFixture::loadChatList(h.context());
    ScreenFixture::seedAvatars(h.context().catalogue(), ImageLoader::shared()->cacheFolder());
    connectShell(h.context());
}

void openPicker(ShellHarness &h)
{
    h.context().shell().openRoute(
        QStringLiteral("qrc:/qt/qml/Wrenlet/students/qml/StudentPickerPage.qml"));
    ShellHarness::settle(700);
}

void rightClick(ShellHarness &h, const QString &objectName)
{
    QQuickItem *item = h.find(objectName);
    if (!item)
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(h.window(), Qt::RightButton, {}, centre.toPoint());
}

/// Opens the showcase conversation (every bubble kind, local pictures only) on the
/// conversation screen.
void openShowcase(ShellHarness &h)
{
    ConversationFixture::addStudents(h.context());
    const QString pictures = h.paths().root() + QStringLiteral("/fixture-pictures");
    ConversationFixture::writeChat(h.context(), ConversationFixture::Alice,
        ConversationFixture::showcase(pictures, h.paths().chatPictureFolder()));
    h.context().chatList().loadChatList();
    h.context().conversation().openChatAt(0, 0, h.context().shell().landscape());
    ShellHarness::waitFor([&] { return h.context().conversation().count() > 0; });
    h.context().shell().openPage(QStringLiteral("qrc:/qt/qml/Wrenlet/ai/qml/AiChatPage.qml"));
    ShellHarness::settle(600);
}

/// Scrolls the message list to its oldest messages.
void showOldest(ShellHarness &h)
{
    if (QQuickItem *list = h.find(QStringLiteral("messageList")))
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
}

void setRail(ShellHarness &h, int index)
{
    if (QObject *page = h.findObject(QStringLiteral("landscapePage")))
        page->setProperty("railIndex", index);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setApplicationName(QStringLiteral("Wrenlet"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_out);

    const auto dark
        = [](SettingsStore &s) { QCoro::waitFor(s.setInt(QStringLiteral("darkModeOption"), 1)); };
    const auto portrait = [](SettingsStore &s) {
        QCoro::waitFor(s.setBool(QStringLiteral("applyLandscape"), false));
    };
    const auto expressive = [](SettingsStore &s) {
        QCoro::waitFor(s.setBool(QStringLiteral("useM3Expressive"), true));
    };

    shoot(QStringLiteral("01-start"), {}, {}, true);
    shoot(QStringLiteral("02-landscape"), {}, {});
    shoot(QStringLiteral("03-portrait"), portrait, {});
    shoot(QStringLiteral("04-settings-light"), {}, [](ShellHarness &h) { setRail(h, 1); });
    shoot(QStringLiteral("05-settings-dark"), dark, [](ShellHarness &h) { setRail(h, 1); });
    shoot(QStringLiteral("06-settings-expressive"), expressive,
        [](ShellHarness &h) { setRail(h, 1); });
    shoot(QStringLiteral("07-software-settings"), {}, [](ShellHarness &h) {
        setRail(h, 1);
        h.context().shell().openPage(
            QStringLiteral("qrc:/qt/qml/Wrenlet/ui/qml/SoftwareSettingsPage.qml"));
    });
    shoot(QStringLiteral("07-software-settings-dark"), dark, [](ShellHarness &h) {
        setRail(h, 1);
        h.context().shell().openPage(
            QStringLiteral("qrc:/qt/qml/Wrenlet/ui/qml/SoftwareSettingsPage.qml"));
    });
    shoot(
        QStringLiteral("10-colour-picker"),
        [](SettingsStore &s) {
            QCoro::waitFor(s.setInt(QStringLiteral("themeIndex"), 99));
            QCoro::waitFor(
                s.setStringList(QStringLiteral("customAppThemeColor"), { "90", "140", "220" }));
        },
        [](ShellHarness &h) {
            setRail(h, 1);
            h.context().shell().openPage(
                QStringLiteral("qrc:/qt/qml/Wrenlet/ui/qml/SoftwareSettingsPage.qml"));
            ShellHarness::settle(500);
            if (QQuickItem *row = h.find(QStringLiteral("customColourRow")))
                h.click(row);
        });
    shoot(QStringLiteral("08-chat-style"), {}, [](ShellHarness &h) {
        setRail(h, 1);
        h.context().shell().openPage(
            QStringLiteral("qrc:/qt/qml/Wrenlet/ui/qml/ChatStylePage.qml"));
    });
    shoot(
        QStringLiteral("09-portrait-settings-expressive"),
        [&](SettingsStore &s) {
            portrait(s);
            expressive(s);
        },
        [](ShellHarness &h) {
            if (QObject *page = h.findObject(QStringLiteral("portraitPage")))
                page->setProperty("tab", 1);
        });
    shoot(QStringLiteral("11-chat-list"), {}, {}, false, chatData);
    shoot(QStringLiteral("12-chat-list-dark"), dark, {}, false, chatData);
    shoot(QStringLiteral("13-chat-list-portrait"), portrait, {}, false, chatData);
    shoot(
        QStringLiteral("14-chat-menu"), {},
        [](ShellHarness &h) { rightClick(h, QStringLiteral("chatRow_WREND8HKM5S2S2ML2")); }, false,
        chatData);
    shoot(QStringLiteral("15-picker"), {}, openPicker, false, chatData);
    shoot(
        QStringLiteral("16-picker-filter"), {},
        [](ShellHarness &h) {
            h.context().appData().loadSchoolListFromAsset();
            openPicker(h);
            if (QQuickItem *button = h.find(QStringLiteral("pickerFilterButton")))
                h.click(button);
        },
        false, chatData);
    shoot(QStringLiteral("17-picker-portrait"), portrait, openPicker, false, chatData);
    shoot(
        QStringLiteral("18-picker-add"), {},
        [](ShellHarness &h) {
            openPicker(h);
            if (QQuickItem *tab = h.find(QStringLiteral("pickerTabCustom")))
                h.click(tab);
            ShellHarness::settle(300);
            if (QQuickItem *add = h.find(QStringLiteral("pickerAddButton")))
                h.click(add);
        },
        false, chatData);
    shoot(
        QStringLiteral("19-celebration"), portrait,
        [](ShellHarness &h) {
            if (QObject *page = h.findObject(QStringLiteral("portraitPage")))
                QMetaObject::invokeMethod(page, "celebrate");
            ShellHarness::settle(200);
        },
        false, chatData);
    shoot(QStringLiteral("21-conversation-newest"), {}, openShowcase);
    shoot(QStringLiteral("22-conversation-oldest"), {}, [](ShellHarness &h) {
        openShowcase(h);
        showOldest(h);
    });
    shoot(QStringLiteral("23-conversation-portrait"), portrait, [](ShellHarness &h) {
        openShowcase(h);
        ShellHarness::settle(400);
        if (QQuickItem *list = h.find(QStringLiteral("messageList")))
            list->setProperty("contentY", list->property("contentY").toDouble() - 520);
    });
    shoot(QStringLiteral("24-conversation-dark"), dark, openShowcase);
    shoot(QStringLiteral("25-ai-config-dialog"), {}, [](ShellHarness &h) {
        openShowcase(h);
        if (QQuickItem *button = h.find(QStringLiteral("configButton")))
            h.click(button);
        ShellHarness::settle(400);
        if (QQuickItem *workspace = h.find(QStringLiteral("workspaceSwitch")))
            h.click(workspace);
    });
    shoot(QStringLiteral("26-student-strip"), {}, [](ShellHarness &h) {
        openShowcase(h);
        if (QQuickItem *avatar = h.find(QStringLiteral("composerAvatar")))
            h.click(avatar);
    });
    return 0;
}
