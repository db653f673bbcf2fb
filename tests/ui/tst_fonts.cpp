#include "bubbleviews.h"
#include "ui/fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace {

const QString FullFace = "Noto Sans CJK SC";
const QString SystemCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

QImage render(const QString &family, bool bold, const QString &text)
{
    QFont font(family);
    font.setPixelSize(40);
    font.setBold(bold);
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 20, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(10, 55, text);
    return image;
}

bool blank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

} // namespace

class TestFonts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Fonts::mapBuiltInFamily(); }

    // Without both files registering as the small face, the built-in family keeps exactly
    // the faces it had.
    void notUsedWithoutTheFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("folder missing") << QStringList() << QByteArray();
        QTest::newRow("bold missing")
            << QStringList { "WrenletUISans-Regular.otf" } << QByteArray("system");
        QTest::newRow("not fonts")
            << QStringList { "WrenletUISans-Regular.otf", "WrenletUISans-Bold.otf" }
            << QByteArray("not a font");
        QTest::newRow("another family") << QStringList { "WrenletUISans-Regular.otf",
            "WrenletUISans-Bold.otf" } << QByteArray("system");
    }
    void notUsedWithoutTheFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString folder = files.isEmpty() ? dir.path() + "/gone" : dir.path();
        for (const QString &name : files) {
            const QString path = folder + "/" + name;
            if (content == "system") {
                if (!QFile::exists(SystemCollection))
                    QSKIP("the system's CJK face is not installed");
                QVERIFY(QFile::link(SystemCollection, path));
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(content);
            }
        }
        const QStringList before = QFont::substitutes(Fonts::BuiltIn);
        QVERIFY(!Fonts::loadBuiltInSubset({ folder }));
        QCOMPARE(QFont::substitutes(Fonts::BuiltIn), before);
    }

    // Listing the small face first and taking it out again: the rest of the list stays as it
    // was, and a step that is already so changes nothing (the start relies on that, while
    // another thread may read the list).
    void listedAndUnlisted()
    {
        QTemporaryDir empty;
        QVERIFY(!Fonts::hasSubsetFiles({ empty.path() }));
        const QString subset = Fonts::Subset.toLower();
        Fonts::preferSubset(false);
        const QStringList without = QFont::substitutes(Fonts::BuiltIn);
        QVERIFY(!without.contains(subset));
        Fonts::preferSubset(true);
        Fonts::preferSubset(true);
        QCOMPARE(QFont::substitutes(Fonts::BuiltIn), QStringList { subset } + without);
        Fonts::preferSubset(false);
        QCOMPARE(QFont::substitutes(Fonts::BuiltIn), without);
    }

    // The built files are found and put first; a second call changes nothing.
    void usedFromTheBuildTree()
    {
#ifndef WRENLET_FONTS_BUILT
        QSKIP("the small face is not built here (no fontTools or system face)");
#endif
        const QStringList before = QFont::substitutes(Fonts::BuiltIn);
        QVERIFY(Fonts::loadBuiltInSubset());
        QVERIFY(Fonts::loadBuiltInSubset());
        // Qt keeps the names of substitutions in lower case.
        const QString subset = Fonts::Subset.toLower();
        QStringList after = QFont::substitutes(Fonts::BuiltIn);
        QCOMPARE(after.value(0), subset);
        after.removeFirst();
        QCOMPARE(after, QStringList(before.mid(before.value(0) == subset ? 1 : 0)));
        QVERIFY(!after.contains(subset));

        for (const bool bold : { false, true }) {
            QFont font(Fonts::BuiltIn);
            font.setBold(bold);
            const QFontInfo info(font);
            QCOMPARE(info.family(), Fonts::Subset);
            QCOMPARE(info.bold(), bold);
        }
    }

    // Text in the built-in family draws exactly as in the full face, also for characters
    // the small face lacks (they fall back to the full face one by one). It runs after the
    // refused folders above: a system face one of them left registered would draw the full
    // face differently here.
    void drawsAsTheFullFace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("inSubset");
        QTest::newRow("common") << QString("你好，世界! Ab") << false << true;
        QTest::newRow("common bold") << QString("设置：字体") << true << true;
        QTest::newRow("rare") << QString("龘") << false << false;
        QTest::newRow("rare bold") << QString("龘") << true << false;
        QTest::newRow("mixed") << QString("我龘你") << false << false;
    }
    void drawsAsTheFullFace()
    {
#ifndef WRENLET_FONTS_BUILT
        QSKIP("the small face is not built here (no fontTools or system face)");
#endif
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(bool, inSubset);
        QVERIFY(Fonts::loadBuiltInSubset());

        QFont font(Fonts::BuiltIn);
        font.setBold(bold);
        const QRawFont primary = QRawFont::fromFont(font);
        QCOMPARE(primary.familyName().toLower(), Fonts::Subset.toLower());
        bool allThere = true;
        for (const QChar c : text)
            allThere = allThere && primary.supportsCharacter(c);
        QCOMPARE(allThere, inSubset);

        const QImage shown = render(Fonts::BuiltIn, bold, text);
        QVERIFY(!blank(shown));
        QCOMPARE(shown, render(FullFace, bold, text));
    }

    void codeInMarkdownKeepsToTheViewsFaces()
    {
#ifndef WRENLET_FONTS_BUILT
        QSKIP("the small face is not built here (no fontTools or system face)");
#endif
        // Chinese in code takes the views' own face, not a fallback the system picks for
        // the monospace face (a second, Japanese cut of the full collection); the code's
        // letters stay in the monospace face.
        QVERIFY(Fonts::loadBuiltInSubset());
        const QFont before = QGuiApplication::font();
        Fonts::useForViews(Fonts::BuiltIn);
        BubbleViews views(QString(), nullptr);
        const QString html = views.markdownHtml(QStringLiteral("准备 `茶点 ab`"), Qt::black);
        QTextDocument document;
        document.setDefaultFont(QGuiApplication::font());
        document.setHtml(html);
        document.setTextWidth(400);
        document.size(); // lays the text out
        const QTextBlock block = document.begin();
        const qsizetype at = block.text().indexOf(QStringLiteral("茶点"));
        QVERIFY(at >= 0);
        const auto faceOf = [&](qsizetype from, qsizetype length) {
            QStringList faces;
            for (const QGlyphRun &run : block.layout()->glyphRuns(int(from), int(length)))
                faces << run.rawFont().familyName().toLower();
            return faces;
        };
        QCOMPARE(faceOf(at, 2), QStringList { Fonts::Subset.toLower() });
        const QStringList letters = faceOf(at + 3, 2);
        QCOMPARE(letters.size(), 1);
        QVERIFY2(letters.first() != Fonts::Subset.toLower(), qPrintable(letters.first()));
        QVERIFY(QFontDatabase::isFixedPitch(letters.first()));
        QGuiApplication::setFont(before);
    }
};

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
