// Which picture format plugins a picture loads. Qt loads a plugin library once and keeps it,
// so every load runs in a fresh child process (this executable with --child), which reports
// what it read and the plugin libraries mapped afterwards.
#include "bubbleharness.h"
#include "support/testhome.h"
#include "ui/imageloader.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

/// The format plugins mapped into this process ("jpeg", "svg", …), sorted.
QStringList loadedPlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return { QStringLiteral("<no maps>") };
    static const QRegularExpression plugin(QStringLiteral("/imageformats/libq(\\w+)\\.so"));
    QStringList names;
    auto it = plugin.globalMatch(QString::fromLocal8Bit(maps.readAll()));
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names.append(name);
    }
    names.sort();
    return names;
}

/// Runs the event loop until `done` holds or ten seconds pass.
bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

/// `how` "loader": the picture loader of the avatars and chat pictures reads `source`;
/// "image" / "icon": an Image / IconImage (the controls' icons) of the views' engine shows it.
int runChild(const QString &how, const QString &source)
{
    QSize size;
    bool ok = false;
    if (how == QLatin1String("loader")) {
        QTemporaryDir cache;
        ImageLoader loader(cache.path());
        QObject context;
        bool done = false;
        loader.load(QUrl(source), &context, {}, [&](const QImage &image, bool loaded) {
            done = true;
            ok = loaded;
            size = image.size();
        });
        if (!waitFor([&] { return done; }))
            return 3;
    } else {
        BubbleHarness harness;
        const QByteArray type = how == QLatin1String("icon") ? "IconImage" : "Image";
        QQuickItem *item = harness.create("import QtQuick\nimport QtQuick.Controls.impl\n" + type
                + " { sourceSize: Qt.size(96, 96); source: \"" + source.toUtf8() + "\" }",
            {});
        if (!item)
            return 2;
        // Status: 1 ready, 2 loading, 3 error.
        if (!waitFor([item] { return item->property("status").toInt() != 2; }))
            return 3;
        ok = item->property("status").toInt() == 1;
        size = QSize(qRound(item->implicitWidth()), qRound(item->implicitHeight()));
    }
    std::printf("RESULT %d %d %d\nPLUGINS %s\n", ok ? 1 : 0, size.width(), size.height(),
        qPrintable(loadedPlugins().join(QLatin1Char(','))));
    return 0;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray encoded(const char *format, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

} // namespace

class TestPicturePlugins : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QByteArray png = TestHome::png(Qt::red, QSize(7, 5));
        const QByteArray jpeg = encoded("jpeg", QSize(9, 4));
        QVERIFY(!jpeg.isEmpty());
        QVERIFY(write(m_files.filePath(QStringLiteral("red.png")), png));
        QVERIFY(write(m_files.filePath(QStringLiteral("photo.jpg")), jpeg));
        QVERIFY(write(m_files.filePath(QStringLiteral("png-named.jpg")), png));
        QVERIFY(write(m_files.filePath(QStringLiteral("jpeg-named.png")), jpeg));
        QVERIFY(write(m_files.filePath(QStringLiteral("nosuffix")), png));
        QVERIFY(write(m_files.filePath(QStringLiteral("damaged.png")), png.left(40)));
    }

    // Each row: how the picture is shown, what, whether it shows and at which size, and
    // the plugins loaded afterwards ("*" where the picture's own name misleads and Qt's
    // guessing may ask any plugin).
    void loadsOnlyItsFormat_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("plugins");
        const auto file = [this](const char *name) {
            return QUrl::fromLocalFile(m_files.filePath(QLatin1String(name))).toString();
        };
        QTest::newRow("bundled PNG in an Image")
            << "image"
            << "qrc:/assets/images/icon/wren.png" << true << QSize(96, 96) << "";
        QTest::newRow("bundled SVG icon")
            << "icon"
            << "qrc:/assets/icons/close.svg" << true << QSize(96, 96) << "svg";
        QTest::newRow("bundled JPEG in an Image")
            << "image"
            << "qrc:/assets/images/icon/banner.jpg" << true << QSize(96, 34) << "jpeg";
        QTest::newRow("missing bundled picture")
            << "image"
            << "qrc:/assets/images/icon/none.png" << false << QSize(0, 0) << "";
        QTest::newRow("PNG file") << "loader" << file("red.png") << true << QSize(7, 5) << "";
        QTest::newRow("JPEG file")
            << "loader" << file("photo.jpg") << true << QSize(9, 4) << "jpeg";
        QTest::newRow("PNG named .jpg")
            << "loader" << file("png-named.jpg") << true << QSize(7, 5) << "";
        QTest::newRow("JPEG named .png")
            << "loader" << file("jpeg-named.png") << true << QSize(9, 4) << "jpeg";
        QTest::newRow("PNG without suffix")
            << "loader" << file("nosuffix") << true << QSize(7, 5) << "";
        QTest::newRow("bundled PNG through the loader")
            << "loader"
            << "qrc:/assets/images/icon/IMAGELOST.png" << true << QSize(-1, -1) << "";
        QTest::newRow("damaged PNG file")
            << "loader" << file("damaged.png") << false << QSize(0, 0) << "*";
        QTest::newRow("missing file")
            << "loader" << file("missing.png") << false << QSize(0, 0) << "*";
    }
    void loadsOnlyItsFormat()
    {
        QFETCH(QString, how);
        QFETCH(QString, source);
        QFETCH(bool, ok);
        QFETCH(QSize, size);
        QFETCH(QString, plugins);

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), how, source });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const auto field = [&out](const QString &label) {
            const QRegularExpression line(
                QStringLiteral("^%1 ?(.*)$").arg(label), QRegularExpression::MultilineOption);
            return line.match(out).captured(1).trimmed();
        };
        const QStringList result = field(QStringLiteral("RESULT")).split(QLatin1Char(' '));
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(0) == QLatin1String("1"), ok);
        if (ok && size.isValid())
            QCOMPARE(QSize(result.at(1).toInt(), result.at(2).toInt()), size);
        if (plugins != QLatin1String("*"))
            QCOMPARE(field(QStringLiteral("PLUGINS")), plugins);
    }

    // A bundled picture shows exactly as Qt Quick's own reader shows the same file: the same
    // decoded size and the same pixels on screen, for the sizes and fills the views use.
    void bundledPicturesLookAsBefore_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QByteArray>("item");
        QTest::newRow("start logo, decoded at twice its size")
            << "images/icon/start_logo.png"
            << QByteArray("Image { sourceSize: Qt.size(600, 600); smooth: true; mipmap: true");
        QTest::newRow("title icon, shrunk")
            << "images/icon/wren.png" << QByteArray("Image { sourceSize: Qt.size(96, 96)");
        QTest::newRow("icon asked larger than it is")
            << "images/icon/wren.png" << QByteArray("Image { sourceSize: Qt.size(300, 280)");
        QTest::newRow("tool button")
            << "images/chattools/ai_btn.png" << QByteArray("Image { sourceSize: Qt.size(96, 96)");
        QTest::newRow("banner, cropped to its width")
            << "images/icon/banner.jpg"
            << QByteArray("Image { fillMode: Image.PreserveAspectCrop; verticalAlignment: "
                          "Image.AlignTop; sourceSize.width: 1200");
        QTest::newRow("tinted icon") << "icons/close.svg"
                                     << QByteArray("IconImage { sourceSize: Qt.size(48, 48); "
                                                   "color: \"#d04060\"");
        QTest::newRow("icon by width only")
            << "icons/menu.svg" << QByteArray("IconImage { sourceSize.width: 40");
    }
    void bundledPicturesLookAsBefore()
    {
        QFETCH(QString, asset);
        QFETCH(QByteArray, item);
        // The same bytes outside the resources go through Qt Quick's own reader.
        const QString copy = m_files.filePath(QFileInfo(asset).fileName());
        QFile::remove(copy);
        QVERIFY(QFile::copy(QStringLiteral(":/assets/") + asset, copy));

        BubbleHarness harness;
        const auto show = [&](const QString &source, int x) {
            return harness.create("import QtQuick\nimport QtQuick.Controls.impl\n" + item
                    + "; x: " + QByteArray::number(x) + "; width: 300; height: 300; source: \""
                    + source.toUtf8() + "\" }",
                {}, 300);
        };
        QQuickItem *ours = show(QStringLiteral("qrc:/assets/") + asset, 0);
        QQuickItem *qts = show(QUrl::fromLocalFile(copy).toString(), 350);
        QVERIFY(ours && qts);
        // The width the harness gives is the item's own again.
        ours->setHeight(300);
        qts->setHeight(300);
        QTRY_COMPARE(ours->property("status").toInt(), 1);
        QTRY_COMPARE(qts->property("status").toInt(), 1);
        QCOMPARE(ours->implicitWidth(), qts->implicitWidth());
        QCOMPARE(ours->implicitHeight(), qts->implicitHeight());
        QVERIFY(QTest::qWaitForWindowExposed(harness.window()));
        QTest::qWait(50);
        const QImage frame = harness.window()->grabWindow();
        QVERIFY(!frame.isNull());
        const qreal ratio = frame.devicePixelRatio();
        const QImage left = frame.copy(QRect(QPoint(0, 0), QSize(300, 300) * ratio));
        const QImage right = frame.copy(QRect(QPoint(350, 0) * ratio, QSize(300, 300) * ratio));
        QVERIFY(left != QImage(left.size(), left.format())); // something was drawn
        QCOMPARE(left, right);
    }

private:
    QTemporaryDir m_files;
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QGuiApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QGuiApplication app(argc, argv);
    TestPicturePlugins test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pictureplugins.moc"
