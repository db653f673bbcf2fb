/*
 * Runs searches over a handful of conversation files written to a test folder and compares what
 * comes back with short text outlines. The helpers write the chat list and the files, run one
 * query to its end and turn the results into such an outline. Some tests drive the search engine
 * directly; the others go through the controller, which adds the typing pause, the result rows and
 * their pages. Searching is asynchronous, so signal spies are set up before a query starts and the
 * results are read after the finished signal.
 */
#include "chatfixture.h"

#include "chat/chatmessage.h"
#include "chat/chatsearch.h"
#include "chat/conversationturn.h"
#include "chat/searchcontroller.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

/// The search over every chat: what it finds in a small data folder, in which order, how
/// a new query replaces the running one, the open chat's unsaved turns, and the results
/// model's pages.
class ChatSearchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queries_data();
    void queries();
    void resultsModelRows();
    void newQueryCancelsTheRunningOne();
    void typingWaitsForThePause();
    void unsavedTurnsOfTheOpenChatAreFound();
    void morePagesAreReadAsTheListScrolls_data();
    void morePagesAreReadAsTheListScrolls();
};

namespace {

// Builds one chat entry of the chat list. The number is filled in first, then the three strings in
// a single pass, so a percent sign in a name is not taken for a placeholder. The parameters come
// as title, name but are passed on as name, title to match %3 and %4. Nothing is escaped, so the
// strings must not contain quotes or backslashes.
QByteArray tile(const QString &uid, qint64 sender, const QString &title, const QString &name)
{
    return QString(R"({"senderId":%1,"chatTileUID":"%2","chatTileName":"%3","tileTitle":"%4",)"
                   R"("tileSubtitle":"","unreadNum":0,"storageInfo":{}})")
        .arg(sender)
        .arg(uid, name, title)
        .toUtf8();
}

// Serialises through ConversationTurn, so the bytes have the form the program itself writes.
// Senders other than 1 get the name 阿罗娜, which one query looks for and must not find.
QByteArray turn(qint64 sender, const QString &content, qint64 type = 0)
{
    QByteArray out;
    ConversationTurn::fromMessage(
        ChatMessage::make(sender, content, type, 0, sender == 1 ? "" : "阿罗娜"))
        .appendTo(out);
    return out;
}

/// Chats a, b, c (damaged), d (missing file) in one group and e in another.
void writeFixture(ChatFixture &f)
{
    // Chat a is listed in both groups, yet it is expected once in the results and once in the
    // count of 5 chats.
    QVERIFY(f.writeChatList("[{\"groupName\":\"一\",\"chatTiles\":["
        + tile("a", 150, "一五零 (AI)", "一五零") + "," + tile("b", 160, "咖啡店 (AI)", "咖啡店")
        + "," + tile("c", 150, "坏了", "坏了") + "," + tile("d", 150, "没有文件", "没有文件")
        + "]},{\"groupName\":\"二\",\"chatTiles\":[" + tile("a", 150, "重复", "重复") + ","
        + tile("e", 160, "一六零 (AI)", "一六零") + "]}]"));
    QVERIFY(f.store.loadChatList());
    const QByteArrayList a {
        turn(1, "今天的作业写完了吗？"),
        turn(150, "写完了！Hello Sensei"),
        turn(150, "ＡＢＣ是全角字母"),
        turn(1, "明天考试，加油"),
        turn(1, ImageRef::local("/home/pic/咖啡.png")),
        turn(150, "工具调用 1 次\n- send_diff_image: 成功", ChatMessage::RichType),
        R"({"senderId":150,"messageContentList":["\u8001\u5e08\u597d\uff0c\"引号\""]})",
        R"({"senderId":150,"messageContentList":["第一段","第二段 coffee"]})",
    };
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("a"), "[" + a.join(',') + "]"));
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("b"), "[" + turn(1, "喝咖啡吗") + "]"));
    // Cut off in the middle of a record but still containing 作业. A search that merely scanned the
    // bytes would report chat c for that word.
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), R"([{"senderId":1,"作业)"));
    // Starts with a byte order mark, then a record whose sender is not a number. That record
    // yields no hit but keeps its place, so the valid turn after it is index 1, as in "e:1".
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("e"),
        "\xEF\xBB\xBF["
        R"({"senderId":"坏记录","messageContentList":["作业"]},)"
            + turn(160, "老师，作业交了") + "]"));
}

/// The results as "chat:index,index" per chat ("chat*" when its name matched).
QString outline(const QList<ChatSearchResult> &results)
{
    QStringList parts;
    for (const ChatSearchResult &r : results) {
        QStringList indices;
        for (const SearchHit &h : r.hits)
            indices.append(QString::number(h.index));
        parts.append(r.chat.chatId + (r.nameMatch ? "*" : "") + ":" + indices.join(','));
    }
    return parts.join(' ');
}

struct Search {
    QList<ChatSearchResult> results;
    SearchSummary summary;
};

// Runs one query to its end and collects the chats in the order they are reported. If no finished
// signal comes within 10 seconds, the summary keeps its default values.
Search searchAll(ChatSearch &search, ChatFixture &f, const QString &query)
{
    Search out;
    // Both listeners are in place before start(), so no signal can be missed.
    QSignalSpy finished(&search, &ChatSearch::finished);
    const auto found = QObject::connect(&search, &ChatSearch::chatFound,
        [&](quint64, const ChatSearchResult &r) { out.results.append(r); });
    search.start(query, ChatSearch::chatsOf(f.store, f.paths, f.conversation.chatId()),
        f.conversation.turns());
    if (finished.wait(10000))
        out.summary = finished.first().at(1).value<SearchSummary>();
    // The lambda holds a reference to the local result, which ends with this call. A caller may
    // search again with the same engine, and a connection left behind would then write through a
    // dead reference.
    QObject::disconnect(found);
    return out;
}

} // namespace

// The second column is in the form outline() gives. Within a chat the indices fall, because the
// newest message comes first.
void ChatSearchTest::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("found");

    QTest::newRow("Chinese word, newest message first") << "写完"
                                                        << "a:1,0";
    QTest::newRow("Chinese word in two chats, in chat-list order") << "作业"
                                                                   << "a:0 e:1";
    QTest::newRow("mixed case") << "hello"
                                << "a:1";
    QTest::newRow("several words, any case") << "SENSEI hello"
                                             << "a:1";
    QTest::newRow("full-width query, half-width text") << "ｈｅｌｌｏ"
                                                       << "a:1";
    QTest::newRow("half-width query, full-width text") << "abc"
                                                       << "a:2";
    QTest::newRow("several words in one message") << "加油 明天"
                                                  << "a:3";
    // 作业 is in message 0 and 考试 in message 3 of chat a. A hit needs both words in the same
    // message, so nothing is found.
    QTest::newRow("words of different messages") << "作业 考试"
                                                 << "";
    QTest::newRow("no match") << "不存在的词"
                              << "";
    QTest::newRow("match in a chat name") << "咖啡"
                                          << "a:4 b*:0";
    // Chat b's only message is 喝咖啡吗, without this character, so the title alone matches and no
    // index follows.
    QTest::newRow("chat name only") << "店"
                                    << "b*:";
    QTest::newRow("picture by its text") << "pic"
                                         << "a:4";
    QTest::newRow("tool log") << "send_diff_image"
                              << "a:5";
    QTest::newRow("escaped text") << "老师好"
                                  << "a:6";
    QTest::newRow("quotes in the query") << "，\"引号\""
                                         << "a:6";
    QTest::newRow("words in two contents of one message") << "第一段 coffee"
                                                          << "a:7";
    // The words may be spread over the contents of a message, as in the row above, but one word
    // must lie within a single content.
    QTest::newRow("no match across two contents") << "第一段第二段"
                                                  << "";
    QTest::newRow("keys are not searched") << "senderId"
                                           << "";
    QTest::newRow("sender names are not searched") << "阿罗娜"
                                                   << "";
    QTest::newRow("a record the conversation cannot show") << "坏记录"
                                                           << "";
}

void ChatSearchTest::queries()
{
    QFETCH(QString, query);
    QFETCH(QString, found);
    ChatFixture f;
    writeFixture(f);
    ChatSearch search;
    const Search s = searchAll(search, f, query);
    QCOMPARE(outline(s.results), found);
    // The damaged file is skipped and counted; the missing one is an empty chat.
    QCOMPARE(s.summary.unreadable, 1);
    QCOMPARE(s.summary.chats, 5);
    QCOMPARE(s.summary.chatsWithResults, int(s.results.size()));
}

void ChatSearchTest::resultsModelRows()
{
    ChatFixture f;
    writeFixture(f);
    ChatSearchController controller(f.paths, f.store, f.conversation, f.catalogue);
    QSignalSpy finished(&controller, &ChatSearchController::finished);
    controller.setQuery("咖啡");
    QVERIFY(finished.wait());
    SearchResultsModel &m = *controller.results();
    // One message row for chat a, then for chat b a row for its name followed by one for its
    // message.
    QCOMPARE(m.rowCount(), 3);
    const auto role = [&](int row, int r) { return m.data(m.index(row), r); };
    QCOMPARE(role(0, SearchResultsModel::KindRole).toString(), "message");
    QCOMPARE(role(0, SearchResultsModel::ChatIdRole).toString(), "a");
    QCOMPARE(role(0, SearchResultsModel::MessageIndexRole).toInt(), 4);
    QCOMPARE(role(0, SearchResultsModel::PictureRole).toBool(), true);
    QCOMPARE(role(0, SearchResultsModel::SpeakerIdRole).toLongLong(), 1);
    QCOMPARE(role(0, SearchResultsModel::SnippetRole).toString(), "IMG::///home/pic/咖啡.png");
    QCOMPARE(role(0, SearchResultsModel::FirstInChatRole).toBool(), true);
    // The message was sent by speaker 1, but the avatar is that of the chat's student, 150.
    QCOMPARE(role(0, SearchResultsModel::AvatarSourceRole).toString(),
        f.catalogue.avatarSource(150, 0).url);
    QCOMPARE(role(1, SearchResultsModel::KindRole).toString(), "chat");
    QCOMPARE(role(1, SearchResultsModel::ChatTitleRole).toString(), "咖啡店 (AI)");
    QCOMPARE(role(1, SearchResultsModel::MessageIndexRole).toInt(), -1);
    QCOMPARE(role(1, SearchResultsModel::SenderIdRole).toLongLong(), 160);
    // The title 咖啡店 (AI) is cut where the match ends: 咖啡 is marked as matching, 店 (AI) is the
    // rest.
    const QVariantList parts = role(1, SearchResultsModel::SnippetPartsRole).toList();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(0).toMap().value("text").toString(), "咖啡");
    QCOMPARE(parts.at(0).toMap().value("match").toBool(), true);
    QCOMPARE(parts.at(1).toMap().value("text").toString(), "店 (AI)");
    // The name row already opens chat b, so its message row is not the first. The hit count of 1
    // leaves the name out.
    QCOMPARE(role(2, SearchResultsModel::FirstInChatRole).toBool(), false);
    QCOMPARE(role(2, SearchResultsModel::ChatHitCountRole).toInt(), 1);
    // In 喝咖啡吗 the match begins after one character and is two long.
    const QVariantList ranges = role(2, SearchResultsModel::MatchRangesRole).toList();
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.at(0).toMap().value("start").toInt(), 1);
    QCOMPARE(ranges.at(0).toMap().value("length").toInt(), 2);

    QCOMPARE(controller.messageCount(), 2);
    QCOMPARE(controller.chatCount(), 2);
    QCOMPARE(controller.unreadableText(), "1 个聊天无法读取");
    QCOMPARE(controller.target(2), (QVariantMap { { "chatId", "b" }, { "messageIndex", 0 } }));
    // Row 3 is past the last row and gives an empty map.
    QVERIFY(controller.target(3).isEmpty());
    QSignalSpy chosen(&controller, &ChatSearchController::chosen);
    controller.choose(1);
    QCOMPARE(chosen.size(), 1);
    // A name row has no message to jump to, so it passes on -1 as the index.
    QCOMPARE(chosen.first(), (QVariantList { "b", -1 }));

    controller.clear();
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(controller.unreadableText(), "");
}

// Spies on the engine itself, because its signals carry the number of the run they belong to. That
// number tells late results of the first search from those of the second.
void ChatSearchTest::newQueryCancelsTheRunningOne()
{
    ChatFixture f;
    writeFixture(f);
    ChatSearchController controller(f.paths, f.store, f.conversation, f.catalogue);
    ChatSearch &search = controller.engine();
    QSignalSpy found(&search, &ChatSearch::chatFound);
    QSignalSpy finished(&search, &ChatSearch::finished);
    controller.setQuery("作业");
    // Starts the search without the typing pause, so there is a run to interrupt.
    controller.searchNow();
    const quint64 first = search.currentRun();
    // Something of the first search has come in; the rest of it may be on its way.
    QVERIFY(found.wait());
    const qsizetype foundBefore = found.size();
    controller.setQuery("咖啡");
    // Typing stops the running search at once; the next one starts after the pause, so nothing is
    // searching in between.
    QVERIFY(!controller.isSearching());
    // Waits for a finished signal of another run, since the first may or may not have sent its
    // own.
    QVERIFY(QTest::qWaitFor(
        [&] { return !finished.isEmpty() && finished.last().at(0).toULongLong() != first; }));
    const quint64 second = finished.last().at(0).toULongLong();
    // Nothing of the first search arrives once the next query is typed.
    for (qsizetype i = foundBefore; i < found.size(); ++i)
        QCOMPARE(found.at(i).at(0).toULongLong(), second);
    // Only the second search's rows are shown.
    SearchResultsModel &m = *controller.results();
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r)
        rows.append(m.data(m.index(r), SearchResultsModel::ChatIdRole).toString() + ":"
            + m.data(m.index(r), SearchResultsModel::MessageIndexRole).toString());
    QCOMPARE(rows, (QStringList { "a:4", "b:-1", "b:0" }));
}

void ChatSearchTest::typingWaitsForThePause()
{
    ChatFixture f;
    writeFixture(f);
    ChatSearchController controller(f.paths, f.store, f.conversation, f.catalogue);
    QSignalSpy finished(&controller, &ChatSearchController::finished);
    controller.setQuery("作");
    controller.setQuery("作业");
    // Both texts arrive within the pause, so no search has begun yet.
    QVERIFY(!controller.isSearching());
    QVERIFY(finished.wait());
    // One search, of the last text.
    QCOMPARE(controller.engine().currentRun(), quint64(1));
    QCOMPARE(controller.messageCount(), 2);
    // Blanks count as no query: the rows go at once and no search starts.
    controller.setQuery("   ");
    QCOMPARE(controller.results()->rowCount(), 0);
    QVERIFY(!controller.isSearching());
}

void ChatSearchTest::unsavedTurnsOfTheOpenChatAreFound()
{
    ChatFixture f;
    writeFixture(f);
    QVERIFY(QCoro::waitFor(
        f.conversation.openChat(*f.store.findChat("a"), OpenConversation::Layout::Portrait)));
    f.conversation.appendTurn(1, "还没保存的作业");
    // Confirms the new turn has not been saved, so a search of the file alone could not find it.
    QVERIFY(f.conversation.isDirty());
    ChatSearch search;
    // Chat a's file holds turns 0 to 7, so the appended one is index 8 and comes before the older
    // hit at 0.
    QCOMPARE(outline(searchAll(search, f, "作业").results), "a:8,0 e:1");
    QCOMPARE(outline(searchAll(search, f, "还没保存").results), "a:8");

    // The open chat's snippets come from its turns in memory.
    ChatSearchController controller(f.paths, f.store, f.conversation, f.catalogue);
    QSignalSpy finished(&controller, &ChatSearchController::finished);
    controller.setQuery("还没保存");
    QVERIFY(finished.wait());
    const SearchResultsModel &m = *controller.results();
    QCOMPARE(m.data(m.index(0), SearchResultsModel::SnippetRole).toString(), "还没保存的作业");
    QCOMPARE(m.data(m.index(0), SearchResultsModel::MessageIndexRole).toInt(), 8);
}

void ChatSearchTest::morePagesAreReadAsTheListScrolls_data()
{
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("snippets read where the turns were found") << false;
    QTest::newRow("the file was written anew meanwhile: turns found by position") << true;
}

void ChatSearchTest::morePagesAreReadAsTheListScrolls()
{
    QFETCH(bool, rewritten);
    ChatFixture f;
    QVERIFY(f.writeChatList("[{\"groupName\":\"一\",\"chatTiles\":[" + tile("big", 150, "长", "长")
        + "," + tile("small", 160, "短", "短") + "]}]"));
    QVERIFY(f.store.loadChatList());
    QByteArrayList turns;
    // Each text carries its own number, so a snippet read from the wrong place in the file shows
    // up below.
    for (int i = 0; i < 130; ++i)
        turns.append(turn(i % 2 ? 150 : 1, QString("第%1条 关键词").arg(i)));
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("big"), "[" + turns.join(',') + "]"));
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("small"), "[" + turn(1, "关键词") + "]"));

    ChatSearchController controller(f.paths, f.store, f.conversation, f.catalogue);
    QSignalSpy finished(&controller, &ChatSearchController::finished);
    controller.setQuery("关键词");
    QVERIFY(finished.wait());
    SearchResultsModel &m = *controller.results();
    // The total of 130 and 1 hits is known when the search finishes, while rows are added page by
    // page as their snippets are read. The steps below fit a page size from 44 to 65: two pages
    // must stay under 131 rows and three must reach it.
    QCOMPARE(m.foundRows(), 131);
    QTRY_COMPARE(m.rowCount(), SearchResultsModel::PageSize);
    QVERIFY(!m.isLoading());
    // The turns stay the same but the added spaces move them within the file. The first page was
    // read before this, so the later pages must cope with positions that no longer fit.
    if (rewritten)
        QVERIFY(
            TestHome::writeFile(f.paths.conversationFile("big"), "[ " + turns.join(", ") + " ]"));
    QVERIFY(m.canFetchMore({}));
    controller.fetchMore();
    QTRY_COMPARE(m.rowCount(), 2 * SearchResultsModel::PageSize);
    controller.fetchMore();
    QTRY_COMPARE(m.rowCount(), 131);
    QVERIFY(!m.canFetchMore({}));
    for (int row = 0; row < 130; ++row) {
        // Newest first: row 0 shows turn 129 and row 129 shows turn 0. Chat small follows as row
        // 130.
        const int index = 129 - row;
        QCOMPARE(m.data(m.index(row), SearchResultsModel::MessageIndexRole).toInt(), index);
        QCOMPARE(m.data(m.index(row), SearchResultsModel::SnippetRole).toString(),
            QString("第%1条 关键词").arg(index));
    }
    QCOMPARE(m.data(m.index(130), SearchResultsModel::ChatIdRole).toString(), "small");
    QCOMPARE(m.data(m.index(130), SearchResultsModel::FirstInChatRole).toBool(), true);
}

// These tests open no window, so a core application is enough; its event loop drives the timers
// and the waiting for signals.
QTEST_GUILESS_MAIN(ChatSearchTest)
#include "tst_chatsearch.moc"
