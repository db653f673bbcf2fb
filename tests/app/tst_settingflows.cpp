#include "shellfixture.h"

#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "base/async.h"
#include "support/logcapture.h"
#include "support/testhome.h"
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

/// The settings flows: window sliders, sync badge, auto-save, chat style, fonts, links and
/// providers.
class SettingFlowsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowSliders();
    void windowStaysOnItsScreen_data();
    void windowStaysOnItsScreen();
    void syncBadgeFollowsWikiSync();
    void autoSaveAsks_data();
    void autoSaveAsks();
    void chatStyleEditing();
    void emojiSizeText_data();
    void emojiSizeText();
    void fontFlow();
    void linksReportFailure();
    void providerCount_data();
    void providerCount();
};

void SettingFlowsTest::windowSliders()
{
    Fixture f;
    ShellController &shell = f.context->shell();
    QSignalSpy resize(&shell, &ShellController::windowResizeRequested);
    shell.windowHeightMoved(700.2);
    QCOMPARE(f.settings().customWindowHeight(), 701.0);
    QCOMPARE(resize.count(), 0);
    // Releasing the width at 1000 while the height slider shows 648.
    shell.windowWidthReleased(1000, 648);
    QCOMPARE(resize.count(), 1);
    QCOMPARE(resize.last(), QVariantList({ 1000, 648 }));
    QCOMPARE(f.settings().customWindowWidth(), 1000.0);
    QCOMPARE(f.storedValue("customWindowWidth"), QVariant(1000.0));
    QCOMPARE(f.storedValue("customWindowHeight"), QVariant(701.0));
    // Releasing the height resizes, and stores no width.
    shell.windowHeightReleased(1228.4, 500);
    QCOMPARE(resize.last(), QVariantList({ 1229, 500 }));
    QCOMPARE(f.settings().customWindowWidth(), 1000.0);
    QCOMPARE(WindowSliders::shown(921.01), 922);
}

void SettingFlowsTest::windowStaysOnItsScreen_data()
{
    QTest::addColumn<QRect>("current");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("expected");
    // A 1600×1000 screen with a 40 px panel at the top.
    QTest::newRow("room to grow: the corner stays")
        << QRect(100, 100, 1228, 648) << QSize(1400, 800) << QRect(100, 100, 1400, 800);
    QTest::newRow("would pass the right edge: moves left")
        << QRect(175, 175, 1228, 648) << QSize(1535, 648) << QRect(65, 175, 1535, 648);
    QTest::newRow("would pass the bottom: moves up")
        << QRect(100, 500, 1228, 486) << QSize(1228, 810) << QRect(100, 190, 1228, 810);
    QTest::newRow("smaller: the corner stays")
        << QRect(300, 300, 1228, 648) << QSize(921, 486) << QRect(300, 300, 921, 486);
    QTest::newRow("partly off the left: moves onto the screen")
        << QRect(-200, 100, 1228, 648) << QSize(1228, 648) << QRect(0, 100, 1228, 648);
    QTest::newRow("under the panel: moves below it")
        << QRect(100, 0, 1228, 648) << QSize(1228, 648) << QRect(100, 40, 1228, 648);
    QTest::newRow("larger than the screen: cut to it")
        << QRect(100, 100, 1228, 648) << QSize(1700, 1100) << QRect(0, 40, 1600, 960);
}

void SettingFlowsTest::windowStaysOnItsScreen()
{
    QFETCH(QRect, current);
    QFETCH(QSize, wanted);
    QFETCH(QRect, expected);
    QCOMPARE(WindowSliders::fit(current, wanted, QRect(0, 40, 1600, 960)), expected);
    // Without a known screen the size is taken as asked.
    QCOMPARE(WindowSliders::fit(current, wanted, QRect()), QRect(current.topLeft(), wanted));
}

void SettingFlowsTest::syncBadgeFollowsWikiSync()
{
    Fixture f;
    connectShell(*f.context);
    ShellController &shell = f.context->shell();
    QVERIFY(!shell.syncing());
    QCOMPARE(shell.syncBadge(), QString());

    // The sync reports (done, total); the badge shows the share it keeps.
    f.context->wikiSync().reportProgress(1, 3, "星野");
    QCOMPARE(shell.syncPercent(), 33);
    f.context->wikiSync().reportProgress(1, 4, "星野");
    QCOMPARE(shell.syncPercent(), 33); // never goes back

    shell.setSync(true, 42);
    QCOMPARE(shell.syncBadge(), QString("同步 42%"));
    shell.setSync(false, 100);
    QCOMPARE(shell.syncBadge(), QString());
}

void SettingFlowsTest::autoSaveAsks_data()
{
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stored");
    QTest::newRow("on, confirmed") << true << QVariant(true) << true << true;
    QTest::newRow("on, cancelled") << true << QVariant(false) << true << false;
    QTest::newRow("on, dialog closed") << true << QVariant() << true << false;
    QTest::newRow("off asks nothing") << false << QVariant(true) << false << false;
}

void SettingFlowsTest::autoSaveAsks()
{
    QFETCH(bool, switchOn);
    QFETCH(QVariant, answer);
    QFETCH(bool, asked);
    QFETCH(bool, stored);
    Fixture f([](SettingsStore &s) { QCoro::waitFor(s.setBool("autoSaveMessage", true)); });
    if (switchOn)
        f.settings().setValue("autoSaveMessage", false);
    f.answer = answer;
    QCoro::waitFor(f.context->settingsActions().changeAutoSave(switchOn));
    QCOMPARE(f.asked,
        asked ? QStringList(
            "confirm:警告！|频繁的保存操作可能会造成消息丢失，若出现消息丢失，请立即关闭该设置！")
              : QStringList());
    QCOMPARE(f.settings().autoSaveMessage(), stored);
    QCOMPARE(f.storedValue("autoSaveMessage"), QVariant(stored));
}

void SettingFlowsTest::chatStyleEditing()
{
    Fixture f;
    ChatStyleEditor &editor = f.context->chatStyle();
    QCOMPARE(editor.previewSender(), 115);
    editor.setBoxChannel(0, 10.2); // rounded up
    QCOMPARE(f.settings().normalBoxColor(), QColor(11, 91, 112));
    editor.setSide(1);
    QCOMPARE(editor.previewSender(), 1);
    QCOMPARE(editor.boxColour(), QColor(74, 138, 203));
    editor.setTextChannel(2, 0);
    QCOMPARE(f.settings().senseiFontColor(), QColor(255, 255, 0));
    editor.setRadius(8.5);
    QCOMPARE(f.settings().boxRadius(), 8.5);
    // Nothing is stored before "应用所有修改".
    QCOMPARE(f.stored("normalBoxColor"), QStringList());
    QVERIFY(QCoro::waitFor(editor.storeAll()));
    QCOMPARE(f.stored("normalBoxColor"), QStringList({ "11", "91", "112" }));
    QCOMPARE(f.stored("senseiFontColor"), QStringList({ "255", "255", "0" }));
    QCOMPARE(f.storedValue("boxRadius"), QVariant(8.5));
    QCOMPARE(f.storedValue("emojiSize"), QVariant(130.0));
    // "恢复默认数值" puts back and stores the defaults.
    QSignalSpy reset(&editor, &ChatStyleEditor::reset);
    QCoro::waitFor(editor.runRestoreDefaults());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(f.settings().boxRadius(), 6.0);
    QCOMPARE(f.settings().senseiFontColor(), QColor(255, 255, 255));
    QCOMPARE(f.stored("normalBoxColor"), QStringList({ "76", "91", "112" }));
    QCOMPARE(f.storedValue("boxRadius"), QVariant(6.0));
}

void SettingFlowsTest::emojiSizeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("size");
    QTest::newRow("a whole number") << "90" << 90.0;
    QTest::newRow("zero is ignored") << "0" << 130.0;
    QTest::newRow("negative is ignored") << "-5" << 130.0;
    QTest::newRow("letters are ignored") << "abc" << 130.0;
    QTest::newRow("a fraction is ignored") << "12.5" << 130.0;
    QTest::newRow("empty is ignored") << "" << 130.0;
}

void SettingFlowsTest::emojiSizeText()
{
    QFETCH(QString, text);
    QFETCH(double, size);
    Fixture f;
    QCOMPARE(f.context->chatStyle().setEmojiSizeText(text), size != 130.0);
    QCOMPARE(f.settings().emojiSize(), size);
}

void SettingFlowsTest::fontFlow()
{
    Fixture f;
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    const QString copy = f.context->paths().customFontFile();

    // A file that is no font is refused when it is picked: nothing is copied or stored,
    // so the next start has nothing to fall back from.
    const QString notAFont = f.home.path() + "/MyFont.otf";
    QVERIFY(TestHome::writeFile(notAFont, "font bytes"));
    f.answer = QStringList { notAFont };
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(toasts.last().first().toString(), QString("所选文件不是可用的字体"));
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(f.settings().customFont(), QString());
    QCOMPARE(f.storedValue("customFont"), QVariant());
    QVERIFY(!f.context->ui().busy());

    const QString source = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (!QFile::exists(source))
        QSKIP("DejaVu fonts are not installed");
    f.answer = QStringList { source };
    QSignalSpy busy(&f.context->ui(), &Interaction::busyChanged);
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(TestHome::readFile(copy), TestHome::readFile(source));
    QCOMPARE(f.settings().customFont(), copy);
    QCOMPARE(f.storedValue("customFont"), QVariant(copy));
    QCOMPARE(toasts.last().first().toString(), QString("设置成功，重启后生效"));
    QCOMPARE(busy.count(), 2); // shown, then hidden
    QVERIFY(!f.context->ui().busy());

    // With a font set, the flow offers to clear it; the copy stays.
    f.asked.clear();
    f.answer = true;
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(f.asked, QStringList("confirm:已设置字体|老师您已设置字体，是否清除当前设置"));
    QCOMPARE(f.settings().customFont(), QString());
    QVERIFY(QFile::exists(copy));

    // Cancelling the picker changes nothing.
    f.answer = QStringList();
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(f.settings().customFont(), QString());
}

void SettingFlowsTest::linksReportFailure()
{
    Fixture f;
    QStringList opened;
    bool works = false;
    f.context->settingsActions().setOpener([&](const QString &address) {
        opened << address;
        return works;
    });
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    f.context->settingsActions().openWebsite();
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), QString("打开失败"));
    works = true;
    f.context->settingsActions().openTutorial();
    f.context->settingsActions().openMaintainer();
    QCOMPARE(toasts.count(), 1);
    const ServiceAddresses &services = f.context->services();
    QCOMPARE(
        opened, QStringList({ services.websiteUrl, services.tutorialUrl, services.maintainerUrl }));
    f.context->settingsActions().requestPermissions();
    QCOMPARE(toasts.last().first().toString(), QString("申请完毕"));
}

void SettingFlowsTest::providerCount_data()
{
    QTest::addColumn<QString>("configs");
    QTest::addColumn<int>("count");
    QTest::newRow("fresh store: deepseek") << "" << 1;
    QTest::newRow("none enabled counts 1")
        << R"({"deepseek":{"enabled":false},"openai":{"enabled":false}})" << 1;
    QTest::newRow("two of four")
        << R"({"a":{"enabled":true},"b":{"enabled":false},"c":{},"d":{"enabled":true}})" << 2;
}

void SettingFlowsTest::providerCount()
{
    QFETCH(QString, configs);
    QFETCH(int, count);
    Fixture f([&](SettingsStore &s) {
        if (!configs.isEmpty())
            QCoro::waitFor(s.setString("aiProviderConfigs", configs));
    });
    QCOMPARE(f.context->settingsActions().enabledProviderCount(), count);
}

QTEST_MAIN(SettingFlowsTest)
#include "tst_settingflows.moc"
