// A restore's hold of the data folder and the settings file: while it lasts no writer
// touches them; saves of the safe writer wait and are dropped once the restore replaced the
// files (or go on when it failed); settings changed meanwhile are written when it ends; and
// the restore waits for writes that began before it.
#include "storage/datafolderhold.h"
#include "storage/safewriter.h"
#include "storage/settingsstore.h"
#include "storage/storefiles.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QThreadPool>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using Outcome = DataFolderHold::Outcome;

class DataFolderHoldTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savesWaitForTheHold_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("a restore that replaced the files drops the save")
            << true << QByteArray("restored");
        QTest::newRow("a restore that failed lets the save go on") << false << QByteArray("saved");
    }
    void savesWaitForTheHold()
    {
        QFETCH(bool, replaced);
        QFETCH(QByteArray, after);
        TestHome home;
        const QString root = home.dataPaths().root();
        const QString target = home.dataPaths().chatListFile();
        const QString outside = home.path() + "/outside.json";
        QVERIFY(TestHome::writeFile(target, "before"));

        SafeWriter writer;
        DataFolderHold::Lock hold({ root });
        std::atomic<bool> produced = false;
        QCoro::Task<Result<>> held = writer.write(target, [&produced] {
            produced = true;
            return QByteArray("saved");
        });
        // A file outside the hold is written as ever; once every worker is done, the held
        // save has not even made its bytes.
        QVERIFY(QCoro::waitFor(writer.write(outside, QByteArray("free"))).ok());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!produced);
        QCOMPARE(TestHome::readFile(target), QByteArray("before"));
        QCOMPARE(writer.pendingCount(), 1);

        if (replaced)
            QVERIFY(TestHome::writeFile(target, "restored")); // what the restore put there
        hold.end(replaced ? Outcome::Replaced : Outcome::Kept);
        const Result<> result = QCoro::waitFor(std::move(held));
        QCOMPARE(result.ok(), !replaced);
        QCOMPARE(TestHome::readFile(target), after);
        QCOMPARE(TestHome::readFile(outside), QByteArray("free"));
        // The hold is over: saves go through again.
        QVERIFY(QCoro::waitFor(writer.write(target, QByteArray("later"))).ok());
        QCOMPARE(TestHome::readFile(target), QByteArray("later"));
    }

    void settingsAreWrittenWhenTheHoldEnds()
    {
        TestHome home;
        SettingsStore store(home.settingsFile());
        QVERIFY(store.load());
        QVERIFY(QCoro::waitFor(store.setInt("themeIndex", 1)));
        DataFolderHold::Lock hold({ home.dataPaths().root(), home.settingsFile() });
        QCoro::Task<bool> writing = store.setInt("themeIndex", 2);
        QCoreApplication::processEvents(); // the pass in which an unheld store writes
        QVERIFY(!store.flushNow());
        SettingsStore before(home.settingsFile());
        QVERIFY(before.load());
        QCOMPARE(before.getInt("themeIndex"), std::optional<qint64>(1));

        hold.end(Outcome::Replaced);
        QVERIFY(QCoro::waitFor(std::move(writing)));
        SettingsStore after(home.settingsFile());
        QVERIFY(after.load());
        QCOMPARE(after.getInt("themeIndex"), std::optional<qint64>(2));
    }

    void quickWritersAreRefused()
    {
        TestHome home;
        const QString root = home.dataPaths().root();
        const QString cache = home.dataPaths().catalogueCacheFile();
        const QString store = home.dataPaths().chatListFile();
        QVERIFY(TestHome::writeFile(store, "damaged"));
        {
            DataFolderHold::Lock hold({ root });
            QVERIFY(DataFolderHold::holds(cache));
            QVERIFY(!DataFolderHold::holds(root + "-other/x"));
            QVERIFY(!SafeWriter::writeOnce(cache, "cache"));
            QVERIFY(!StoreFiles::keepCorruptCopy(store, "damaged"));
            const DataFolderHold::Writing pass(cache);
            QVERIFY(!pass);
            QVERIFY(pass.refusedBy() == DataFolderHold::gateFor(cache));
        }
        // Ended with the lock: nothing was written meanwhile, and now it is.
        QVERIFY(!QFile::exists(cache));
        QVERIFY(!QFile::exists(StoreFiles::corruptCopyName(store, 1)));
        QVERIFY(SafeWriter::writeOnce(cache, "cache"));
        QVERIFY(StoreFiles::keepCorruptCopy(store, "damaged"));
    }

    void restoreWaitsForWritesBegunBefore()
    {
        TestHome home;
        const QString root = home.dataPaths().root();
        std::promise<bool> taken;
        std::promise<void> finish;
        std::future<void> finishing = finish.get_future();
        // A write on a worker that began before the restore took the folder.
        std::thread writer([&] {
            const DataFolderHold::Writing pass(root + "/AIChat/1.json");
            taken.set_value(bool(pass));
            finishing.wait();
        });
        QVERIFY(taken.get_future().get());
        DataFolderHold::Lock hold({ root });
        std::future<void> waited
            = std::async(std::launch::async, [&hold] { hold.waitForWriters(); });
        QCOMPARE(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        finish.set_value();
        writer.join();
        QCOMPARE(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
};

QTEST_GUILESS_MAIN(DataFolderHoldTest)
#include "tst_datafolderhold.moc"
