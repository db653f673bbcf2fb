// Opening and saving a long conversation, each beside its baseline:
//  - open a 10,000-turn file (about 3 MB) until the model is ready, against a bare
//    QJsonDocument parse of the same bytes;
//  - save it, against QJsonDocument serialisation plus writing and fsyncing the bytes;
//  - the longest stall of the event loop while the save runs;
//  - appending one turn and saving, at 1,000 and at 10,000 turns;
//  - the heap the open 10,000 turns take, per turn, against the same turns decoded as a
//    JSON array.
// Each figure is measured in the same loop as its baseline, one run of each in turn, so
// that both see the same machine load; the summary prints the ratio of their medians beside
// the target. The writer's background work of one run is finished before the next starts.

#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "chat/chatmessage.h"
#include "chat/conversationmodel.h"
#include "chat/openconversation.h"
#include "figure.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "students/studentcatalogue.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

/// A data folder with a chat list of one chat and its conversation file.
struct Setup {
    explicit Setup(int turns)
        : paths(dir.path())
        , catalogue(paths, nullptr, nullptr)
        , store(paths, writer, ui, catalogue)
        , conversation(paths, writer, ui, catalogue, store)
        , model(conversation, catalogue)
    {
        for (qint64 id : { 150, 160 })
            catalogue.mainCatalogueForLoading().insert(
                EStudent::custom(id, QString(), QStringLiteral("学生"), QString()));
        file = makeConversation(turns);
        QDir().mkpath(paths.folder(QStringLiteral("AIChat")));
        QDir().mkpath(paths.folder(QStringLiteral("ChatTiles")));
        writeFile(paths.conversationFile(QStringLiteral("bench")), file);
        writeFile(paths.chatListFile(),
            QByteArrayLiteral(R"([{"groupName":"G","chatTiles":[{"senderId":150,)"
                              R"("chatTileUID":"bench","chatTileName":"n","tileTitle":"t",)"
                              R"("tileSubtitle":"s","unreadNum":0,"storageInfo":{}}]}])"));
        store.loadChatList();
        tile = *store.findChat(QStringLiteral("bench"));
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }

    /// Turns of the teacher and two students; one in five is a picture, replies are
    /// markdown of varying length.
    static QByteArray makeConversation(int turns)
    {
        QRandomGenerator random(42);
        static const QString words[] = {
            QStringLiteral("老师"),
            QStringLiteral("今天"),
            QStringLiteral("一起去"),
            QStringLiteral("**任务**"),
            QStringLiteral("hello"),
            QStringLiteral("咖啡"),
            QStringLiteral("的"),
            QStringLiteral("作战计划"),
            QStringLiteral("好吗？"),
            QStringLiteral("`code`"),
            QStringLiteral("学校"),
            QStringLiteral("明白了。"),
        };
        QJsonArray list;
        for (int i = 0; i < turns; ++i) {
            const qint64 sender = i % 3 == 0 ? 1 : (i % 3 == 1 ? 150 : 160);
            QString content;
            if (random.bounded(5) == 0) {
                content = QStringLiteral("IMG::///home/user/.wrenlet-ai/PictureCache/Messages/")
                    + QString::number(random.generate(), 16) + QStringLiteral(".png");
            } else {
                const int n = 10 + random.bounded(40);
                for (int w = 0; w < n; ++w)
                    content += words[random.bounded(int(std::size(words)))];
            }
            list.append(ChatMessage::make(sender, content, sender == 1 ? 0 : 100, 0,
                sender == 1 ? QString() : QStringLiteral("学生"))
                            .toJson());
        }
        return ConversationFile::encode(list);
    }

    QTemporaryDir dir;
    DataPaths paths;
    SafeWriter writer;
    Interaction ui;
    StudentCatalogue catalogue;
    ChatListStore store;
    OpenConversation conversation;
    ConversationModel model;
    QByteArray file;
    ChatTile tile;
};

Setup &setupFor(int turns)
{
    static std::map<int, std::unique_ptr<Setup>> setups;
    auto &slot = setups[turns];
    if (!slot)
        slot = std::make_unique<Setup>(turns);
    return *slot;
}

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/// Reports the medians: the figure as the benchmark's time, the baseline as a counter.
void report(
    benchmark::State &state, const std::vector<double> &figure, const std::vector<double> &baseline)
{
    state.counters["figureMs"] = median(figure);
    state.counters["baselineMs"] = median(baseline);
}

/// Opening the 10,000-turn chat until the model is ready (its reset has ended), against
/// QJsonDocument::fromJson of the same bytes. `wholeMs` is the whole opening, usual
/// students and toast included.
void BM_Open(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    std::vector<double> figure, baseline, whole;
    QElapsedTimer t;
    double readyMs = 0;
    const auto connection = QObject::connect(
        &s.conversation, &OpenConversation::messagesReset, &s.model, [&] { readyMs = ms(t); });
    for (auto _ : state) {
        t.start();
        {
            const QJsonDocument doc = QJsonDocument::fromJson(s.file);
            benchmark::DoNotOptimize(doc.array().size());
            baseline.push_back(ms(t));
        }
        t.start();
        QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
        whole.push_back(ms(t));
        figure.push_back(readyMs);
        state.SetIterationTime(readyMs / 1e3);
        if (s.model.rowCount() != 10000)
            state.SkipWithError("model not filled");
        // The chat list save started by opening, and the release of the turns it replaced.
        s.writer.waitForIdle();
        while (QThreadPool::globalInstance()->activeThreadCount() > 0)
            QThread::usleep(200);
    }
    QObject::disconnect(connection);
    report(state, figure, baseline);
    state.counters["wholeMs"] = median(whole);
    state.counters["MB"] = double(s.file.size()) / 1e6;
}

/// QJsonDocument serialisation, then writing and fsyncing the bytes.
void plainSave(const QJsonArray &turns, const QByteArray &path)
{
    const QByteArray bytes = QJsonDocument(turns).toJson(QJsonDocument::Compact);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    qsizetype done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
}

/// Saving the open 10,000-turn conversation against `plainSave`, while a 1 ms timer ticks
/// on the event loop. The longest gap between ticks is the stall a user would see; on a
/// loaded machine it also holds time the thread merely waited for a processor, so the
/// longest stretch of this thread's own processor time between two ticks is reported too.
void BM_Save(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
    s.writer.waitForIdle();
    const QByteArray plainPath = QFile::encodeName(s.dir.filePath(QStringLiteral("plain.json")));
    std::vector<double> figure, baseline;
    qint64 longestStallNs = 0;
    qint64 longestBusyNs = 0;
    double uiCpuMs = 0;
    for (auto _ : state) {
        s.conversation.appendTurn(1, QStringLiteral("再来一句"));
        const QJsonArray plain = s.conversation.messages();
        QElapsedTimer t;
        t.start();
        plainSave(plain, plainPath);
        baseline.push_back(ms(t));

        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QElapsedTimer sinceTick;
        qint64 cpuAtTick = 0;
        const auto tick = [&] {
            const qint64 cpu = threadCpuNs();
            longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed());
            longestBusyNs = std::max(longestBusyNs, cpu - cpuAtTick);
            sinceTick.restart();
            cpuAtTick = cpu;
        };
        QObject::connect(&ticker, &QTimer::timeout, tick);
        t.start();
        const qint64 cpuStart = threadCpuNs();
        cpuAtTick = cpuStart;
        sinceTick.start();
        ticker.start();
        auto save = s.conversation.saveConversation();
        tick(); // the call itself runs before the event loop can tick again
        const Result<> result = QCoro::waitFor(std::move(save));
        figure.push_back(ms(t));
        state.SetIterationTime(figure.back() / 1e3);
        uiCpuMs += double(threadCpuNs() - cpuStart) / 1e6;
        ticker.stop();
        if (!result.ok())
            state.SkipWithError("save failed");
    }
    report(state, figure, baseline);
    state.counters["maxStallMs"] = double(longestStallNs) / 1e6;
    state.counters["maxBusyMs"] = double(longestBusyNs) / 1e6;
    state.counters["uiCpuMs"] = benchmark::Counter(uiCpuMs, benchmark::Counter::kAvgIterations);
}

/// Appending one turn and saving at 10,000 turns, against the same at 1,000 turns.
void BM_AppendTurnAndSave(benchmark::State &state)
{
    Setup &small = setupFor(1000);
    Setup &large = setupFor(10000);
    for (Setup *s : { &small, &large }) {
        QCoro::waitFor(s->conversation.openChat(s->tile, OpenConversation::Layout::Portrait));
        s->writer.waitForIdle();
    }
    const auto appendAndSave = [](Setup &s) {
        QElapsedTimer t;
        t.start();
        s.conversation.appendTurn(150, QStringLiteral("好的，老师。"), 100);
        const Result<> result = QCoro::waitFor(s.conversation.saveConversation());
        return result.ok() ? ms(t) : -1.0;
    };
    std::vector<double> figure, baseline;
    for (auto _ : state) {
        baseline.push_back(appendAndSave(small));
        figure.push_back(appendAndSave(large));
        state.SetIterationTime(figure.back() / 1e3);
        if (baseline.back() < 0 || figure.back() < 0)
            state.SkipWithError("save failed");
    }
    report(state, figure, baseline);
}

/// Bytes of heap in use, small blocks and mapped ones, in all arenas.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

/// Waits until the writer and the worker pool (which releases replaced turns) are idle.
void settle(Setup &s)
{
    s.writer.waitForIdle();
    while (QThreadPool::globalInstance()->activeThreadCount() > 0)
        QThread::usleep(200);
}

/// The heap the open 10,000-turn conversation takes, per turn, against the decoded JSON
/// array of the same file held alive.
void BM_HeapPerTurn(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    std::vector<double> figure, baseline;
    for (auto _ : state) {
        s.conversation.clearMessages();
        settle(s);
        const double empty = heapInUse();
        QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
        settle(s);
        figure.push_back((heapInUse() - empty) / s.conversation.count());
        s.conversation.clearMessages();
        settle(s);
        const double before = heapInUse();
        {
            const QJsonArray turns = QJsonDocument::fromJson(s.file).array();
            baseline.push_back((heapInUse() - before) / double(turns.size()));
        }
        state.SetIterationTime(1e-3);
    }
    state.counters["figureB"] = median(figure);
    state.counters["baselineB"] = median(baseline);
}

BENCHMARK(BM_Open)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Save)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AppendTurnAndSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_HeapPerTurn)->UseManualTime()->Iterations(3);

/// Prints the usual table, then each figure beside its baseline.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            // "BM_Name/iterations:60/manual_time" → "BM_Name"
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find('/'));
            for (const auto &[counter, value] : run.counters)
                counters[name + ":" + counter] = value.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto at = [this](const std::string &key) {
            const auto it = counters.find(key);
            return it == counters.end() ? 0.0 : it->second;
        };
        const auto row = [](const char *figure, double value, double baseline, const char *target) {
            if (value <= 0 || baseline <= 0)
                return;
            std::printf(
                "%-50s %9.2f %9.2f %7.2f  %s\n", figure, value, baseline, value / baseline, target);
        };
        const auto single = [](const char *figure, double value, const char *target) {
            std::printf("%-50s %9.2f %9s %7s  %s\n", figure, value, "-", "-", target);
        };
        std::printf("\nmedians in ms          %27s %9s %9s %7s  %s\n", "", "value", "baseline",
            "ratio", "target");
        row("open 10,000 turns until the model is ready", at("BM_Open:figureMs"),
            at("BM_Open:baselineMs"), "<= 1.3 x QJsonDocument parse");
        row("open 10,000 turns, whole opening", at("BM_Open:wholeMs"), at("BM_Open:baselineMs"),
            "(for reference)");
        row("save 10,000 turns", at("BM_Save:figureMs"), at("BM_Save:baselineMs"),
            "<= 1.5 x serialise + write + fsync");
        if (at("BM_Save:figureMs") > 0) {
            single("longest event-loop stall while saving", at("BM_Save:maxStallMs"), "<= 16 ms");
            single("  longest busy stretch of the UI thread (CPU)", at("BM_Save:maxBusyMs"),
                "<= 16 ms");
            single("  UI thread CPU per save (mean)", at("BM_Save:uiCpuMs"), "");
        }
        row("append one turn and save: 10,000 vs 1,000 turns", at("BM_AppendTurnAndSave:figureMs"),
            at("BM_AppendTurnAndSave:baselineMs"), "not quadratic (~10 x or less)");
        row("heap per open turn, bytes (not ms)", at("BM_HeapPerTurn:figureB"),
            at("BM_HeapPerTurn:baselineB"), "<= 0.4 x the decoded JSON array");
        const auto ratioOf = [&at](const char *name) {
            const double base = at(std::string(name) + ":baselineMs");
            return base > 0 ? at(std::string(name) + ":figureMs") / base : 0.0;
        };
        if (at("BM_Open:figureMs") > 0)
            reportFigure("open 10,000 turns / QJsonDocument parse", ratioOf("BM_Open"), "<=", 1.3);
        if (at("BM_Save:figureMs") > 0) {
            reportFigure("save 10,000 turns / write + fsync", ratioOf("BM_Save"), "<=", 1.5);
            reportFigure("longest stall while saving", at("BM_Save:maxStallMs"), "<=", 16, "ms");
        }
        if (at("BM_AppendTurnAndSave:figureMs") > 0)
            reportFigure(
                "append + save: 10,000 / 1,000 turns", ratioOf("BM_AppendTurnAndSave"), "<=", 10);
        if (at("BM_HeapPerTurn:baselineB") > 0)
            reportFigure("heap per open turn / JSON array",
                at("BM_HeapPerTurn:figureB") / at("BM_HeapPerTurn:baselineB"), "<=", 0.4);
    }

private:
    std::map<std::string, double> counters;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
