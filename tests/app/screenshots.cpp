// Renders the main screens offscreen to PNG files: scripts/screenshots runs it.
#include "support/shellharness.h"

#include "support/conversationfixture.h"
#include "support/screenfixture.h"

#include "app/loadingsteps.h"
#include "app/pages.h"
#include "base/async.h"
#include "fakemodelservice.h"
#include "ui/imageloader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked in statically, so its plugin has to be referenced here; otherwise the
// linker could drop it and the engine would not find its types.
Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

// Output folder, set once in main before the first shot; shoot builds each PNG path from it.
QString g_out;

/// Files written into the data folder before the window starts.
using DataSeed = std::function<void(const DataPaths &)>;

// Takes one picture in a fixed order: seed files, harness, loading steps, prepare, start, wait,
// drive, grab. seed sets settings, data writes files and prepare fills models before the window
// starts, while drive acts on the running window. A window that does not start costs only its own
// picture.
void shoot(const QString &name, const ShellHarness::Seed &seed,
    const std::function<void(ShellHarness &)> &drive, bool holdLoading = false,
    const DataSeed &data = {}, const std::function<void(ShellHarness &)> &prepare = {})
{
    // SHOTS is a case-sensitive part of a name, so "38-student" renders both 38-student-settings
    // and 38-student-settings-dark. Unset or empty renders everything.
    const QString only = qEnvironmentVariable("SHOTS");
    if (!only.isEmpty() && !name.contains(only))
        return;
    // A new home for each shot keeps settings and files from leaking into the next. It is declared
    // before the harness, so it is deleted only after the harness is gone.
    QTemporaryDir home;
    if (data) {
        // The loading steps read these files, so the folders are made and filled before the
        // harness exists.
        const DataPaths paths = DataPaths::forHome(home.path());
        for (const QString &folder : DataPaths::fixedFolders())
            QDir().mkpath(paths.folder(folder));
        data(paths);
    }
    ShellHarness harness(seed, home.path());
    // Without a data seed the steps stay default-constructed, and such a shot gets its content
    // from prepare or drive.
    LoadingSteps steps;
    if (data) {
        // The real catalogue and user files, nothing from the network.
        steps = defaultLoadingSteps(harness.context());
        steps.startWikiSync = {};
        steps.startAppDataFeed = {};
    }
    // Replaces the catalogue step with one that stays suspended far longer than the shot takes, so
    // loading is still going on when the window is grabbed.
    if (holdLoading)
        steps.loadCatalogue = []() -> QCoro::Task<QString> {
            co_await Async::pause(600000);
            co_return QString();
        };
    // Runs between construction and start, so the models are already filled when the window first
    // shows them.
    if (prepare)
        prepare(harness);
    if (!harness.start(steps)) {
        qWarning("%s: the window did not start", qPrintable(name));
        return;
    }
    // With loading held back the main page would not arrive, so only the other shots wait for it.
    if (!holdLoading)
        ShellHarness::waitFor(
            [&] { return harness.context().shell().page() == ShellController::MainPage; });
    // Lets the page come to rest before drive looks up items and clicks them.
    ShellHarness::settle(900);
    if (drive)
        drive(harness);
    // A second wait, for whatever drive opened or moved, so that the grab does not catch it
    // halfway.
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
    // The catalogue comes first because seedAvatars is handed it to draw the faces for. The shell
    // is connected last, once the data is in place.
    ScreenFixture::loadCatalogue(h.context());
    ScreenFixture::loadChatList(h.context());
    ScreenFixture::seedAvatars(h.context().catalogue(), h.context().pictures().cacheFolder());
    connectShell(h.context());
}

// Waits after opening, so that callers can look up the picker's controls straight away. Its
// signature also lets it be passed to shoot as drive.
void openPicker(ShellHarness &h)
{
    h.context().navigation().open(Page::StudentPicker);
    ShellHarness::settle(700);
}

// A missing item is skipped without a message; the picture is then taken without the menu.
void rightClick(ShellHarness &h, const QString &objectName)
{
    QQuickItem *item = h.find(objectName);
    if (!item)
        return;
    // The mouse event needs window coordinates, so the item's own centre is mapped to the scene. A
    // 200 by 60 item at (10, 300) is clicked at (110, 330).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(h.window(), Qt::RightButton, {}, centre.toPoint());
}

/// Opens the showcase conversation (every bubble kind, local pictures only) on the
/// conversation screen.
void openShowcase(ShellHarness &h)
{
    // The students are added before the chat that is written for one of them.
    ConversationFixture::addStudents(h.context());
    // The pictures go below the harness's own data folder, so they vanish with the temporary home.
    const QString pictures = h.paths().root() + QStringLiteral("/fixture-pictures");
    const QString uid = ConversationFixture::writeChat(h.context(), ConversationFixture::Alice,
        ConversationFixture::showcase(pictures, h.paths().chatPictureFolder()));
    // The list is read again after the chat has been written, so that it holds the new uid before
    // openChat is given it.
    h.context().chatList().loadChatList();
    h.context().navigation().openChat(uid);
    // Waits for the first message before the page opens, so that the view does not start out
    // empty.
    ShellHarness::waitFor([&] { return h.context().conversation().count() > 0; });
    h.context().navigation().open(Page::AiChat);
    ShellHarness::settle(600);
}

/// Scrolls the message list to its oldest messages.
void showOldest(ShellHarness &h)
{
    // The oldest messages lie at the end of this view, hence positionViewAtEnd. It is a QML method
    // with no public C++ class behind it, so it is called by name.
    if (QQuickItem *list = h.find(QStringLiteral("messageList")))
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
}

// Selects the settings section; the shots of its subpages call this first and then open their page
// on top.
void showSettings(ShellHarness &h)
{
    h.context().navigation().showSection(Navigation::Section::Settings);
}

/// A round-faced picture in one colour: the stand-in for a user's own pictures.
QByteArray face(const QColor &colour, int mood, int size = 256)
{
    // A new QImage holds undefined pixels, so it is filled before anything is painted.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour.lighter(170));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, colour.lighter(175));
    sky.setColorAt(1, colour.lighter(125));
    painter.fillRect(image.rect(), sky);
    // All shapes are measured in sixteenths of the side, so the face scales with size. At 256 one
    // unit is 16 and the head's radius is 83.2 pixels; at 160 they are 10 and 52.
    const double u = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 228, 206));
    painter.drawEllipse(QPointF(8 * u, 9 * u), 5.2 * u, 5.2 * u);
    painter.setBrush(colour.darker(150));
    // Qt counts angles in sixteenths of a degree, so 0 to 180 * 16 fills the upper half of the
    // ellipse: the hair.
    painter.drawChord(QRectF(2.6 * u, 3.2 * u, 10.8 * u, 8 * u), 0, 180 * 16);
    painter.setBrush(QColor(60, 50, 70));
    // Mood 2 flattens both eyes to look closed: at size 256 their half-height drops from 11.2 to
    // 3.2 pixels.
    painter.drawEllipse(QPointF(6 * u, 9.2 * u), 0.55 * u, mood == 2 ? 0.2 * u : 0.7 * u);
    painter.drawEllipse(QPointF(10 * u, 9.2 * u), 0.55 * u, mood == 2 ? 0.2 * u : 0.7 * u);
    QPen mouth(QColor(170, 70, 80), 0.45 * u);
    mouth.setCapStyle(Qt::RoundCap);
    painter.setPen(mouth);
    painter.setBrush(Qt::NoBrush);
    const QRectF smile(6.4 * u, 10.2 * u, 3.2 * u, 2.2 * u);
    // Mood 1 draws the top of the ellipse, from 30 to 150 degrees, so the mouth bends down. The
    // last branch draws the bottom, from 200 to 340 degrees, and serves moods 0 and 2.
    if (mood == 1)
        painter.drawArc(smile.translated(0, 1.3 * u), 30 * 16, 120 * 16); // sad
    else if (mood == 3)
        painter.drawEllipse(QPointF(8 * u, 12 * u), 0.7 * u, 0.9 * u); // surprised
    else
        painter.drawArc(smile, 200 * 16, 140 * 16);
    // Painting is finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    // The PNG is written into memory. A buffer has no file suffix to tell the format from, so save
    // is given it by name.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates missing parent folders and replaces an existing file. If the file cannot be opened,
// nothing is written and nothing is reported.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

/// Three custom students with pictures, nicknames for two game characters, and six diff
/// pictures for the first custom student.
void studentData(const DataPaths &paths)
{
    // Id, family name, given name and picture colour. The ids are used again by the shots: 123456
    // gets the diff pictures, and 234567 has no family name and no diffs.
    const QList<std::tuple<qint64, QString, QString, QColor>> students {
        { 123456, QStringLiteral("白鸟"), QStringLiteral("阿伊"), QColor(90, 140, 220) },
        { 234567, QString(), QStringLiteral("小春"), QColor(230, 120, 150) },
        { 345678, QStringLiteral("空井"), QStringLiteral("咲"), QColor(110, 180, 120) },
    };
    QJsonArray records;
    for (const auto &[id, family, given, colour] : students) {
        // For the first student this gives 123456.png in the custom avatar folder.
        const QString avatar = paths.customAvatarFolder() + QStringLiteral("/%1.png").arg(id);
        writeFile(avatar, face(colour, 0, 160));
        // The record is made by the app's own class, so the file has the shape that the app itself
        // writes.
        records.append(EStudent::custom(id, family, given, avatar).toRecordJson());
    }
    writeFile(
        paths.storePath(DataNames::Users, DataNames::DiyJson), QJsonDocument(records).toJson());
    // The outer keys are student ids, the inner keys number the names from 0. Student 201 has
    // three names, 203 has one, and so has the custom student 123456.
    writeFile(paths.storePath(DataNames::Users, DataNames::NickNameJson),
        QStringLiteral(
            R"({"201":{"0":"小丸","1":"泳装小丸","2":"运动小丸"},"203":{"0":"凛夏班长"},"123456":{"0":"阿伊酱"}})")
            .toUtf8());
    const QList<QColor> colours { QColor(90, 140, 220), QColor(230, 120, 150), QColor(240, 180, 80),
        QColor(110, 180, 120), QColor(150, 120, 210), QColor(80, 190, 200) };
    // The number is padded to two digits, giving ai_spr_00.png to ai_spr_05.png. The mood is i %
    // 4, so the six faces run through 0, 1, 2, 3, 0, 1.
    for (int i = 0; i < colours.size(); ++i)
        writeFile(paths.customDiffFolder(123456)
                + QStringLiteral("/ai_spr_%1.png").arg(i, 2, 10, QLatin1Char('0')),
            face(colours.at(i), i % 4));
}

// Goes through the settings section first, so the page opens above it, then waits until its items
// can be found.
void openStudentPage(ShellHarness &h, Page page)
{
    showSettings(h);
    h.context().navigation().open(page);
    ShellHarness::settle(600);
}

// A QML function with untyped parameters is matched by QVariant, so the argument has to be passed
// as one whatever it holds. A page that is not found is ignored.
void callPage(ShellHarness &h, const char *page, const char *function, const QVariant &argument)
{
    if (QObject *item = h.findObject(QString::fromLatin1(page)))
        QMetaObject::invokeMethod(item, function, Q_ARG(QVariant, argument));
}

/// Types into the window key by key (ASCII).
void typeText(ShellHarness &h, const QString &text)
{
    // toLatin1 turns a character outside Latin-1 into 0, so such text cannot be typed this way.
    // The keys go to the window, which hands them to the item with focus.
    for (const QChar c : text)
        QTest::keyClick(h.window(), c.toLatin1());
}

// These shots all pass a data seed, so they run the real loading steps over files instead of
// filling the models by hand.
void studentShots(const ShellHarness::Seed &dark, const ShellHarness::Seed &portrait)
{
    shoot(
        QStringLiteral("31-custom-students"), {},
        [](ShellHarness &h) { openStudentPage(h, Page::CustomStudents); }, false, studentData);
    // The empty lambda still counts as a data seed, so shoot makes the folders and runs the real
    // loading steps, only with no students in them.
    shoot(
        QStringLiteral("31-custom-students-empty"), {},
        [](ShellHarness &h) { openStudentPage(h, Page::CustomStudents); }, false,
        [](const DataPaths &) {});
    // The dialog needs time to open and take focus before the keys are sent.
    shoot(
        QStringLiteral("32-student-info-dialog"), {},
        [](ShellHarness &h) {
            openStudentPage(h, Page::CustomStudents);
            if (QQuickItem *add = h.find(QStringLiteral("addCustomStudentButton")))
                h.click(add);
            ShellHarness::settle(400);
            typeText(h, QStringLiteral("Ui"));
        },
        false, studentData);
    // Clicks the student who has no family name, so the row and its actions appear with a given
    // name only.
    shoot(
        QStringLiteral("33-student-actions"), dark,
        [](ShellHarness &h) {
            openStudentPage(h, Page::CustomStudents);
            if (QQuickItem *row = h.find(QStringLiteral("customStudent_234567")))
                h.click(row);
        },
        false, studentData);
    // The page needs to know whose pictures to show, so the student id travels along as a
    // navigation parameter. This student has all six.
    shoot(
        QStringLiteral("34-custom-diffs"), {},
        [](ShellHarness &h) {
            h.context().navigation().open(
                Page::CustomDiff, { { QStringLiteral("studentId"), 123456 } });
            ShellHarness::settle(800);
        },
        false, studentData);
    // Student 234567 was given no diff pictures, which brings up the empty state.
    shoot(
        QStringLiteral("34-custom-diffs-empty-portrait"), portrait,
        [](ShellHarness &h) {
            h.context().navigation().open(
                Page::CustomDiff, { { QStringLiteral("studentId"), 234567 } });
            ShellHarness::settle(800);
        },
        false, studentData);
    // Toggles the student with three names, the longest list in the seeded file.
    shoot(
        QStringLiteral("35-nicknames"), {},
        [](ShellHarness &h) {
            openStudentPage(h, Page::Nicknames);
            h.context().nicknameList().toggle(201);
        },
        false, studentData);
    // The dialog is opened by calling the page's own function, so no button has to be found in the
    // list.
    shoot(
        QStringLiteral("36-skin-dialog"), {},
        [](ShellHarness &h) {
            openStudentPage(h, Page::Nicknames);
            callPage(h, "nicknamePage", "addFor", 201);
        },
        false, studentData);
    // The wait between addFor and the typing lets the input appear, so that the letters reach it.
    shoot(
        QStringLiteral("37-nickname-input"), dark,
        [](ShellHarness &h) {
            openStudentPage(h, Page::Nicknames);
            h.context().nicknameList().toggle(203);
            callPage(h, "nicknamePage", "addFor", 203);
            ShellHarness::settle(400);
            typeText(h, QStringLiteral("Rin"));
        },
        false, studentData);
    shoot(
        QStringLiteral("38-student-settings"), {},
        [](ShellHarness &h) { openStudentPage(h, Page::StudentSettings); }, false, studentData);
    // The option is switched on before the page opens, so the page is drawn with it from the
    // start.
    shoot(
        QStringLiteral("38-student-settings-dark"), dark,
        [](ShellHarness &h) {
            h.context().studentSettings().setShowFamilyName(true);
            openStudentPage(h, Page::StudentSettings);
        },
        false, studentData);
}

void providerShots(const ShellHarness::Seed &dark)
{
    // The key field is looked up only after its provider's header has been clicked and the page
    // has settled. Clicking the field gives it the focus that typeText relies on.
    shoot(QStringLiteral("39-providers"), {}, [](ShellHarness &h) {
        showSettings(h);
        h.context().navigation().open(Page::Providers);
        ShellHarness::settle(600);
        if (QQuickItem *header = h.find(QStringLiteral("providerHeader_deepseek")))
            h.click(header);
        ShellHarness::settle(300);
        if (QQuickItem *key = h.find(QStringLiteral("apiKeyField_deepseek"))) {
            h.click(key);
            typeText(h, QStringLiteral("sk-0123456789"));
        }
    });
    // The local server lives in this function, not in the lambda, so it keeps answering for the
    // whole shot that follows.
    FakeModelService service;
    service.listen();
    // The answer lists three models; the second is the one chosen below, so the picture shows a
    // selected model from the list.
    service.setGetAnswer(QStringLiteral("/v1/models"),
        FakeResponse::json(
            R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.1:8b"},{"id":"deepseek-r1:14b"}]})"));
    const QString address = service.baseUrl();
    shoot(QStringLiteral("39-providers-models-dark"), dark, [address](ShellHarness &h) {
        // The provider is enabled, addressed and given its model before the page opens, and
        // fetchModels further down uses that address.
        h.context().providerSettings().prepare();
        h.context().providerSettings().setEnabled(QStringLiteral("custom"), true);
        h.context().providerSettings().setCustomUrl(QStringLiteral("custom"), address);
        h.context().providerSettings().chooseModel(
            QStringLiteral("custom"), QStringLiteral("llama3.1:8b"));
        showSettings(h);
        h.context().navigation().open(Page::Providers);
        ShellHarness::settle(600);
        if (QQuickItem *header = h.find(QStringLiteral("providerHeader_custom")))
            h.click(header);
        // Waits for the answer, so the model list is there before the scroll position is worked
        // out from the content height.
        QCoro::waitFor(h.context().providerSettings().fetchModels(QStringLiteral("custom")));
        ShellHarness::settle(300);
        // The expanded tile at the end of the page.
        if (QQuickItem *tile = h.find(QStringLiteral("providerTile_custom"))) {
            // Climbs from the tile to the scrolling view around it. Scrolling to the end means
            // contentHeight minus height: 1500 in a 648 high view gives 852, and content shorter
            // than the view gives 0.
            QQuickItem *flick = tile->parentItem();
            while (flick && !flick->inherits("QQuickFlickable"))
                flick = flick->parentItem();
            if (flick)
                flick->setProperty("contentY",
                    qMax(0.0, flick->property("contentHeight").toDouble() - flick->height()));
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setApplicationName(QStringLiteral("Wrenlet"));
    QGuiApplication app(argc, argv);
    // The controls style must be chosen before any QML that uses Qt Quick Controls is loaded,
    // hence before the first shot.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The first argument names the output folder; without it the pictures go to "screenshots"
    // below the working directory.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_out);

    // The seeds wait for each write to finish, so the setting is stored before the window starts.
    const auto dark
        = [](SettingsStore &s) { QCoro::waitFor(s.setInt(QStringLiteral("darkModeOption"), 1)); };
    const auto portrait = [](SettingsStore &s) {
        QCoro::waitFor(s.setBool(QStringLiteral("applyLandscape"), false));
    };
    const auto expressive = [](SettingsStore &s) {
        QCoro::waitFor(s.setBool(QStringLiteral("useM3Expressive"), true));
    };

    // The only shot that holds loading back, since it is meant to show the start screen.
    shoot(QStringLiteral("01-start"), {}, {}, true);
    shoot(QStringLiteral("02-landscape"), {}, {});
    shoot(QStringLiteral("03-portrait"), portrait, {});
    shoot(QStringLiteral("04-settings-light"), {}, [](ShellHarness &h) { showSettings(h); });
    shoot(QStringLiteral("05-settings-dark"), dark, [](ShellHarness &h) { showSettings(h); });
    shoot(QStringLiteral("06-settings-expressive"), expressive,
        [](ShellHarness &h) { showSettings(h); });
    shoot(QStringLiteral("07-software-settings"), {}, [](ShellHarness &h) {
        showSettings(h);
        h.context().navigation().open(Page::SoftwareSettings);
    });
    shoot(QStringLiteral("07-software-settings-dark"), dark, [](ShellHarness &h) {
        showSettings(h);
        h.context().navigation().open(Page::SoftwareSettings);
    });
    // The custom colour is stored as three decimal strings for red, green and blue, so the picker
    // opens on 90, 140, 220.
    shoot(
        QStringLiteral("10-colour-picker"),
        [](SettingsStore &s) {
            QCoro::waitFor(s.setInt(QStringLiteral("themeIndex"), 99));
            QCoro::waitFor(
                s.setStringList(QStringLiteral("customAppThemeColor"), { "90", "140", "220" }));
        },
        [](ShellHarness &h) {
            showSettings(h);
            h.context().navigation().open(Page::SoftwareSettings);
            ShellHarness::settle(500);
            if (QQuickItem *row = h.find(QStringLiteral("customColourRow")))
                h.click(row);
        });
    shoot(QStringLiteral("08-chat-style"), {}, [](ShellHarness &h) {
        showSettings(h);
        h.context().navigation().open(Page::ChatStyle);
    });
    // Runs two seeds on the same store. Capturing them by reference is fine because shoot is done
    // with the seed before it returns.
    shoot(
        QStringLiteral("09-portrait-settings-expressive"),
        [&](SettingsStore &s) {
            portrait(s);
            expressive(s);
        },
        showSettings);
    // From here on chatData is passed as prepare, with an empty data seed: the models are filled
    // directly and the default loading steps are not used.
    shoot(QStringLiteral("11-chat-list"), {}, {}, false, {}, chatData);
    shoot(QStringLiteral("12-chat-list-dark"), dark, {}, false, {}, chatData);
    shoot(QStringLiteral("13-chat-list-portrait"), portrait, {}, false, {}, chatData);
    // The row's object name ends in the uid of a chat from the fixture, so it has to change when
    // the fixture does.
    shoot(
        QStringLiteral("14-chat-menu"), {},
        [](ShellHarness &h) { rightClick(h, QStringLiteral("chatRow_WREND8HKM5S2S2ML2")); }, false,
        {}, chatData);
    shoot(QStringLiteral("15-picker"), {}, openPicker, false, {}, chatData);
    shoot(
        QStringLiteral("16-picker-filter"), {},
        [](ShellHarness &h) {
            // These shots do not run the default loading steps, so the schools offered by the
            // filter are loaded here, before the picker opens.
            h.context().appData().loadSchoolListFromAsset();
            openPicker(h);
            if (QQuickItem *button = h.find(QStringLiteral("pickerFilterButton")))
                h.click(button);
        },
        false, {}, chatData);
    shoot(QStringLiteral("17-picker-portrait"), portrait, openPicker, false, {}, chatData);
    // The add button is looked up only after the custom tab has been clicked and has settled.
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
        false, {}, chatData);
    // The function belongs to the portrait page, so this shot needs the portrait seed.
    shoot(
        QStringLiteral("19-celebration"), portrait,
        [](ShellHarness &h) {
            if (QObject *page = h.findObject(QStringLiteral("portraitPage")))
                QMetaObject::invokeMethod(page, "celebrate");
            ShellHarness::settle(200);
        },
        false, {}, chatData);
    shoot(QStringLiteral("21-conversation-newest"), {}, openShowcase);
    shoot(QStringLiteral("22-conversation-oldest"), {}, [](ShellHarness &h) {
        openShowcase(h);
        showOldest(h);
    });
    // Moves 520 pixels up from the newest messages, to a stretch that neither the newest nor the
    // oldest shot shows.
    shoot(QStringLiteral("23-conversation-portrait"), portrait, [](ShellHarness &h) {
        openShowcase(h);
        ShellHarness::settle(400);
        if (QQuickItem *list = h.find(QStringLiteral("messageList")))
            list->setProperty("contentY", list->property("contentY").toDouble() - 520);
    });
    shoot(QStringLiteral("24-conversation-dark"), dark, openShowcase);
    // Opens the dialog first, then flips its switch, so the picture shows the dialog with that
    // switch changed.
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
    studentShots(dark, portrait);
    providerShots(dark);
    return 0;
}
