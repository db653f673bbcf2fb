#include "ui/qttranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

/// Qt's own texts follow the desktop's language: the standard buttons of its dialogs.
class QtTranslationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const QString catalogue
            = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm";
        QVERIFY2(QFileInfo::exists(catalogue),
            "Qt's catalogues are missing (Debian package qt6-translations-l10n)");
    }
    // Each case starts without translators.
    void cleanup() { qDeleteAll(qApp->findChildren<QTranslator *>()); }

    void standardButtons_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("ownFolder");
        QTest::addColumn<int>("installed");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("open");
        QTest::newRow("Chinese desktop: Chinese buttons") << "zh_CN" << false << 2 << "取消"
                                                          << "打开";
        QTest::newRow("Taiwanese desktop: the catalogue of zh_TW")
            << "zh_TW" << false << 2 << "取消"
            << "開啟";
        QTest::newRow("English desktop: Qt's own English") << "en_US" << false << 0 << "Cancel"
                                                           << "Open";
        QTest::newRow("C locale: nothing looked for") << "C" << false << 0 << "Cancel"
                                                      << "Open";
        QTest::newRow("catalogues not installed: English, nothing breaks")
            << "zh_CN" << true << 0 << "Cancel"
            << "Open";
    }
    void standardButtons()
    {
        QFETCH(QString, locale);
        QFETCH(bool, ownFolder);
        QFETCH(int, installed);
        QFETCH(QString, cancel);
        QFETCH(QString, open);
        QTemporaryDir empty;
        QCOMPARE(QtTranslations::install(QLocale(locale), ownFolder ? empty.path() : QString()),
            installed);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), open);
    }
};

QTEST_GUILESS_MAIN(QtTranslationsTest)
#include "tst_qttranslations.moc"
