// Crashes and full disks in the middle of a save, for every store of the data folder.
//
// Each row seeds a home with the old version of one store, then runs one save of the new
// version in a child (storedriver) with the fault shim preloaded: killed with SIGKILL at
// its 1st, 2nd, ... write, fdatasync, fsync or rename until a run gets through without
// reaching the injection point, or made to fail every write from the Nth on with ENOSPC
// (a full disk), or only the Nth (space freed meanwhile: the writer's retry may succeed).
// After each run every file of the home must be its old or its new version (or a writer's
// leftover temporary file), every JSON file must parse, and a headless start on what is
// left must load without a failure into the old or the new state.
#include "faultrun.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace FaultRun;
Q_DECLARE_METATYPE(FaultRun::Mode)

namespace {

/// Temporary files and staging folders a save may leave when the process dies before
/// cleaning up (the next save or start replaces them).
const QStringList Leftovers = { QStringLiteral("*.tmp"), QStringLiteral(".*.new/*") };
/// Files that are not the stores' (the start-up log of the catalogue, the test's filler).
const QStringList NotStores = { QStringLiteral("filler") };

struct Versions {
    Snapshot before;
    Snapshot after;
    QString oldState;
    QString newState;
    int steps = 0; ///< steps of the whole save (kill) or writes (enospc)
};

} // namespace

class StoreFaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void interruptedSave_data();
    void interruptedSave();
    void fullTmpfs_data();
    void fullTmpfs();

private:
    /// HOME and XDG_DATA_HOME of `home` (the run folder by default).
    QProcessEnvironment environment(QString home = {}) const;
    Outcome driver(const QStringList &arguments, const QProcessEnvironment &env) const;
    /// Seeds the store's old version in `base` (once per store).
    QString base(const QString &store);
    /// A start on `home` as it is.
    Outcome startOn(const QString &home);
    /// The two versions of `store` and the number of steps of its save in `mode`.
    Versions versions(const QString &store, Mode mode);

    QTemporaryDir m_root;
    QString m_run; ///< where seeds are made and the tmpfs is mounted
    QHash<QString, QString> m_bases;
};

void StoreFaultsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QFileInfo::exists(QStringLiteral(WRENLET_FAULT_SHIM)));
    QVERIFY(QFileInfo::exists(QStringLiteral(WRENLET_STORE_DRIVER)));
    m_run = m_root.filePath(QStringLiteral("run"));
}

QProcessEnvironment StoreFaultsTest::environment(QString home) const
{
    if (home.isEmpty())
        home = m_run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    return env;
}

Outcome StoreFaultsTest::driver(const QStringList &arguments, const QProcessEnvironment &env) const
{
    return runToEnd(QStringLiteral(WRENLET_STORE_DRIVER), arguments, env);
}

QString StoreFaultsTest::base(const QString &store)
{
    if (m_bases.contains(store))
        return m_bases.value(store);
    QDir(m_run).removeRecursively();
    QDir().mkpath(m_run);
    const Outcome seeded = driver({ QStringLiteral("seed"), store }, environment());
    if (!seeded.started || seeded.crashed || seeded.exitCode != 0) {
        qWarning().noquote() << seeded.output;
        return {};
    }
    const QString kept = m_root.filePath(QStringLiteral("base-") + store);
    if (!copyTree(m_run, kept))
        return {};
    m_bases.insert(store, kept);
    return kept;
}

Outcome StoreFaultsTest::startOn(const QString &home)
{
    return driver({ QStringLiteral("start") }, environment(home));
}

Versions StoreFaultsTest::versions(const QString &store, Mode mode)
{
    Versions v;
    const QString seeded = base(store);
    if (seeded.isEmpty())
        return v;
    v.before = snapshot(seeded, NotStores);
    const QString report = m_root.filePath(QStringLiteral("steps"));
    if (!copyTree(seeded, m_run))
        return v;
    const Outcome counted = driver({ QStringLiteral("save"), store },
        shimEnvironment(environment(), mode == Mode::Kill ? Mode::Count : Mode::Enospc, 0, m_run,
            QStringLiteral("call"), report));
    if (counted.value(QStringLiteral("saved")) != u"ok") {
        qWarning().noquote() << counted.output;
        return v;
    }
    v.steps = counted.value(QStringLiteral("steps")).toInt();
    v.after = snapshot(m_run, NotStores);
    const QString saved = m_root.filePath(QStringLiteral("new-") + store);
    const QString old = m_root.filePath(QStringLiteral("old-") + store);
    if (!copyTree(m_run, saved) || !copyTree(seeded, old))
        return v;
    const QList<Outcome> states = runAll(QStringLiteral(WRENLET_STORE_DRIVER),
        { Job { { QStringLiteral("start") }, environment(old) },
            Job { { QStringLiteral("start") }, environment(saved) } });
    v.oldState = states[0].value(QStringLiteral("state"));
    v.newState = states[1].value(QStringLiteral("state"));
    return v;
}

void StoreFaultsTest::interruptedSave_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<Mode>("mode");
    // Whether a failed save leaves every file as it was (the first start creates its
    // folders one by one, and a later start creates the missing ones).
    QTest::addColumn<bool>("allOrNothing");
    const QStringList stores = { QStringLiteral("chatlist"), QStringLiteral("conversation"),
        QStringLiteral("settings"), QStringLiteral("diy"), QStringLiteral("nickname"),
        QStringLiteral("labels"), QStringLiteral("catalogue"), QStringLiteral("firststart") };
    for (const QString &store : stores) {
        const bool whole = store != u"firststart";
        QTest::addRow("%s killed", qPrintable(store)) << store << Mode::Kill << whole;
        QTest::addRow("%s disk full", qPrintable(store)) << store << Mode::Enospc << whole;
        QTest::addRow("%s one write refused", qPrintable(store))
            << store << Mode::EnospcOnce << whole;
    }
}

void StoreFaultsTest::interruptedSave()
{
    QFETCH(QString, store);
    QFETCH(Mode, mode);
    QFETCH(bool, allOrNothing);
    const Versions v = versions(store, mode);
    QVERIFY2(v.steps > 0, "the save ran no step the shim could count");
    QVERIFY2(v.before != v.after, "the save changed nothing");
    QVERIFY(!v.oldState.isEmpty());
    QVERIFY(!v.newState.isEmpty());

    // Each injection point in a home of its own (the stores hold no absolute paths, so the
    // homes' files compare byte for byte); one run past the last step must complete, so
    // every step was an injection point.
    QList<Job> saves;
    QStringList homes;
    for (int at = 1; at <= v.steps + 1; ++at) {
        const QString home = m_root.filePath(QStringLiteral("at-%1").arg(at));
        QVERIFY(copyTree(m_bases.value(store), home));
        homes << home;
        saves << Job { { QStringLiteral("save"), store },
            shimEnvironment(environment(home), mode, at, home, QStringLiteral("call")) };
    }
    const QList<Outcome> saved = runAll(QStringLiteral(WRENLET_STORE_DRIVER), saves);
    QList<Job> starts;
    for (int at = 1; at <= v.steps + 1; ++at) {
        const Outcome &outcome = saved[at - 1];
        const QString where
            = QStringLiteral("%1 at step %2 of %3: ").arg(modeName(mode)).arg(at).arg(v.steps);
        const QString output = where + QString::fromUtf8(outcome.output);
        QVERIFY(outcome.started);
        if (mode == Mode::Kill && at <= v.steps)
            QVERIFY2(outcome.crashed, qPrintable(output));
        else
            QVERIFY2(!outcome.crashed && outcome.exitCode == 0, qPrintable(output));
        const bool completed = outcome.value(QStringLiteral("saved")) == u"ok";
        if (at > v.steps)
            QVERIFY2(completed, qPrintable(output));

        const Snapshot left = snapshot(homes[at - 1], NotStores);
        const QStringList problems
            = compare(left, v.before, v.after, mode == Mode::Kill ? Leftovers : QStringList());
        QVERIFY2(problems.isEmpty(), qPrintable(where + problems.join(QStringLiteral("; "))));
        // A save that failed on a full disk and said so leaves the old version behind.
        if (mode != Mode::Kill && !completed && allOrNothing)
            QVERIFY2(left == v.before,
                qPrintable(output + QStringLiteral("\nfailed, but changed files")));
        starts << Job { { QStringLiteral("start") }, environment(homes[at - 1]) };
    }

    // The app starts on what each run left, into the old or the new state.
    const QList<Outcome> started = runAll(QStringLiteral(WRENLET_STORE_DRIVER), starts);
    for (int at = 1; at <= v.steps + 1; ++at) {
        const Outcome &outcome = started[at - 1];
        const QString where
            = QStringLiteral("%1 at step %2 of %3: ").arg(modeName(mode)).arg(at).arg(v.steps);
        QVERIFY2(outcome.exitCode == 0 && !outcome.crashed,
            qPrintable(where + QString::fromUtf8(outcome.output)));
        const QString state = outcome.value(QStringLiteral("state"));
        QVERIFY2(state == v.oldState || state == v.newState,
            qPrintable(where
                + QStringLiteral("\n  left %1\n  old  %2\n  new  %3")
                      .arg(state, v.oldState, v.newState)));
        QDir(homes[at - 1]).removeRecursively();
    }
    qInfo("%s, %s: %d injection points, no file left corrupt", qPrintable(store),
        qPrintable(modeName(mode)), v.steps);
}

void StoreFaultsTest::fullTmpfs_data()
{
    QTest::addColumn<QString>("store");
    for (const char *store :
        { "chatlist", "conversation", "settings", "diy", "nickname", "labels", "catalogue" })
        QTest::newRow(store) << QString::fromLatin1(store);
}

void StoreFaultsTest::fullTmpfs()
{
    QFETCH(QString, store);
    const QString seeded = base(store);
    QVERIFY(!seeded.isEmpty());
    const Snapshot before = snapshot(seeded, NotStores);
    const QString old = m_root.filePath(QStringLiteral("old-") + store);
    QVERIFY(copyTree(seeded, old));
    const QString oldState = startOn(old).value(QStringLiteral("state"));
    QVERIFY(!oldState.isEmpty());

    QDir(m_run).removeRecursively();
    QVERIFY(QDir().mkpath(m_run));
    if (::mount("wrenlet-faults", m_run.toLocal8Bit().constData(), "tmpfs", 0, "size=8m") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1); the shim's "
                                        "ENOSPC rows cover the full disk")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const auto unmount
        = qScopeGuard([this] { ::umount2(m_run.toLocal8Bit().constData(), MNT_DETACH); });
    QVERIFY(copyTree(seeded, m_run));
    {
        // Fill the file system to its last byte.
        QFile filler(m_run + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1 && filler.flush()) { }
    }
    const Outcome saved = driver({ QStringLiteral("save"), store }, environment());
    QVERIFY2(!saved.crashed && saved.exitCode == 0, saved.output.constData());
    QVERIFY2(saved.value(QStringLiteral("saved")).startsWith(u"failed"), saved.output.constData());
    const Snapshot left = snapshot(m_run, NotStores);
    QVERIFY2(left == before, qPrintable(compare(left, before, before, {}).join(u"; ")));
    QVERIFY(QFile::remove(m_run + QStringLiteral("/filler")));
    const Outcome started = startOn(m_run);
    QVERIFY2(started.exitCode == 0, started.output.constData());
    QCOMPARE(started.value(QStringLiteral("state")), oldState);
}

QTEST_GUILESS_MAIN(StoreFaultsTest)
#include "tst_storefaults.moc"
