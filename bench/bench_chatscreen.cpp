// The AI conversation screen with a long conversation, in the real window: the time from
// the tap on the chat row to the first frame showing the newest messages (10,000 turns
// beside 100 turns), the bubbles the message list builds while it is scrolled through
// 2,000 turns, and the peak memory with the conversation open beside a minimal Qt Quick
// Controls (Material) window of the same size. Every open is a fresh process, so each
// figure is a first open after the start, as a user sees it.
#include "app/loadingsteps.h"
#include "baselinewindow.h"
#include "chat/chatmessage.h"
#include "figure.h"
#include "memorymap.h"
#include "restingfaces.h"
#include "support/conversationfixture.h"
#include "support/shellharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

constexpr int LongTurns = 10000;
constexpr int ShortTurns = 100;
constexpr int ScrolledTurns = 2000;
constexpr int Runs = 7;
// The harness's window size; the baseline window has the same.
constexpr int WindowWidth = 1228;
constexpr int WindowHeight = 648;

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    if (!root)
        return out;
    if (root->objectName() == name)
        out << root;
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        out += itemsNamed(child, name);
    return out;
}

/// The conversation of the benchmark: the fixture's alternating teacher and student turns
/// (the student's in markdown), with a picture from a local file every 500 turns.
QJsonArray conversation(int turns, const QString &pictureFolder)
{
    QJsonArray out = ConversationFixture::longConversation(turns, ConversationFixture::Alice);
    for (int i = 250, n = 0; i < turns; i += 500, ++n) {
        const QString picture = ConversationFixture::writePicture(
            pictureFolder + QStringLiteral("/p%1.png").arg(n), QSize(480, 320), n * 37);
        const qint64 sender = n % 2 ? 1 : ConversationFixture::Alice;
        out[i] = ChatMessage::make(sender, QStringLiteral("IMG:://") + picture).toJson();
    }
    return out;
}

ShellHarness::Seed seed()
{
    return [](SettingsStore &s) { s.setBool(QStringLiteral("applyLandscape"), true); };
}

/// Child: writes the chat list and conversation into `home`.
int prepare(const QString &home, int turns)
{
    ShellHarness h(seed(), home);
    ConversationFixture::addStudents(h.context());
    ConversationFixture::writeChat(h.context(), ConversationFixture::Alice,
        conversation(turns, home + QStringLiteral("/pictures")));
    return 0;
}

/// The message list of the open conversation screen and what of it is built.
struct ListProbe {
    ShellHarness &h;
    QPointer<QQuickItem> list;

    QQuickItem *find()
    {
        if (!list) {
            QQuickItem *page = h.find(QStringLiteral("aiChatPage"));
            if (page)
                list = itemsNamed(page, QStringLiteral("messageList")).value(0);
        }
        return list;
    }
    QList<QQuickItem *> bubbles()
    {
        if (!find())
            return {};
        return itemsNamed(
            list->property("contentItem").value<QQuickItem *>(), QStringLiteral("messageBubble"));
    }
    bool inView(QQuickItem *item) const
    {
        if (item->height() <= 0 || !item->isVisible())
            return false;
        const QRectF box = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
        return box.bottom() > 0 && box.top() < list->height();
    }
    /// Bubbles in the visible area, and the oldest and newest positions among them.
    int visible(int *oldest = nullptr, int *newest = nullptr)
    {
        int n = 0, low = INT_MAX, high = -1;
        for (QQuickItem *b : bubbles()) {
            if (!inView(b))
                continue;
            ++n;
            const int position = b->property("position").toInt();
            low = std::min(low, position);
            high = std::max(high, position);
        }
        if (oldest)
            *oldest = low;
        if (newest)
            *newest = high;
        return n;
    }
};

/// The opacity an item is drawn with: its own times that of every item above it.
double opacityOf(QQuickItem *item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

/// Waits for the window's next frame and gives the time on `since` at which it was swapped:
/// taken where the swap is announced, not when the wait's 10 ms poll next looks, which
/// would add up to a poll's length to every step.
double waitForFrame(QQuickWindow *window, const QElapsedTimer &since)
{
    std::atomic<qint64> swappedAt { -1 };
    QMetaObject::Connection c = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            qint64 none = -1;
            swappedAt.compare_exchange_strong(none, since.nsecsElapsed());
        },
        Qt::DirectConnection);
    window->update();
    ShellHarness::waitFor([&] { return swappedAt.load() >= 0; }, 2000);
    QObject::disconnect(c);
    return swappedAt.load() / 1e6;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// Child: starts the window on `home`, taps the chat row and reports the time to the first
/// frame with the newest turn in view and the peak memory; with `scroll`, then scrolls
/// towards the oldest turn and reports the bubbles built.
int open(const QString &home, int turns, bool scroll)
{
    QTextStream out(stdout);
    ShellHarness h(seed(), home);
    connectShell(h.context());
    ConversationFixture::addStudents(h.context());
    if (!h.start())
        return 2;
    AppContext &c = h.context();
    const auto settled = [&](const char *stack) {
        QQuickItem *item = h.find(QString::fromLatin1(stack));
        return !item || !item->property("busy").toBool();
    };
    if (!ShellHarness::waitFor(
            [&] { return c.shell().page() == ShellController::MainPage && settled("rootStack"); }))
        return 3;
    c.chatList().loadChatList();
    c.chatList().selectGroup(0);
    const QString uid = c.chatList().groups().value(0).chatTiles.value(0).chatTileUID;
    QQuickItem *row = h.rowInView(uid);
    if (!row)
        return 4;
    ShellHarness::settle(400);

    ListProbe probe { h, {} };
    QElapsedTimer timer;
    double firstFrameMs = 0, shownMs = 0;
    QObject::connect(h.window(), &QQuickWindow::frameSwapped, h.window(), [&] {
        if (shownMs > 0 || !timer.isValid() || !probe.find()
            || probe.list->property("count").toInt() != turns)
            return;
        int newest = -1;
        if (probe.visible(nullptr, &newest) == 0 || newest != turns - 1)
            return;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (firstFrameMs == 0)
            firstFrameMs = ms;
        if (opacityOf(probe.list) > 0.99)
            shownMs = ms;
    });
    if (h.window()->size() != QSize(WindowWidth, WindowHeight)) {
        QTextStream(stderr) << "the window is " << h.window()->width() << "x"
                            << h.window()->height() << Qt::endl;
        return 6;
    }
    dumpMemoryMap(QStringLiteral("-before"));
    const long mainPagePeak = peakKiB();
    timer.start();
    h.click(row);
    if (!ShellHarness::waitFor([&] { return shownMs > 0; }, 30000))
        return 5;
    // The controller has settled.
    ShellHarness::settle(500);
    dumpMemoryMap(QStringLiteral("-open"));
    out << "OPEN " << firstFrameMs << ' ' << shownMs << ' ' << peakKiB() << ' ' << mainPagePeak
        << ' ' << probe.bubbles().size() << ' ' << probe.visible() << Qt::endl;
    if (!scroll)
        return 0;

    // Older turns lie above: half a screen per step, one frame each.
    QQuickItem *list = probe.list;
    const double step = list->height() / 2;
    int most = 0, mostVisible = 0, steps = 0, oldest = turns - 1;
    QList<double> frames;
    QElapsedTimer frame;
    while (oldest > turns - 1 - ScrolledTurns && steps < 20000) {
        frame.start();
        list->setProperty("contentY", list->property("contentY").toDouble() - step);
        frames << waitForFrame(h.window(), frame);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        most = std::max(most, int(probe.bubbles().size()));
        int low = INT_MAX;
        const int inView = probe.visible(&low);
        mostVisible = std::max(mostVisible, inView);
        if (inView > 0)
            oldest = low;
        ++steps;
    }
    std::sort(frames.begin(), frames.end());
    out << "SCROLL " << steps << ' ' << (turns - 1 - oldest) << ' ' << most << ' ' << mostVisible
        << ' ' << median(frames) << ' ' << frames.value(frames.size() - 1) << ' ' << peakKiB()
        << Qt::endl;
    return 0;
}

/// Child: a bare Material window of the same size, reporting its peak at the first frame;
/// with `chinese`, its label shows Chinese text, so the CJK font is loaded as in the app.
int baseline(bool chinese)
{
    QQmlApplicationEngine engine;
    const QByteArray qml = baselineWindowQml(chinese);
    engine.loadData(qml);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 2;
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    if (!ShellHarness::waitFor([&] { return swapped; }, 30000))
        return 3;
    QTextStream(stdout) << "BASE " << peakKiB() << Qt::endl;
    return 0;
}

QStringList runChild(const QStringList &arguments)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
        QStringList { QStringLiteral("--child") } + arguments);
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        QTextStream(stderr) << "child " << arguments.join(QLatin1Char(' ')) << " failed (exit "
                            << child.exitCode() << ")\n"
                            << child.readAllStandardError();
        return {};
    }
    QStringList lines;
    const QList<QByteArray> output = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : output)
        lines << QString::fromUtf8(line.trimmed());
    return lines;
}

QStringList reported(const QStringList &lines, const QString &tag)
{
    for (const QString &line : lines)
        if (line.startsWith(tag + QLatin1Char(' ')))
            return line.split(QLatin1Char(' ')).mid(1);
    return {};
}

struct Opens {
    QList<double> firstFrame;
    QList<double> shown;
    long peak = 0;
    long mainPagePeak = 0;
    int built = 0;
    int inView = 0;
    QStringList scroll;
};

bool measure(const QString &home, int turns, Opens *opens)
{
    for (int i = 0; i < Runs; ++i) {
        const bool scroll = turns == LongTurns && i == 0;
        QStringList arguments { QStringLiteral("open"), home, QString::number(turns) };
        if (scroll)
            arguments << QStringLiteral("scroll");
        const QStringList lines = runChild(arguments);
        const QStringList open = reported(lines, QStringLiteral("OPEN"));
        if (open.size() < 6)
            return false;
        opens->firstFrame << open[0].toDouble();
        opens->shown << open[1].toDouble();
        opens->peak = std::max(opens->peak, open[2].toLong());
        opens->mainPagePeak = std::max(opens->mainPagePeak, open[3].toLong());
        opens->built = std::max(opens->built, open[4].toInt());
        opens->inView = std::max(opens->inView, open[5].toInt());
        if (scroll) {
            opens->scroll = reported(lines, QStringLiteral("SCROLL"));
            if (opens->scroll.size() < 7)
                return false;
        }
    }
    return true;
}

long baselinePeak(bool chinese)
{
    long peak = 0;
    for (int i = 0; i < 3; ++i) {
        QStringList arguments { QStringLiteral("baseline") };
        if (chinese)
            arguments << QStringLiteral("chinese");
        const QStringList base = reported(runChild(arguments), QStringLiteral("BASE"));
        if (base.isEmpty())
            return 0;
        peak = std::max(peak, base[0].toLong());
    }
    return peak;
}

QString row(const QString &figure, const QString &measured, const QString &baseline)
{
    return QStringLiteral("  %1 %2 %3").arg(figure, -36).arg(measured, 12).arg(baseline, 12);
}

QString number(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

QString mib(long kib)
{
    return number(kib / 1024.0);
}

QString ratio(double a, double b)
{
    return QStringLiteral("   ratio ") + number(a / b, 2);
}

double worst(const QList<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        const QString mode = QString::fromLocal8Bit(argv[2]);
        int childArgc = 1;
        QGuiApplication app(childArgc, argv);
        QQuickStyle::setStyle(QStringLiteral("Material"));
        if (mode == QLatin1String("baseline"))
            return baseline(argc >= 4 && qstrcmp(argv[3], "chinese") == 0);
        if (argc < 5)
            return 1;
        const QString home = QString::fromLocal8Bit(argv[3]);
        const int turns = QByteArray(argv[4]).toInt();
        if (mode == QLatin1String("prepare"))
            return prepare(home, turns);
        return open(home, turns, argc >= 6 && qstrcmp(argv[5], "scroll") == 0);
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir longHome, shortHome;
    const QString longTurns = QString::number(LongTurns), shortTurns = QString::number(ShortTurns);
    if (runChild({ QStringLiteral("prepare"), longHome.path(), longTurns }).isEmpty()
        || runChild({ QStringLiteral("prepare"), shortHome.path(), shortTurns }).isEmpty())
        return 1;
    // The small UI face read back from disk, as on any start after the first (see
    // restSmallFaces).
    restSmallFaces();
    Opens longOpens, shortOpens;
    if (!measure(longHome.path(), LongTurns, &longOpens)
        || !measure(shortHome.path(), ShortTurns, &shortOpens))
        return 1;
    const long basePeak = baselinePeak(false);
    const long chineseBasePeak = baselinePeak(true);
    if (basePeak <= 0 || chineseBasePeak <= 0)
        return 1;

    QTextStream out(stdout);
    out << "AI conversation screen in the landscape window (" << WindowWidth << "x" << WindowHeight
        << "), tap on the chat row to the frame with the newest turn in view;\n"
        << "each open is the first one in a fresh process, " << Runs << " runs\n";
    out << row(QStringLiteral("figure"), longTurns + QStringLiteral(" turns"),
        shortTurns + QStringLiteral(" turns"))
        << "\n";
    const double longMedian = median(longOpens.firstFrame);
    const double shortMedian = median(shortOpens.firstFrame);
    out << row(QStringLiteral("first frame, median (ms)"), number(longMedian), number(shortMedian))
        << ratio(longMedian, shortMedian) << " (target: 10,000 turns < 300 ms)\n";
    out.flush();
    reportFigure("open 10,000 turns, first frame (ms)", longMedian, "<", 300, "ms");
    out << row(QStringLiteral("first frame, worst (ms)"), number(worst(longOpens.firstFrame)),
        number(worst(shortOpens.firstFrame)))
        << "\n";
    out << row(QStringLiteral("faded in, median (ms)"), number(median(longOpens.shown)),
        number(median(shortOpens.shown)))
        << "   (the panel fades in over 200 ms)\n";
    out << row(QStringLiteral("bubbles built / in view once open"),
        QStringLiteral("%1 / %2").arg(longOpens.built).arg(longOpens.inView),
        QStringLiteral("%1 / %2").arg(shortOpens.built).arg(shortOpens.inView))
        << "\n";

    const QStringList &s = longOpens.scroll;
    out << "scrolling " << s[1] << " turns back from the newest, half a screen per step (" << s[0]
        << " steps, one frame each)\n";
    out << row(QStringLiteral("figure"), QStringLiteral("measured"), QStringLiteral("in view"))
        << "\n";
    out << row(QStringLiteral("most bubbles built at once"), s[2], s[3])
        << ratio(s[2].toDouble(), s[3].toDouble()) << " (target: in view plus a small margin)\n";
    out << row(QStringLiteral("step to its frame, median (ms)"), number(s[4].toDouble()), QString())
        << "\n";
    out << row(QStringLiteral("step to its frame, worst (ms)"), number(s[5].toDouble()), QString())
        << "\n";

    out << "peak memory (MiB) beside a minimal Material window of the same size\n";
    out << row(QStringLiteral("figure"), QStringLiteral("wrenlet"), QStringLiteral("baseline"))
        << "\n";
    out << row(QStringLiteral("10,000 turns open"), mib(longOpens.peak), mib(basePeak))
        << ratio(longOpens.peak, basePeak) << " (target <= 1.6)\n";
    out.flush();
    reportFigure("peak memory, 10,000 turns open / minimal window",
        double(longOpens.peak) / double(basePeak), "<=", 1.6);
    out << row(QStringLiteral("  after scrolling 2,000 turns"), mib(s[6].toLong()), mib(basePeak))
        << ratio(s[6].toLong(), basePeak) << "\n";
    out << row(QStringLiteral("100 turns open"), mib(shortOpens.peak), mib(basePeak))
        << ratio(shortOpens.peak, basePeak) << "\n";
    out << row(
        QStringLiteral("main page, before the tap"), mib(longOpens.mainPagePeak), mib(basePeak))
        << ratio(longOpens.mainPagePeak, basePeak) << "\n";
    out << row(QStringLiteral("10,000 turns open (Chinese label)"), mib(longOpens.peak),
        mib(chineseBasePeak))
        << ratio(longOpens.peak, chineseBasePeak) << " (baseline window showing Chinese text)\n";
    return 0;
}
