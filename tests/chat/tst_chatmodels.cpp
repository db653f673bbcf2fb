#include "chatfixture.h"

#include "chat/chatlistmodel.h"
#include "chat/conversationmodel.h"
#include "students/qml/shownstudent.h"

#include <QAbstractItemModelTester>
#include <QCborMap>
#include <QCoroTask>
#include <QPoint>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

class ChatModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unreadBadge_data();
    void unreadBadge();
    void chatListFollowsTheStore();
    void openGroupFollowsDeletions();
    void conversationRows_data();
    void conversationRows();
    void appendingInsertsOneRow();
    void rowsFollowChangedStudents_data();
    void rowsFollowChangedStudents();
};

void ChatModelTest::unreadBadge_data()
{
    QTest::addColumn<qint64>("unread");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    // What a screen reader says for the row: its lines, then the count the badge stands for.
    QTest::addColumn<QString>("spoken");
    const QString lines = "一五零 (AI)，老师好";
    QTest::newRow("0 hides the badge") << qint64(0) << "" << false << lines;
    QTest::newRow("1") << qint64(1) << "1" << true << lines + "，1 条未读";
    QTest::newRow("99 shows the number") << qint64(99) << "99" << true << lines + "，99 条未读";
    QTest::newRow("100 shows dots") << qint64(100) << "..." << true << lines + "，100 条未读";
    QTest::newRow("a large count shows dots")
        << qint64(123456789) << "..." << true << lines + "，123456789 条未读";
    QTest::newRow("a negative count shows its number")
        << qint64(-3) << "-3" << true << lines + "，-3 条未读";
}

void ChatModelTest::unreadBadge()
{
    QFETCH(qint64, unread);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(QString, spoken);
    ChatFixture f;
    QVERIFY(
        f.writeChatList("[{\"groupName\":\"G\",\"chatTiles\":[" + tileText("c", unread) + "]}]"));
    QVERIFY(f.store.loadChatList());
    ChatListModel model(f.store);
    ChatTileListModel *tiles = model.tilesOf(0);
    QVERIFY(tiles);
    const QModelIndex row = tiles->index(0);
    QCOMPARE(row.data(ChatTileListModel::UnreadTextRole).toString(), text);
    QCOMPARE(row.data(ChatTileListModel::UnreadVisibleRole).toBool(), visible);
    QCOMPARE(row.data(ChatTileListModel::SpokenRole).toString(), spoken);
    QCOMPARE(row.data(ChatTileListModel::TitleRole).toString(), QString("一五零 (AI)"));
    // The row's avatar is the catalogue's picture of its student (the view asks the
    // catalogue for it, see StudentAvatar).
    QCOMPARE(row.data(ChatTileListModel::SenderIdRole).toLongLong(), 150);
    QCOMPARE(f.catalogue.avatarSource(150, 0).url, QString("https://img.test/150.png"));
}

void ChatModelTest::chatListFollowsTheStore()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G1", { "a", "b" } }, { "G2", { "c" } } })));
    ChatListModel model(f.store);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(f.store.loadChatList());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(1).data(ChatListModel::GroupNameRole).toString(), QString("G2"));
    QCOMPARE(model.index(0).data(ChatListModel::TileCountRole).toInt(), 2);
    QCOMPARE(model.index(0).data(ChatListModel::SpokenRole).toString(), QString("G1，2 个聊天"));

    // Opening a group's panel closes the other one.
    f.store.toggleGroup(0);
    QVERIFY(model.index(0).data(ChatListModel::ExpandedRole).toBool());
    f.store.toggleGroup(1);
    QVERIFY(!model.index(0).data(ChatListModel::ExpandedRole).toBool());
    QVERIFY(model.index(1).data(ChatListModel::ExpandedRole).toBool());
    f.store.toggleGroup(1);
    QVERIFY(!model.index(1).data(ChatListModel::ExpandedRole).toBool());
    QCOMPARE(f.store.selectedIndex(), -1);

    // A new group is one inserted row; editing a chat updates its row in place.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QVERIFY(f.store.addGroup("G3"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    ChatTileListModel *first = model.tilesOf(0);
    QSignalSpy tileChanged(first, &QAbstractItemModel::dataChanged);
    QSignalSpy tileReset(first, &QAbstractItemModel::modelReset);
    f.store.editChat(0, 1, "新", 7);
    QCOMPARE(tileChanged.count(), 1);
    QCOMPARE(tileReset.count(), 0);
    QCOMPARE(first->index(1).data(ChatTileListModel::UnreadTextRole).toString(), QString("7"));

    // Moving changes the chats of both groups; removing a group renumbers the ones after it.
    QSignalSpy groupChanged(&model, &QAbstractItemModel::dataChanged);
    f.store.moveChat(0, 0, 1);
    QCOMPARE(first->rowCount(), 1);
    QVERIFY(!groupChanged.isEmpty());
    QCOMPARE(model.index(1).data(ChatListModel::SpokenRole).toString(), QString("G2，2 个聊天"));
    QCOMPARE(model.tilesOf(1)->rowCount(), 2);
    f.store.deleteGroup(0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.tilesOf(0)->groupIndex(), 0);
    QCOMPARE(
        model.tilesOf(0)->index(1).data(ChatTileListModel::ChatIdRole).toString(), QString("a"));
    QCOMPARE(model.tilesOf(0)->index(1).data(ChatTileListModel::GroupIndexRole).toInt(), 0);
    QCOMPARE(reset.count(), 0);
    f.settle();
}

void ChatModelTest::openGroupFollowsDeletions()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G1", { "a" } }, { "G2", {} }, { "G3", {} } })));
    QVERIFY(f.store.loadChatList());
    ChatListModel model(f.store);
    f.store.toggleGroup(2);
    f.store.deleteGroup(0);
    QCOMPARE(f.store.selectedIndex(), 1);
    QCOMPARE(model.index(1).data(ChatListModel::GroupNameRole).toString(), QString("G3"));
    QVERIFY(model.index(1).data(ChatListModel::ExpandedRole).toBool());
    QVERIFY(!model.index(0).data(ChatListModel::ExpandedRole).toBool());
    // A new AI chat lands in the group that is open.
    const QString id = QCoro::waitFor(f.store.addAiChat(f.catalogue.studentById(150)));
    QVERIFY(!id.isEmpty());
    f.settle();
    QCOMPARE(f.chatListOutline(), "G2:|G3:" + id);
}

void ChatModelTest::conversationRows_data()
{
    QTest::addColumn<QByteArray>("turn");
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("markdown");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QVariantList>("images");

    QTest::newRow("teacher") << QByteArray(R"({"senderId":1,"messageContentList":["嗨"]})")
                             << "teacher"
                             << "" << false << true << QVariantList { false };
    QTest::newRow("stored name wins")
        << QByteArray(R"({"senderId":150,"sendMessageName":"旧名","messageType":100,)"
                      R"("messageContentList":["IMG::///a.png","NET:://https://x/a.png"]})")
        << "student"
        << "旧名" << true << true << QVariantList { true, false };
    QTest::newRow("empty name: display name of the sender")
        << QByteArray(R"({"senderId":160})") << "student"
        << "一六零" << false << true << QVariantList {};
    QTest::newRow("system notice")
        << QByteArray(R"({"senderId":2,"messageContentList":["x"]})") << "notice"
        << "" << false << true << QVariantList { false };
    QTest::newRow("unreadable turn shows the defaults")
        << QByteArray(R"({"senderId":"150","messageContentList":["x"]})") << "student"
        << "百" << false << false << QVariantList {};
}

void ChatModelTest::conversationRows()
{
    QFETCH(QByteArray, turn);
    QFETCH(QString, speaker);
    QFETCH(QString, name);
    QFETCH(bool, markdown);
    QFETCH(bool, readable);
    QFETCH(QVariantList, images);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), "[" + turn + "]"));
    ConversationModel model(f.conversation, f.catalogue);
    QVERIFY(QCoro::waitFor(
        f.conversation.openChat(*f.store.findChat("c"), OpenConversation::Layout::Portrait)));

    QCOMPARE(model.rowCount(), 1);
    const QModelIndex row = model.index(0);
    QCOMPARE(row.data(ConversationModel::SpeakerKindRole).toString(), speaker);
    if (speaker == "student")
        QCOMPARE(row.data(ConversationModel::DisplayNameRole).toString(), name);
    QCOMPARE(row.data(ConversationModel::MarkdownRole).toBool(), markdown);
    QCOMPARE(row.data(ConversationModel::ReadableRole).toBool(), readable);
    QVariantList flags;
    for (const QVariant &item : row.data(ConversationModel::ContentItemsRole).toList())
        flags.append(item.toMap().value("isImage"));
    QCOMPARE(flags, images);
}

void ChatModelTest::appendingInsertsOneRow()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), R"([{"senderId":150},{}])"));
    ConversationModel model(f.conversation, f.catalogue);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QVERIFY(QCoro::waitFor(
        f.conversation.openChat(*f.store.findChat("c"), OpenConversation::Layout::Portrait)));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 2);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    f.conversation.appendTurn(1, "新");
    f.conversation.appendTurn(150, "回");
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(
        model.index(3).data(ConversationModel::ContentsRole).toStringList(), QStringList { "回" });
    QCOMPARE(model.index(3).data(ConversationModel::SenderNameRole).toString(), QString("一五零"));

    f.conversation.clearMessages();
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.rowCount(), 0);
}

void ChatModelTest::rowsFollowChangedStudents_data()
{
    // What changes, and which rows redraw: of the chat list (chats with 150, 160, 150),
    // whose avatars the rows' ShownStudent draws, and of the open conversation (turns by 1,
    // 150, 150, 160, 150).
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<int>>("chatRows");
    QTest::addColumn<QList<QPoint>>("turnRuns"); // first and last row of each run
    QTest::newRow("a nickname of 150")
        << "nickname" << QList<int> { 0, 2 } << QList<QPoint> { { 1, 2 }, { 4, 4 } };
    QTest::newRow("a custom student nobody chats with")
        << "custom" << QList<int>() << QList<QPoint>();
    QTest::newRow("a wiki sync: every row")
        << "sync" << QList<int> { 0, 1, 2 } << QList<QPoint> { { 0, 4 } };
}

void ChatModelTest::rowsFollowChangedStudents()
{
    QFETCH(QString, change);
    QFETCH(QList<int>, chatRows);
    QFETCH(QList<QPoint>, turnRuns);
    ChatFixture f;
    QByteArray other = tileText("b");
    other.replace("\"senderId\":150", "\"senderId\":160");
    QVERIFY(f.writeChatList("[{\"groupName\":\"G\",\"chatTiles\":[" + tileText("a") + "," + other
        + "," + tileText("c") + "]}]"));
    QVERIFY(f.store.loadChatList());
    ChatListModel chats(f.store);
    ChatTileListModel *tiles = chats.tilesOf(0);
    QVERIFY(tiles);
    // One avatar per row, as the chat row makes it.
    std::vector<std::unique_ptr<ShownStudent>> avatars;
    std::vector<std::unique_ptr<QSignalSpy>> avatarChanged;
    for (int row = 0; row < tiles->rowCount(); ++row) {
        auto shown = std::make_unique<ShownStudent>();
        shown->setCatalogue(&f.catalogue);
        shown->setStudentId(tiles->index(row).data(ChatTileListModel::SenderIdRole).toLongLong());
        avatarChanged.push_back(
            std::make_unique<QSignalSpy>(shown.get(), &ShownStudent::shownChanged));
        avatars.push_back(std::move(shown));
    }
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("a"),
        R"([{"senderId":1},{"senderId":150},{"senderId":150},{"senderId":160},{"senderId":150}])"));
    ConversationModel turns(f.conversation, f.catalogue);
    QVERIFY(QCoro::waitFor(
        f.conversation.openChat(*f.store.findChat("a"), OpenConversation::Layout::Portrait)));
    QSignalSpy turnChanged(&turns, &QAbstractItemModel::dataChanged);

    if (change == "nickname") {
        QCborMap perSkin;
        perSkin.insert(QStringLiteral("0"), QStringLiteral("小一"));
        QCborMap nicknames;
        nicknames.insert(QStringLiteral("150"), perSkin);
        f.catalogue.setNicknames(nicknames);
    } else if (change == "custom") {
        f.catalogue.insertCustomStudent(EStudent::custom(100002, "", "新", ""));
    } else {
        f.catalogue.replaceGameCharacters(f.catalogue.mainCatalogue(), {});
    }
    QList<int> redrawn;
    for (int row = 0; row < int(avatarChanged.size()); ++row) {
        if (!avatarChanged[row]->isEmpty())
            redrawn.append(row);
    }
    QCOMPARE(redrawn, chatRows);
    QList<QPoint> runs;
    for (const QList<QVariant> &signal : std::as_const(turnChanged))
        runs.append({ signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row() });
    QCOMPARE(runs, turnRuns);
    if (change == "nickname")
        QCOMPARE(
            turns.index(1).data(ConversationModel::DisplayNameRole).toString(), QString("小一"));
    f.settle();
}

QTEST_MAIN(ChatModelTest)

#include "tst_chatmodels.moc"
