#include "fakemodelservice.h"
#include "support/testhome.h"
#include "ui/imageloader.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray png(const QColor &colour, int size)
{
    return TestHome::png(colour, QSize(size, size));
}

struct Outcome {
    bool done = false;
    bool ok = false;
    QSize size;
};

void load(ImageLoader &loader, const QUrl &url, QObject *context, Outcome *outcome)
{
    loader.load(url, context, {}, [outcome](const QImage &image, bool ok) {
        outcome->done = true;
        outcome->ok = ok;
        outcome->size = image.size();
    });
}

} // namespace

class TestImageLoader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // While the network is held, no request leaves and the network picture waits; a file
    // still loads. Released, the held picture is fetched once for all its waiters.
    void heldNetworkWaitsForRelease()
    {
        FakeImageHost host;
        QVERIFY(host.listen());
        host.add(QStringLiteral("/a.png"), png(Qt::red, 12));
        QTemporaryDir cache, files;
        const QString file = files.filePath(QStringLiteral("b.png"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png(Qt::blue, 7));
        out.close();

        ImageLoader loader(cache.path());
        loader.holdNetwork();
        QObject context;
        Outcome first, second, local;
        load(loader, QUrl(host.url(QStringLiteral("/a.png"))), &context, &first);
        load(loader, QUrl(host.url(QStringLiteral("/a.png"))), &context, &second);
        load(loader, QUrl::fromLocalFile(file), &context, &local);

        QTRY_VERIFY(local.done);
        QVERIFY(local.ok);
        QCOMPARE(local.size, QSize(7, 7));
        QTest::qWait(200);
        QVERIFY(!first.done);
        QVERIFY(!second.done);
        QCOMPARE(host.server().requests().size(), 0);

        loader.releaseNetwork();
        QTRY_VERIFY(first.done && second.done);
        QVERIFY(first.ok && second.ok);
        QCOMPARE(first.size, QSize(12, 12));
        QCOMPARE(host.server().requestsTo(QStringLiteral("/a.png")).size(), 1);

        // Once released, a new network picture goes out at once.
        host.add(QStringLiteral("/c.png"), png(Qt::green, 5));
        Outcome later;
        load(loader, QUrl(host.url(QStringLiteral("/c.png"))), &context, &later);
        QTRY_VERIFY(later.done);
        QCOMPARE(later.size, QSize(5, 5));

        // The next start holds the network again: what the disk cache has shows without a
        // request, what it lacks still waits.
        host.server().clearRequests();
        host.add(QStringLiteral("/d.png"), png(Qt::yellow, 3));
        ImageLoader next(cache.path());
        next.holdNetwork();
        Outcome cached, missing;
        load(next, QUrl(host.url(QStringLiteral("/a.png"))), &context, &cached);
        load(next, QUrl(host.url(QStringLiteral("/d.png"))), &context, &missing);
        QTRY_VERIFY(cached.done);
        QVERIFY(cached.ok);
        QCOMPARE(cached.size, QSize(12, 12));
        QTest::qWait(200);
        QVERIFY(!missing.done);
        QCOMPARE(host.server().requests().size(), 0);
        next.releaseNetwork();
        QTRY_VERIFY(missing.done);
        QCOMPARE(missing.size, QSize(3, 3));
    }
};

QTEST_GUILESS_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
