// A streamed answer on the AI conversation screen, in the real window: a 20,000-token
// answer arrives in events, one a millisecond, into the student's typing bubble of an open
// conversation. Measured: how long each event takes from its arrival to the swapped frame
// that shows it, and the longest stretch the interface thread is busy without returning to
// its event loop (a frame cannot start before it returns), against one frame at 60 Hz.
#include "ai/aichatcontroller.h"
#include "ai/streamingtextmodel.h"
#include "app/loadingsteps.h"
#include "figure.h"
#include "support/conversationfixture.h"
#include "support/shellharness.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

constexpr int Tokens = 20000;
constexpr int TokensPerEvent = 4; ///< about what services put in one event
constexpr double FrameMs = 1000.0 / 60.0;

ShellHarness::Seed seed()
{
    return [](SettingsStore &s) { s.setBool(QStringLiteral("applyLandscape"), true); };
}

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[qsizetype(std::min<double>(double(v.size() - 1), p * double(v.size() - 1)))];
}

/// A piece of an answer: Chinese text a token or two a character, a line end now and then.
QString piece(int event)
{
    static const QString text = QStringLiteral(
        "老师，今天的课程我已经预习过了。关于昨天说的作战计划，我有几个想法想和您商量一下，"
        "首先是补给路线，其次是集合时间。");
    QString out;
    for (int i = 0; i < TokensPerEvent; ++i)
        out += text.at((event * TokensPerEvent + i) % text.size());
    if (event % 20 == 19)
        out += QLatin1Char('\n');
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QTemporaryDir home;
    ShellHarness h(seed(), home.path());
    connectShell(h.context());
    AppContext &c = h.context();
    ConversationFixture::addStudents(c);
    ConversationFixture::writeChat(c, ConversationFixture::Alice,
        ConversationFixture::longConversation(100, ConversationFixture::Alice));
    if (!h.start())
        return 2;
    const auto settled = [&] {
        QQuickItem *stack = h.find(QStringLiteral("rootStack"));
        return !stack || !stack->property("busy").toBool();
    };
    if (!ShellHarness::waitFor(
            [&] { return c.shell().page() == ShellController::MainPage && settled(); }))
        return 3;
    c.chatList().loadChatList();
    c.chatList().selectGroup(0);
    const QString uid = c.chatList().groups().value(0).chatTiles.value(0).chatTileUID;
    QQuickItem *row = h.rowInView(uid);
    if (!row)
        return 4;
    ShellHarness::settle(400);
    h.click(row);
    if (!ShellHarness::waitFor(
            [&] { return h.find(QStringLiteral("aiChatPage")) != nullptr; }, 30000))
        return 5;
    ShellHarness::settle(800);

    StreamingTextModel *model = c.aiChat().streamingText();
    QQuickWindow *window = h.window();
    QElapsedTimer clock;
    clock.start();
    const int events = Tokens / TokensPerEvent;
    QList<qint64> arrived; // per event, ns
    QList<double> latencies; // ms
    qsizetype flushedUpTo = 0; // events the model has handed to the view
    qsizetype shownUpTo = 0; // events on a swapped frame
    qsizetype inFrame = 0; // events handed to the view before the frame began
    QObject::connect(
        model, &StreamingTextModel::flushed, window, [&] { flushedUpTo = arrived.size(); });
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window, [&] { inFrame = flushedUpTo; },
        Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = clock.nsecsElapsed();
        for (; shownUpTo < inFrame; ++shownUpTo)
            latencies << double(now - arrived.at(shownUpTo)) / 1e6;
    });

    // The interface thread's busy stretches: the gaps between two passes of its event loop.
    double longestStretch = 0;
    QList<double> stretches;
    qint64 lastPass = clock.nsecsElapsed();
    QTimer pass;
    pass.setInterval(0);
    QObject::connect(&pass, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = double(now - lastPass) / 1e6;
        stretches << gap;
        longestStretch = std::max(longestStretch, gap);
        lastPass = now;
    });

    int sent = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(1);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (sent >= events) {
            feed.stop();
            return;
        }
        arrived << clock.nsecsElapsed();
        model->append(piece(sent++));
        window->update();
    });
    QElapsedTimer total;
    total.start();
    lastPass = clock.nsecsElapsed();
    pass.start();
    feed.start();
    if (!ShellHarness::waitFor([&] { return sent >= events && shownUpTo >= events; }, 600000))
        return 6;
    pass.stop();
    const double seconds = total.nsecsElapsed() / 1e9;
    // The text was drawn, not merely taken: the bubble is on screen and holds every block.
    QQuickItem *bubble = h.find(QStringLiteral("typingBubble"));
    if (!bubble || !bubble->isVisible() || bubble->height() < 1000) {
        QTextStream(stderr) << "the typing bubble is not shown: " << bool(bubble) << ' '
                            << (bubble ? bubble->isVisible() : false) << ' '
                            << (bubble ? bubble->height() : 0) << ' '
                            << (bubble ? bubble->property("shown").toBool() : false) << ' '
                            << model->isEmpty() << "\n";
        return 7;
    }

    QTextStream out(stdout);
    out << "streamed answer: " << Tokens << " tokens in " << events << " events, one a ms, into "
        << "the typing bubble of an open conversation (" << window->width() << "x"
        << window->height() << "), " << QString::number(seconds, 'f', 1) << " s\n";
    out << "  event read to the frame showing it, median / 99th / worst (ms): "
        << QString::number(percentile(latencies, 0.5), 'f', 2) << " / "
        << QString::number(percentile(latencies, 0.99), 'f', 2) << " / "
        << QString::number(percentile(latencies, 1.0), 'f', 2) << "\n";
    out << "  interface thread busy without a pass of its event loop, median / 99th / worst (ms): "
        << QString::number(percentile(stretches, 0.5), 'f', 2) << " / "
        << QString::number(percentile(stretches, 0.99), 'f', 2) << " / "
        << QString::number(longestStretch, 'f', 2) << "\n";
    out << "  blocks in the bubble at the end: " << model->rowCount() << ", its height "
        << bubble->height() << " px\n";
    out.flush();
    reportFigure(
        "streamed event to its frame, worst (ms)", percentile(latencies, 1.0), "<=", FrameMs, "ms");
    reportFigure(
        "streaming 20,000 tokens, longest busy stretch (ms)", longestStretch, "<=", FrameMs, "ms");
    return 0;
}
