// Opening and saving a long conversation, each beside its baseline:
//  - open a 10,000-turn file (about 3 MB) until the model is ready, against a bare
//    QJsonDocument parse of the same bytes;
//  - save it, against QJsonDocument serialisation plus writing and fsyncing the bytes;
//  - the longest stall of the event loop while the save runs;
//  - appending one turn and saving, at 1,000 and at 10,000 turns.
// Every timed run is measured by hand (manual time) so that the writer's background work
// of one run never leaks into the next; the summary prints each ratio beside its target.

#include "app/interaction.h"
#include "chat/chatliststore.h"
#include "chat/chatmessage.h"
#include "chat/conversationmodel.h"
#include "chat/openconversation.h"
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
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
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

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_OpenBaseline_QJsonParse(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QJsonDocument doc = QJsonDocument::fromJson(s.file);
        benchmark::DoNotOptimize(doc.array().size());
        state.SetIterationTime(seconds(t));
    }
    state.counters["MB"] = double(s.file.size()) / 1e6;
}

/// Opens the 10,000-turn chat. The manual time stops when the model is ready (its reset has
/// ended); the counter `fullMs` is the whole opening, usual students and toast included.
void BM_OpenConversation(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    qint64 readyNs = 0;
    QElapsedTimer t;
    QObject::connect(&s.conversation, &OpenConversation::messagesReset, &s.model,
        [&] { readyNs = t.nsecsElapsed(); });
    double fullMs = 0;
    for (auto _ : state) {
        t.start();
        QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
        fullMs += double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(double(readyNs) / 1e9);
        if (s.model.rowCount() != state.range(0))
            state.SkipWithError("model not filled");
        s.writer.waitForIdle(); // the chat list save started by opening
    }
    state.counters["fullMs"] = benchmark::Counter(fullMs, benchmark::Counter::kAvgIterations);
    QObject::disconnect(&s.conversation, &OpenConversation::messagesReset, &s.model, nullptr);
}

void BM_SaveBaseline_QJsonWriteFsync(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    const QJsonArray turns = QJsonDocument::fromJson(s.file).array();
    const QByteArray path = QFile::encodeName(s.dir.filePath(QStringLiteral("baseline.json")));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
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
        state.SetIterationTime(seconds(t));
    }
}

qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/// Saves the open 10,000-turn conversation while a 1 ms timer ticks on the event loop. The
/// longest gap between ticks is the stall a user would see; on a loaded machine it also
/// holds time the thread merely waited for a processor, so the longest stretch of this
/// thread's own processor time between two ticks is reported beside it.
void BM_SaveConversation(benchmark::State &state)
{
    Setup &s = setupFor(10000);
    QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
    s.writer.waitForIdle();
    qint64 longestStallNs = 0;
    qint64 longestBusyNs = 0;
    double uiCpuMs = 0;
    for (auto _ : state) {
        s.conversation.appendTurn(1, QStringLiteral("再来一句"));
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
        QElapsedTimer t;
        t.start();
        const qint64 cpuStart = threadCpuNs();
        cpuAtTick = cpuStart;
        sinceTick.start();
        ticker.start();
        auto save = s.conversation.saveConversation();
        tick(); // the call itself runs before the event loop can tick again
        const WriteResult result = QCoro::waitFor(std::move(save));
        state.SetIterationTime(seconds(t));
        uiCpuMs += double(threadCpuNs() - cpuStart) / 1e6;
        ticker.stop();
        if (!result.ok)
            state.SkipWithError("save failed");
    }
    state.counters["maxStallMs"] = double(longestStallNs) / 1e6;
    state.counters["maxBusyMs"] = double(longestBusyNs) / 1e6;
    state.counters["uiCpuMs"] = benchmark::Counter(uiCpuMs, benchmark::Counter::kAvgIterations);
}

void BM_AppendTurnAndSave(benchmark::State &state)
{
    Setup &s = setupFor(int(state.range(0)));
    QCoro::waitFor(s.conversation.openChat(s.tile, OpenConversation::Layout::Portrait));
    s.writer.waitForIdle();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        s.conversation.appendTurn(150, QStringLiteral("好的，老师。"), 100);
        const WriteResult result = QCoro::waitFor(s.conversation.saveConversation());
        state.SetIterationTime(seconds(t));
        if (!result.ok)
            state.SkipWithError("save failed");
    }
}

BENCHMARK(BM_OpenBaseline_QJsonParse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenConversation)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_SaveBaseline_QJsonWriteFsync)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_SaveConversation)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AppendTurnAndSave)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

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
            // "BM_Name/arg/min_time:2.000/manual_time" → "BM_Name/arg"
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            ms[name] = run.GetAdjustedRealTime();
            for (const auto &[counter, value] : run.counters)
                counters[name + ":" + counter] = value.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto at = [](const std::map<std::string, double> &map, const std::string &key) {
            const auto it = map.find(key);
            return it == map.end() ? 0.0 : it->second;
        };
        const double parse = at(ms, "BM_OpenBaseline_QJsonParse");
        const double open = at(ms, "BM_OpenConversation/10000");
        const double openFull = at(counters, "BM_OpenConversation/10000:fullMs");
        const double plain = at(ms, "BM_SaveBaseline_QJsonWriteFsync");
        const double save = at(ms, "BM_SaveConversation");
        const double stall = at(counters, "BM_SaveConversation:maxStallMs");
        const double small = at(ms, "BM_AppendTurnAndSave/1000");
        const double large = at(ms, "BM_AppendTurnAndSave/10000");
        const auto row = [](const char *figure, double value, double baseline, const char *target) {
            if (value <= 0 || baseline <= 0)
                return;
            std::printf(
                "%-50s %9.2f %9.2f %7.2f  %s\n", figure, value, baseline, value / baseline, target);
        };
        std::printf(
            "\n%-50s %9s %9s %7s  %s\n", "figure (ms)", "value", "baseline", "ratio", "target");
        row("open 10,000 turns until the model is ready", open, parse, "<= 1.3 x parse");
        row("open 10,000 turns, whole opening", openFull, parse, "(for reference)");
        row("save 10,000 turns", save, plain, "<= 1.5 x serialise+write+fsync");
        const auto single = [](const char *figure, double value, const char *target) {
            std::printf("%-50s %9.2f %9s %7s  %s\n", figure, value, "-", "-", target);
        };
        if (save > 0) {
            single("longest event-loop stall while saving", stall, "<= 16 ms");
            single("  longest busy stretch of the UI thread (CPU)",
                at(counters, "BM_SaveConversation:maxBusyMs"), "<= 16 ms");
            single("  UI thread CPU per save", at(counters, "BM_SaveConversation:uiCpuMs"), "");
        }
        row("append one turn and save: 10,000 vs 1,000 turns", large, small,
            "not quadratic (~10 x or less)");
    }

private:
    std::map<std::string, double> ms;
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
