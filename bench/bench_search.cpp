// The search over every chat, beside ripgrep over the same files:
//  - 200 chats of 5,000 turns each, written by the app's own writer (Chinese text with
//    English words in mixed case and full width, pictures and tool logs);
//  - for each query word, the whole search (from its start until the results model has
//    taken the last chat) against `rg --fixed-strings --count --ignore-case` for the same
//    word over the same folder, one run of each in turn, warm cache; the summary prints
//    the ratio of their medians;
//  - the time until the model shows its first rows;
//  - the peak resident memory during all searches above the idle process (the data folder
//    loaded, the page cache warm, nothing searched yet).

#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "chat/chatmessage.h"
#include "chat/conversationturn.h"
#include "chat/openconversation.h"
#include "chat/searchcontroller.h"
#include "figure.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "students/studentcatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills a temporary folder with generated chats, opens the app's stores over it and times the
// in-process search against a child process, word by word. The data must be on disk before the
// chat list is loaded, and the idle memory is read and the peak counter reset before the first
// search, so that the closing memory figure covers the searches alone. One controller serves every
// run, so each timed search connects its own listeners and removes them again.
constexpr int Chats = 200;
// About one turn in a hundred carries a given rare word, so a chat of 5,000 turns holds roughly 50
// of them.
constexpr int TurnsPerChat = 5000;
// An odd count makes the median a measured run: with 7 sorted values, index 3 has three on either
// side.
constexpr int Runs = 7;

// The pool holds 不, 在 and 的 but neither 存 nor 词, and none of 老, 师, 咖 and 啡. Random text therefore
// never forms a searched word by chance; adding such a character would change the hit counts.
const QString Hanzi = QStringLiteral(
    "的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生自会那后能对"
    "着事其里所去行过家十用发天如然作方成者多日都三小二无同么经法当起与好看学进种将还分此心前面又定"
    "见只主没公从知想吃饭睡觉今明昨校考试游戏书写字画唱歌跑步");
const QStringList Punctuation { QStringLiteral("，"), QStringLiteral("。"), QStringLiteral("！"),
    QStringLiteral("？"), QStringLiteral("～") };

QString randomText(QRandomGenerator &random, int least, int most)
{
    QString s;
    // The upper bound of `bounded` is exclusive, hence the +1. Punctuation comes on top of this
    // count, so a text can end up longer than `most`.
    const int n = int(random.bounded(least, most + 1));
    for (int i = 0; i < n; ++i) {
        s += Hanzi.at(int(random.bounded(qsizetype(Hanzi.size()))));
        if (random.bounded(8) == 0)
            s += Punctuation.at(int(random.bounded(qsizetype(Punctuation.size()))));
    }
    return s;
}

/// One turn's content: mostly short Chinese lines, some with the words searched for.
QString content(QRandomGenerator &random, const QString &pictureFolder, int turn)
{
    // One draw out of 1,000 decides the kind, so the limits below read as shares per thousand: 25
    // to 224 gives 老师 in 20% of turns, 225 to 234 gives 咖啡 in 1%, and 235 to 242 gives the three
    // spellings of the Latin word in 0.8%.
    const quint32 kind = random.bounded(1000);
    if (kind < 25)
        return ImageRef::local(pictureFolder + QStringLiteral("/%1.png").arg(turn));
    QString s = randomText(random, 2, 20);
    if (kind < 225)
        s.insert(int(random.bounded(qsizetype(s.size() + 1))), QStringLiteral("老师"));
    else if (kind < 235)
        s += QStringLiteral("，一起去喝咖啡吧");
    else if (kind < 240)
        s += QStringLiteral(" Momotalk");
    else if (kind < 242)
        s += QStringLiteral(" MOMOTALK");
    else if (kind < 243)
        s += QStringLiteral("：ＭｏｍｏＴａｌｋ");
    // This replaces the text built above. The range starts well past 242, so no inserted search
    // word is lost by it.
    if (kind >= 980) {
        s = QStringLiteral("工具调用 2 次\n- list_diff_images: 成功\n- send_diff_image: ")
            + randomText(random, 20, 80);
    }
    return s;
}

/// Writes the chat list and the conversation files; the total size of the files.
qint64 writeData(const DataPaths &paths)
{
    // The fixed seed gives the same texts on every run. All chats draw from this one generator, so
    // an extra draw anywhere changes everything generated after it.
    QRandomGenerator random(20240601);
    QDir().mkpath(paths.folder(QStringLiteral("AIChat")));
    QDir().mkpath(paths.folder(QStringLiteral("ChatTiles")));
    QByteArray list = "[";
    qint64 total = 0;
    for (int g = 0; g < 4; ++g) {
        if (g > 0)
            list += ',';
        list += R"({"groupName":"分组)" + QByteArray::number(g) + R"(","chatTiles":[)";
        for (int t = 0; t < Chats / 4; ++t) {
            // Numbers chats across the groups: with 50 per group, g = 2 and t = 7 give 107.
            // `Chats` has to stay a multiple of 4, or the division drops the remainder.
            const int c = g * (Chats / 4) + t;
            const QString id = QStringLiteral("WREND%1").arg(c);
            if (t > 0)
                list += ',';
            // The middle piece needs the delimiter j because its text contains `(AI)"`, whose
            // bracket and quote would end a plain raw string early.
            list += QStringLiteral(
                R"({"senderId":%1,"chatTileUID":"%2","chatTileName":"学生%3",)"
                R"j("tileTitle":"学生%3 (AI)","tileSubtitle":"老师好","unreadNum":0,)j"
                R"("storageInfo":{"isAI":true}})")
                        .arg(10000 + c)
                        .arg(id)
                        .arg(c)
                        .toUtf8();
            ConversationTurns turns;
            turns.reserve(TurnsPerChat);
            const QString pictures = paths.chatPictureFolder(id);
            for (int i = 0; i < TurnsPerChat; ++i) {
                const bool teacher = i % 2 == 0;
                const QString text = content(random, pictures, i);
                // Neither 工 nor 具 is in the character pool, so this prefix picks out the tool logs
                // and nothing else.
                ChatMessage m = ChatMessage::make(teacher ? 1 : 10000 + c, text,
                    text.startsWith(QStringLiteral("工具")) ? ChatMessage::RichType : 0, 0,
                    teacher ? QString() : QStringLiteral("阿罗娜"));
                turns.append(ConversationTurn::fromMessage(m));
            }
            const QByteArray bytes = ConversationFile::encode(turns);
            total += bytes.size();
            QFile f(paths.conversationFile(id));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                qFatal("cannot write the data");
        }
        list += "]}";
    }
    list += "]";
    QFile f(paths.chatListFile());
    if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size())
        qFatal("cannot write the chat list");
    return total;
}

/// Reads every file once, so both sides find them in the page cache.
void warmCache(const DataPaths &paths)
{
    const QDir folder(paths.folder(QStringLiteral("AIChat")));
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile f(folder.filePath(name));
        // Reads in pieces of 1 MiB and drops them, so warming never holds a whole conversation in
        // memory; an empty read marks the end of the file.
        if (f.open(QIODevice::ReadOnly))
            while (!f.read(1 << 20).isEmpty()) { }
    }
}

/// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The colon in the prefix keeps a key from matching a longer one. From "VmRSS:   12345
        // kB", trimming and splitting leave 12345.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

/// Starts measuring the peak resident size anew.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes the kernel lower VmHWM to the current resident size.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Sorts its own copy. An even count yields the upper of the two middle values, and an empty list
// yields 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct SearchTime {
    double wholeMs = 0;
    double firstMs = -1; ///< until the model showed rows; -1 when nothing was found
    qint64 messages = 0;
};

SearchTime searchOnce(ChatSearchController &controller, const QString &word)
{
    SearchTime t;
    QElapsedTimer clock;
    QEventLoop loop;
    const auto shown
        = QObject::connect(controller.results(), &SearchResultsModel::countChanged, [&] {
              // Only the first change that leaves rows in the model counts; changes to an empty
              // model are passed over.
              if (t.firstMs < 0 && controller.results()->rowCount() > 0)
                  t.firstMs = double(clock.nsecsElapsed()) / 1e6;
          });
    const auto done
        = QObject::connect(&controller, &ChatSearchController::finished, &loop, &QEventLoop::quit);
    controller.setQuery(word);
    clock.start();
    controller.searchNow();
    // Relies on `finished` arriving while the loop runs: a quit before `exec` has no effect, and
    // the wait would not end.
    loop.exec();
    t.wholeMs = double(clock.nsecsElapsed()) / 1e6;
    t.messages = controller.messageCount();
    // The lambda refers to locals of this call while the controller lives on, so it must be
    // disconnected before returning.
    QObject::disconnect(shown);
    QObject::disconnect(done);
    return t;
}

double ripgrepOnce(const QString &rg, const QString &folder, const QString &word)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(rg,
        { QStringLiteral("--fixed-strings"), QStringLiteral("--count"),
            QStringLiteral("--ignore-case"), word, folder });
    // Exit code 1 means no match, which is the expected result for the absent word; higher codes
    // are errors. The time includes starting and ending the process.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1)
        qFatal("rg failed");
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    if (rg.isEmpty()) {
        std::printf("rg (Debian's ripgrep) is missing; scripts/deps installs it\n");
        return 1;
    }
    QTemporaryDir dir;
    const DataPaths paths(dir.path());
    std::printf("writing %d chats of %d turns...\n", Chats, TurnsPerChat);
    std::fflush(stdout);
    const qint64 bytes = writeData(paths);
    std::printf("conversation files: %.1f MB\n", double(bytes) / 1e6);

    SafeWriter writer;
    Interaction ui;
    StudentCatalogue catalogue(paths, nullptr, nullptr);
    ChatListStore store(paths, writer, ui, catalogue);
    if (!store.loadChatList())
        qFatal("cannot load the chat list");
    OpenConversation conversation(paths, writer, ui, catalogue, store);
    ChatSearchController controller(paths, store, conversation, catalogue);
    const QString folder = paths.folder(QStringLiteral("AIChat"));
    std::printf("search threads: %d\n", controller.engine().threadCount());

    // Returns heap memory freed after writing the data to the system, which would otherwise
    // inflate the idle figure.
    malloc_trim(0);
    warmCache(paths);
    warmCache(paths);
    const long idleKiB = statusKiB("VmRSS");
    const bool peakReset = resetPeak();

    const QStringList words { QStringLiteral("咖啡"), QStringLiteral("momotalk"),
        QStringLiteral("不存在的词"), QStringLiteral("老师") };
    std::printf("\n%-12s %10s %10s %8s %10s %10s\n", "word", "search ms", "rg ms", "ratio",
        "first ms", "found");
    for (const QString &word : words) {
        // An untimed run, so the first measured one does not pay for loading the program.
        ripgrepOnce(rg, folder, word);
        std::vector<double> ours, theirs, first;
        qint64 found = 0;
        for (int i = 0; i < Runs; ++i) {
            const SearchTime t = searchOnce(controller, word);
            ours.push_back(t.wholeMs);
            if (t.firstMs >= 0)
                first.push_back(t.firstMs);
            found = t.messages;
            theirs.push_back(ripgrepOnce(rg, folder, word));
        }
        const double ratio = median(ours) / median(theirs);
        std::printf("%-12s %10.1f %10.1f %8.2f %10.1f %10lld\n", qPrintable(word), median(ours),
            median(theirs), ratio, first.empty() ? -1.0 : median(first), found);
        const QByteArray name = "search / rg, " + word.toUtf8();
        reportFigure(name.constData(), ratio, "<=", 1.5);
        // The absent word never shows rows, so it has no first-result figure and its table column
        // reads -1.
        if (!first.empty()) {
            const QByteArray firstName = "first results, " + word.toUtf8();
            reportFigure(firstName.constData(), median(first), "<=", 100, "ms");
        }
    }
    const long peakKiB = statusKiB("VmHWM");
    // For example, 153,600 KiB at the peak and 102,400 KiB idle give 50 MiB. The rg runs are
    // separate processes and do not count here.
    const double aboveMiB = double(peakKiB - idleKiB) / 1024.0;
    std::printf("\nresident: idle %.1f MiB, peak during the searches %.1f MiB%s\n",
        double(idleKiB) / 1024.0, double(peakKiB) / 1024.0,
        peakReset ? "" : " (peak could not be reset: since the start)");
    reportFigure("memory above idle during search", aboveMiB, "<=", 32, "MiB");
    return 0;
}
