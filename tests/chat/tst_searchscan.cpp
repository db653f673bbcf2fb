/*
 * Checks that searching a conversation's raw bytes finds the same turns as decoding it and
 * searching the folded text. Small tables first pin down folding, the splitting of queries,
 * snippets and UTF-8 validation. The later tests run one text through two helpers, one using the
 * conversation reader and one using the byte scanner, and compare the lists of turn positions they
 * return. Both helpers give { -1 } for a text they reject, so one comparison covers matches and
 * damage alike. The random tests use fixed seeds, so a failure comes back on the next run.
 */
#include "chat/chatmessage.h"
#include "chat/conversationscanner.h"
#include "chat/conversationturn.h"
#include "chat/searchbytes.h"
#include "chat/searchfold.h"
#include "chat/searchquery.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

#include <cstring>

/// The search's lower layers: folding, the query, and the byte scanner checked against
/// the conversation reader itself.
class SearchScanTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fold_data();
    void fold();
    void queryWords_data();
    void queryWords();
    void snippet_data();
    void snippet();
    void utf8_data();
    void utf8();
    void utf8AtAnyLengthAndPlace();
    void agreesWithTheReader_data();
    void agreesWithTheReader();
    void anyChunkSizeFindsTheSame();
    void randomConversationsMatchADecodedSearch();
    void damagedBytesAreFoundLikeTheReader();
    void elementAtReadsOneElement();
};

namespace {

/// The matching turns of `text` as the app would find them: decoded by the conversation
/// reader, every content folded and searched.
QList<int> decodedSearch(const QByteArray &text, const SearchQuery &query)
{
    QList<int> found;
    const Result<ConversationTurns> turns = ConversationFile::decodeTurns(text);
    // No turn has position -1, so a rejected text cannot be mistaken for one without matches,
    // which gives an empty list.
    if (!turns)
        return { -1 };
    for (int i = 0; i < turns->size(); ++i) {
        const Result<ChatMessage> m = turns->at(i).message();
        // A turn that gives no message is passed over but still uses up its position, so the
        // numbers after it stay those of the array.
        if (!m)
            continue;
        QStringList folded;
        for (const QString &c : m->messageContentList)
            folded.append(SearchFold::foldText(c));
        if (query.find(folded))
            found.append(i);
    }
    return found;
}

/// The same search through the scanner; { -1 } when it finds the text damaged.
QList<int> scannedSearch(const QByteArray &text, const SearchQuery &query, qsizetype chunk = 0)
{
    ConversationScanner scanner;
    // With chunk left at 0 the scanner keeps the chunk size it starts with.
    if (chunk > 0)
        scanner.setChunkSize(chunk);
    qsizetype at = 0;
    const auto source = [&](char *to, qint64 max) -> qint64 {
        // Once the text is used up this is 0, the sign that nothing is left to read. The explicit
        // type is there because std::min needs both arguments to be of one type.
        const qint64 n = std::min<qint64>(max, text.size() - at);
        memcpy(to, text.constData() + at, size_t(n));
        at += n;
        return n;
    };
    QList<int> found;
    const auto outcome = scanner.scan(source, &query.anchor(), [&](const ScannedElement &e) {
        // The costly decoding is skipped only when the bytes are a certain match and the anchor
        // alone settles the query. Otherwise the element is decoded, folded and searched just as
        // decodedSearch does it.
        if (e.verdict != ByteAnchor::Verdict::Certain || !query.anchorDecides()) {
            const auto turn = ConversationScanner::decode(e);
            // Returning true keeps the scan going, so an element that cannot be decoded drops out
            // without ending the search.
            if (!turn)
                return true;
            QStringList folded;
            for (const QString &c : turn->contents)
                folded.append(SearchFold::foldText(c));
            if (!query.find(folded))
                return true;
        }
        found.append(e.index);
        return true;
    });
    // Matches reported before the damage was reached are thrown away. The reader decodes the whole
    // text before anything is searched, so it has no partial result to compare with.
    if (outcome != ConversationScanner::Outcome::Finished)
        return { -1 };
    return found;
}

// One turn as the app itself writes it, without brackets or commas; callers add those to make a
// whole conversation.
QByteArray usualTurn(qint64 sender, const QString &content)
{
    QByteArray out;
    ConversationTurn::fromMessage(ChatMessage::make(sender, content)).appendTo(out);
    return out;
}

} // namespace

void SearchScanTest::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ASCII capitals") << "Hello WORLD"
                                    << "hello world";
    QTest::newRow("full-width letters and digits") << "ＡＢＣａ１２"
                                                   << "abca12";
    QTest::newRow("full-width punctuation") << "你好，世界！"
                                            << "你好,世界!";
    QTest::newRow("half-width katakana") << "ｶﾀｶﾅ"
                                         << "カタカナ";
    QTest::newRow("ideographic space") << "老师　好"
                                       << "老师 好";
    QTest::newRow("Greek and Cyrillic capitals") << "ΩМИР"
                                                 << "ωмир";
    // One UTF-16 unit before and after, yet three bytes of UTF-8 become one, so equal length holds
    // for units and not for bytes.
    QTest::newRow("Kelvin sign") << "\u212A"
                                 << "k";
    // U+10400 becomes U+10428. Only the second half of the surrogate pair changes, so the text
    // keeps its four units.
    QTest::newRow("characters of two units keep their length") << "😀𐐀"
                                                               << "😀𐐨";
    QTest::newRow("Chinese is unchanged") << "老师好"
                                          << "老师好";
}

void SearchScanTest::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(SearchFold::foldText(text), folded);
    // Folding has to keep the length, because a position found in the folded text is used to cut
    // and mark the original one.
    QCOMPARE(SearchFold::foldText(text).size(), text.size());
}

void SearchScanTest::queryWords_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("split at any white space")
        << " 老师\t好　Hello " << QStringList { "老师", "好", "hello" };
    // Words are compared after folding: all three become "abc", and one is kept.
    QTest::newRow("a repeated word counts once") << "abc ABC ａｂｃ" << QStringList { "abc" };
    // A text containing 老师 also contains 老 and 师, so the shorter words would add no condition.
    QTest::newRow("a word inside another is left out") << "老 老师 师" << QStringList { "老师" };
    QTest::newRow("only white space") << " 　 " << QStringList {};
}

void SearchScanTest::queryWords()
{
    QFETCH(QString, query);
    QFETCH(QStringList, words);
    QCOMPARE(SearchFold::queryWords(query), words);
}

// The last column is the expected snippet with its marked ranges written as square brackets, which
// shows text and ranges in one string.
void SearchScanTest::snippet_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QString>("marked");

    const QString longText = QString(40, u'前') + "目标" + QString(80, u'后');
    QTest::newRow("a short text is whole, every match marked") << "ab"
                                                               << "xABy ab"
                                                               << "xABy ab"
                                                               << "x[AB]y [ab]";
    // The match starts at unit 40. The snippet keeps 14 units before it, from unit 26, then the 2
    // of the match and 44 after: 60 units, with an ellipsis at each cut end.
    QTest::newRow("a long text is cut around the first match")
        << "目标" << longText << "…" + QString(14, u'前') + "目标" + QString(44, u'后') + "…"
        << "…" + QString(14, u'前') + "[目标]" + QString(44, u'后') + "…";
    // Each line break or tab becomes exactly one space, so the ranges still fit the text.
    QTest::newRow("lines become one line") << "b"
                                           << "a\nb\tc"
                                           << "a b c"
                                           << "a [b] c";
    // "abc" covers units 1 to 3 and "bcd" units 2 to 4; the expected mark is a single range from 1
    // to 4.
    QTest::newRow("overlapping words are one mark") << "abc bcd"
                                                    << "xabcdx"
                                                    << "xabcdx"
                                                    << "x[abcd]x";
    // The match is at unit 25, so 14 units before it is unit 11, the second half of the emoji at
    // 10 and 11. The start moves back to 10 while the end stays at 71, which makes 61 units
    // instead of 60.
    QTest::newRow("a character of two units is not cut")
        << "x" << QString(10, u'a') + "😀" + QString(13, u'a') + "x" + QString(60, u'b')
        << "…😀" + QString(13, u'a') + "x" + QString(45, u'b') + "…"
        << "…😀" + QString(13, u'a') + "[x]" + QString(45, u'b') + "…";
}

void SearchScanTest::snippet()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(QString, snippet);
    QFETCH(QString, marked);
    const SearchQuery q(query);
    const QString folded = SearchFold::foldText(text);
    const auto found = q.find({ folded });
    // QVERIFY leaves the function on failure, so found is not used below when it is empty.
    QVERIFY(found);
    const SearchSnippet s = q.snippet(text, folded, found->position);
    QCOMPARE(s.text, snippet);
    QString shown = s.text;
    // Brackets go in from the last range to the first, and the closing one before the opening one,
    // so that no insertion shifts a position still to be used. For "xABy ab" they go in at 7, 5, 3
    // and 1. This relies on the ranges being in ascending order.
    for (auto it = s.ranges.crbegin(); it != s.ranges.crend(); ++it)
        shown.insert(it->start + it->length, u']').insert(it->start, u'[');
    QCOMPARE(shown, marked);
}

void SearchScanTest::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("hello") << true;
    QTest::newRow("Chinese, Latin, emoji") << QByteArray("老师é😀") << true;
    // The literal is split because a hex escape swallows the hex digits after it, and "b" is one.
    QTest::newRow("a lone continuation") << QByteArray("a\x80"
                                                       "b")
                                         << false;
    QTest::newRow("a lead without continuation") << QByteArray("a\xE4"
                                                               "b")
                                                 << false;
    QTest::newRow("cut at the end") << QByteArray("老\xE5\xB8") << false;
    // This and the next two rows spell U+002F, the slash, in two, three and four bytes. UTF-8
    // allows only the shortest form.
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80\xAF") << false;
    // These bytes would decode to U+D800, a surrogate half, which UTF-8 does not allow.
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << false;
    // This would be U+110000, one past the last code point. After the lead F4 the second byte may
    // go up to 8F, as in the next row.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("a lead byte that never starts anything") << QByteArray("\xFF") << false;
    // The first three bytes are a complete 业; the fourth has no lead byte of its own.
    QTest::newRow("too many continuations") << QByteArray("\xE4\xB8\x9A\x80") << false;
}

void SearchScanTest::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // At every offset in a longer text, so the sequence falls anywhere in a block.
    for (int pad = 0; pad < 20; ++pad) {
        // The tail is 0, 1 or 2 bytes long, so the sequence also gets to stand at the very end of
        // the text.
        const QByteArray text = QByteArray(pad, 'x') + bytes + QByteArray(pad % 3, 'y');
        const char *b = text.constData();
        QCOMPARE(SearchBytes::isUtf8(b, b + text.size(), false), valid);
        // Both versions are held to the known answer here, since the random test below only holds
        // them to each other.
        QCOMPARE(SearchBytes::isUtf8Bytewise(b, b + text.size(), false), valid);
    }
}

void SearchScanTest::utf8AtAnyLengthAndPlace()
{
    // Mostly bytes from the edges of the ranges UTF-8 distinguishes: the last ASCII byte, the
    // first and last continuation, the limits 8F/90 and 9F/A0 that depend on the lead, and leads
    // that are never valid. Random mixes of them hit the special cases often.
    const QByteArray alphabet("a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE4\xED\xEF\xF0"
                              "\xF4\xF5\xFF");
    QRandomGenerator random(5);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        // The upper bound is exclusive, so lengths run from 0, the empty text, to 47.
        const int n = int(random.bounded(0, 48));
        for (int i = 0; i < n; ++i)
            text += alphabet.at(random.bounded(alphabet.size()));
        const char *b = text.constData();
        QCOMPARE(
            SearchBytes::isUtf8(b, b + n, false), SearchBytes::isUtf8Bytewise(b, b + n, false));
    }
}

// The rows carry no expected result, because the reader's own answer is the expectation. A new row
// needs only a text and a query.
void SearchScanTest::agreesWithTheReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("query");

    const QByteArray a = usualTurn(1, "今天的作业");
    const QByteArray b = usualTurn(150, "作业写完了");
    QTest::newRow("usual turns") << "[" + a + "," + b + "]"
                                 << "作业";
    QTest::newRow("empty file") << QByteArray() << "作业";
    QTest::newRow("white space only") << QByteArray(" \n ") << "作业";
    QTest::newRow("empty array") << QByteArray("[]") << "作业";
    QTest::newRow("byte-order mark and spaces") << "\xEF\xBB\xBF [ " + a + " ] \n"
                                                << "作业";
    QTest::newRow("pretty-printed turn") << QByteArray(
        "[\n  {\n    \"senderId\": 1,\n    \"messageContentList\": [\"作业\"]\n  }\n]")
                                         << "作业";
    QTest::newRow("keys in another order")
        << QByteArray(R"([{"messageContentList":["作业"],"senderId":3}])") << "作业";
    // The query is the folded form of the key "senderId", so a scanner that matched anywhere in
    // the bytes would report this turn.
    QTest::newRow("the word only in a key") << "[" + a + "]"
                                            << "senderid";
    QTest::newRow("the word only in the sender name")
        << QByteArray(R"([{"senderId":150,"sendMessageName":"作业","messageContentList":["x"]}])")
        << "作业";
    QTest::newRow("the word in storage info")
        << QByteArray(R"([{"messageContentList":["x"],"storageInfo":{"note":"作业"}}])") << "作业";
    // The raw string keeps the backslashes, so the file holds escapes for 作业 and none of the
    // word's own UTF-8 bytes.
    QTest::newRow("escaped characters")
        << QByteArray(R"([{"messageContentList":["\u4f5c\u4e1a"]}])") << "作业";
    QTest::newRow("an escaped quote inside the word")
        << QByteArray(R"([{"messageContentList":["say \"hi\" now"]}])") << "\"hi\"";
    QTest::newRow("an escaped surrogate pair")
        << QByteArray(R"([{"messageContentList":["a\ud83d\ude00b"]}])") << "😀b";
    QTest::newRow("a number content") << QByteArray(R"([{"messageContentList":[12345]}])") << "234";
    QTest::newRow("a record of the wrong type is not shown")
        << QByteArray(R"([{"senderId":"x","messageContentList":["作业"]}])") << "作业";
    QTest::newRow("an element that is no object") << QByteArray(R"(["作业",1,null])") << "作业";
    QTest::newRow("words in two contents")
        << QByteArray(R"([{"messageContentList":["今天","作业"]}])") << "今天 作业";
    // Contents are folded one by one, so the word does not exist in either, though joining them
    // would produce it.
    QTest::newRow("no match across two contents")
        << QByteArray(R"([{"messageContentList":["今天作","业"]}])") << "作业";
    QTest::newRow("no match across two turns")
        << "[" + usualTurn(1, "今天作") + "," + usualTurn(1, "业") + "]"
        << "作业";
    QTest::newRow("truncated") << a.left(a.size() / 2).prepend('[') << "作业";
    QTest::newRow("missing closing bracket") << "[" + a << "作业";
    QTest::newRow("something after the array") << "[" + a + "]x"
                                               << "作业";
    QTest::newRow("an object, not an array") << QByteArray(R"({"a":1})") << "作业";
    QTest::newRow("an unknown escape stands for its character")
        << QByteArray(R"([{"messageContentList":["\x作业"]}])") << "x作业";
    QTest::newRow("a backslash before a non-ASCII character")
        << QByteArray(R"([{"messageContentList":["\作业"]}])") << "作业";
    // The first 作 and 业 have the control character between them; the word appears whole only after
    // the second one.
    QTest::newRow("a control character in a string")
        << QByteArray("[{\"messageContentList\":[\"作\x01业 \x01作业\"]}]") << "作业";
    QTest::newRow("a content that is an object, as its text")
        << QByteArray(R"([{"messageContentList":[{"作业":[1.5,true]}]}])") << "\"作业\":[1.5,true]";
    QTest::newRow("a content that is a boolean")
        << QByteArray(R"([{"messageContentList":[false]}])") << "als";
    // Strict JSON has no ".5" or "1.", so the scanner has to follow the reader's idea of a number
    // and not the standard's.
    QTest::newRow("numbers as the reader takes them")
        << QByteArray(R"([{"messageContentList":["作业"],"x":[.5,1.,-0,1E+2]}])") << "作业";
    // The value is beyond the range of a double, which ends near 1.8e308.
    QTest::newRow("a number too large")
        << QByteArray(R"([{"messageContentList":["作业"],"x":1e400}])") << "作业";
    QTest::newRow("a trailing comma") << "[" + a + ",]"
                                      << "作业";
    QTest::newRow("a bad number") << QByteArray(
        R"([{"senderId":01,"messageContentList":["作业"]}])")
                                  << "作业";
    QTest::newRow("a fraction where a whole number is usual")
        << QByteArray(R"([{"senderId":1.5,"messageContentList":["作业"]}])") << "作业";
    // This row and the next differ by one level, 1024 against 1025, to catch a depth limit that is
    // off by one in the scanner.
    QTest::newRow("nesting as deep as the reader takes")
        << QByteArray(1024, '[') + QByteArray(1024, ']') << "作业";
    QTest::newRow("nesting too deep") << QByteArray(1025, '[') + QByteArray(1025, ']') << "作业";
}

void SearchScanTest::agreesWithTheReader()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, query);
    const SearchQuery q(query);
    // Equality is the whole claim: a row also passes when both sides reject the text.
    QCOMPARE(scannedSearch(text, q), decodedSearch(text, q));
}

void SearchScanTest::anyChunkSizeFindsTheSame()
{
    QByteArray text = "[";
    for (int i = 0; i < 40; ++i) {
        if (i > 0)
            text += ',';
        // Turns 3, 10, 17, 24, 31 and 38 have their keys in another order and an escaped line
        // break, and only they contain 形式. Of the rest, those divisible by 5 carry full-width
        // capitals, which match "coffee" only after folding.
        text += i % 7 == 3
            ? QByteArray(R"({"messageContentList":["第二种\n形式 Coffee"],"senderId":2})")
            : usualTurn(i % 2 ? 150 : 1, i % 5 ? "普通消息 coffee" : "ＣＯＦＦＥＥ 咖啡");
    }
    text += "]";
    for (const char *query : { "coffee", "咖啡 coffee", "形式" }) {
        const SearchQuery q(QString::fromUtf8(query));
        const QList<int> whole = decodedSearch(text, q);
        // Without this, two searches that both find nothing would pass.
        QVERIFY(!whole.isEmpty());
        // Small chunks end inside characters, escapes and keys; at a size of 1 each three-byte
        // character is spread over three reads.
        for (qsizetype chunk = 1; chunk <= 64; ++chunk)
            QCOMPARE(scannedSearch(text, q, chunk), whole);
    }
}

void SearchScanTest::randomConversationsMatchADecodedSearch()
{
    // Contents made of pieces that fold into one another, with escapes and pairs, and
    // queries made of the same pieces: the scanner's verdicts must never lose a match.
    const QStringList pieces { "a", "A", "ａ", "Ａ", "b", "ｂ", "老", "师", "k", "\u212A", "K",
        "\"", "\\", "/", "\n", "😀", "é", "É", " ", "，", ",", "ｶ", "カ" };
    QRandomGenerator random(20240601);
    // Joins between 1 and most random pieces; bounded leaves out its upper end, hence the + 1.
    const auto words = [&](int most) {
        QString s;
        const int n = int(random.bounded(1, most + 1));
        for (int i = 0; i < n; ++i)
            s += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        QJsonArray turns;
        const int count = int(random.bounded(1, 12));
        for (int i = 0; i < count; ++i) {
            ChatMessage m = ChatMessage::make(random.bounded(2) ? 1 : 150, words(8));
            // About one message in four gets a second content, so that words can fall into
            // different contents.
            if (random.bounded(4) == 0)
                m.messageContentList.append(words(4));
            turns.append(m.toJson());
        }
        QByteArray text = ConversationFile::encode(turns);
        // Some files say their text with escapes, as other writers do.
        if (round % 3 == 0)
            text.replace("老", "\\u8001").replace("é", "\\u00e9").replace("😀", "\\ud83d\\ude00");
        QString query = words(3);
        if (random.bounded(3) == 0)
            query += " " + words(2);
        const SearchQuery q(query);
        // The pieces include a space, so a query may consist of nothing else and have no words to
        // look for.
        if (q.isEmpty())
            continue;
        const QList<int> expected = decodedSearch(text, q);
        QCOMPARE(scannedSearch(text, q), expected);
        // The same text again in chunks of 1 to 39 bytes, so that random content also meets random
        // read boundaries.
        QCOMPARE(scannedSearch(text, q, int(random.bounded(1, 40))), expected);
    }
}

void SearchScanTest::damagedBytesAreFoundLikeTheReader()
{
    // Conversations in several forms, with bytes changed, removed or added anywhere: the
    // scanner takes a text as a conversation exactly when the reader does.
    const QList<QByteArray> forms {
        "[" + usualTurn(1, "今天的作业") + "," + usualTurn(150, "Sensei，作业\n写完了") + "]",
        QByteArray(R"([{"messageContentList":["作业",12,{"k":[true,null]}],"senderId":2},"x"])"),
        QByteArray("[\n {\"senderId\": -1.5e3,\n  \"messageContentList\": [\"a\\u4f5c\\\"\"]}\n]"),
    };
    // Made of JSON's punctuation, digits, the letters of true, false and null, escape letters, a
    // control character and bytes that break UTF-8, so an edit is likely to matter to the parser.
    const QByteArray alphabet("\"{}[],:\\ 0123456789.-+eEtrufalsnxu\x01\x80\xBF\xE4\xEF\xFF");
    QRandomGenerator random(77);
    const SearchQuery q(QStringLiteral("作业"));
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = forms.at(round % forms.size());
        const int edits = int(random.bounded(1, 3));
        for (int e = 0; e < edits; ++e) {
            // The position needs a text that is not empty. That holds because the forms are much
            // longer than the two bytes that can be removed at most.
            const qsizetype at = random.bounded(text.size());
            const char c = alphabet.at(random.bounded(alphabet.size()));
            switch (random.bounded(3)) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.remove(at, 1);
                break;
            default:
                text.insert(at, c);
            }
        }
        const QList<int> expected = decodedSearch(text, q);
        // Compared by hand so that the failure can print the text percent-encoded, which stays
        // readable when the bytes are not valid UTF-8.
        if (scannedSearch(text, q) != expected)
            QFAIL(qPrintable("differs for " + QString::fromLatin1(text.toPercentEncoding())));
    }
}

void SearchScanTest::elementAtReadsOneElement()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray first = usualTurn(1, "第一\n行");
    const QByteArray second = R"({"senderId":2,"messageContentList":["第二",7]})";
    file.write("[" + first + "," + second + "]");
    // The scanner reads through the file descriptor and would not see bytes still held in the
    // buffer of the QFile.
    file.flush();
    ConversationScanner scanner;
    // The opening bracket is byte 0, so the first element starts at 1. The comma follows it, which
    // puts the second at 2 plus the first one's size.
    const auto one = scanner.elementAt(int(file.handle()), 1, first.size());
    QVERIFY(one);
    QVERIFY(one->usual);
    QCOMPARE(ConversationScanner::decode(*one)->contents, QStringList { "第一\n行" });
    const auto two = scanner.elementAt(int(file.handle()), 2 + first.size(), second.size());
    QVERIFY(two);
    // The number 7 comes back as the text "7", the form in which it can be searched.
    QCOMPARE(ConversationScanner::decode(*two)->contents, QStringList({ "第二", "7" }));
    // One byte short, the element lacks its closing brace; in the next check the range starts on
    // the array's bracket. Neither is exactly one element, and both must be refused.
    QVERIFY(!scanner.elementAt(int(file.handle()), 1, first.size() - 1));
    QVERIFY(!scanner.elementAt(int(file.handle()), 0, first.size()));
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the
// meta-object code for the Q_OBJECT class defined in this source.
QTEST_GUILESS_MAIN(SearchScanTest)
#include "tst_searchscan.moc"
