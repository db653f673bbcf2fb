// The rules behind message bubbles: arrows, fills, picture sources and boxes, and the
// rich text made from markdown.
#include "chat/bubblerules.h"
#include "chat/markdownhtml.h"

#include <QRegularExpression>
#include <QTest>

using BubbleRules::Arrow;
using BubbleRules::Fill;

Q_DECLARE_METATYPE(BubbleRules::Arrow)
Q_DECLARE_METATYPE(BubbleRules::Fill)

class BubbleRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void arrows_data();
    void arrows();
    void fills_data();
    void fills();
    void pictureSources_data();
    void pictureSources();
    void sizedBoxes_data();
    void sizedBoxes();
    void describeNamesAndCards();
    void markdown_data();
    void markdown();
    void spoken_data();
    void spoken();
};

void BubbleRulesTest::arrows_data()
{
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<bool>("boxAlign");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("content");
    QTest::addColumn<Arrow>("expected");

    QTest::newRow("teacher, first text") << qint64(1) << false << 0 << "你好" << Arrow::Teacher;
    QTest::newRow("teacher, second text") << qint64(1) << false << 1 << "你好" << Arrow::None;
    QTest::newRow("teacher, first picture")
        << qint64(1) << false << 0 << "IMG::///a.png" << Arrow::None;
    QTest::newRow("student left") << qint64(115) << false << 0 << "嗨" << Arrow::Left;
    QTest::newRow("student mirrored") << qint64(115) << true << 0 << "嗨" << Arrow::Right;
    QTest::newRow("student, second content") << qint64(115) << false << 1 << "嗨" << Arrow::None;
    QTest::newRow("student, first picture from the folder")
        << qint64(115) << false << 0 << "DOC:://a.png" << Arrow::None;
    QTest::newRow("student, downloaded picture from a web address")
        << qint64(115) << false << 0 << "URL:://https://h/a.png" << Arrow::None;
    QTest::newRow("student, NET picture keeps its arrow")
        << qint64(115) << false << 0 << "NET:://https://h/a.png" << Arrow::Left;
    QTest::newRow("sender 5 is a student") << qint64(5) << false << 0 << "嗨" << Arrow::Left;
    QTest::newRow("notice") << qint64(2) << false << 0 << "系统" << Arrow::None;
    QTest::newRow("reply choices") << qint64(4) << false << 0 << "选项" << Arrow::None;
}

void BubbleRulesTest::arrows()
{
    QFETCH(qint64, sender);
    QFETCH(bool, boxAlign);
    QFETCH(int, index);
    QFETCH(QString, content);
    QFETCH(Arrow, expected);
    QCOMPARE(BubbleRules::arrowFor(sender, boxAlign, index, content), expected);
}

void BubbleRulesTest::fills_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<qint64>("type");
    QTest::addColumn<bool>("markdownSwitch");
    QTest::addColumn<Fill>("expected");

    QTest::newRow("rich turn, switch off: markdown")
        << "**粗体**" << qint64(100) << false << Fill::Markdown;
    QTest::newRow("ordinary turn, switch off: plain text even with marks")
        << "**粗体**" << qint64(0) << false << Fill::Text;
    QTest::newRow("ordinary turn, switch on: markdown")
        << "**粗体**" << qint64(0) << true << Fill::Markdown;
    QTest::newRow("other type renders like 0") << "**粗体**" << qint64(7) << false << Fill::Text;
    QTest::newRow("local picture") << "IMG::///p/a.png" << qint64(0) << true << Fill::SizedImage;
    QTest::newRow("folder picture") << "DOC:://a.png" << qint64(0) << true << Fill::FittedImage;
    QTest::newRow("web picture") << "URL:://https://h/a.png" << qint64(0) << true
                                 << Fill::SizedImage;
    QTest::newRow("NET picture") << "NET:://https://h/a.png" << qint64(0) << false
                                 << Fill::SizedImage;
    QTest::newRow("unknown kind downloads")
        << "ABC:://https://h/a.png" << qint64(0) << false << Fill::SizedImage;
    QTest::newRow("prefix alone is text, plain by its prefix")
        << "IMG:://" << qint64(100) << true << Fill::Text;
    QTest::newRow("model's web picture is not downloaded")
        << "URL:://https://h/a.png" << qint64(100) << false << Fill::Markdown;
    QTest::newRow("model's unknown kind is not downloaded")
        << "XYZ:://https://h/a.png" << qint64(100) << true << Fill::Markdown;
    QTest::newRow("model's NET picture is shown as text")
        << "NET:://https://h/a.png" << qint64(100) << true << Fill::Text;
    QTest::newRow("model's local picture still shows")
        << "IMG::///p/a.png" << qint64(100) << true << Fill::SizedImage;
}

void BubbleRulesTest::fills()
{
    QFETCH(QString, content);
    QFETCH(qint64, type);
    QFETCH(bool, markdownSwitch);
    QFETCH(Fill, expected);
    QCOMPARE(BubbleRules::fillFor(content, type, markdownSwitch), expected);
}

void BubbleRulesTest::pictureSources_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("local file") << "IMG::///home/t/a.png"
                                << "file:///home/t/a.png";
    QTest::newRow("relative local path") << "IMG:://a.png"
                                         << "";
    QTest::newRow("folder picture") << "DOC:://chat1/a.png"
                                    << "file:///data/PictureCache/Messages/chat1/a.png";
    QTest::newRow("folder picture leaving the folder") << "DOC:://../../Users/Sensei.png"
                                                       << "";
    QTest::newRow("folder picture on the folder's prefix") << "DOC:://../MessagesX/a.png"
                                                           << "";
    QTest::newRow("web address") << "URL:://https://h.example/a.png"
                                 << "https://h.example/a.png";
    QTest::newRow("NET web address") << "NET:://http://h.example/a.png"
                                     << "http://h.example/a.png";
    QTest::newRow("other scheme") << "URL:://file:///etc/passwd"
                                  << "";
    QTest::newRow("no address") << "URL:://not an address"
                                << "";
}

void BubbleRulesTest::pictureSources()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    const QUrl url = BubbleRules::pictureSource(content, "/data/PictureCache/Messages");
    QCOMPARE(url.toString(), expected);
}

void BubbleRulesTest::sizedBoxes_data()
{
    QTest::addColumn<double>("emojiSize");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("waitedOut");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("3:1 at 130") << 130.0 << QSize(600, 200) << false << QSizeF(390, 130);
    QTest::newRow("1:2 at 130") << 130.0 << QSize(200, 400) << false << QSizeF(130, 260);
    QTest::newRow("square at 100") << 100.0 << QSize(512, 512) << false << QSizeF(100, 100);
    QTest::newRow("size not known yet: S wide") << 130.0 << QSize() << false << QSizeF(130, 130);
    QTest::newRow("waited out, 3:1: S wide") << 120.0 << QSize(600, 200) << true << QSizeF(120, 40);
    QTest::newRow("1:5 is held below the frame's limit")
        << 130.0 << QSize(100, 500) << false << QSizeF(486.0 / 5, 486);
}

void BubbleRulesTest::sizedBoxes()
{
    QFETCH(double, emojiSize);
    QFETCH(QSize, picture);
    QFETCH(bool, waitedOut);
    QFETCH(QSizeF, expected);
    const QSizeF box = BubbleRules::sizedImageBox(emojiSize, picture, waitedOut, 486);
    QVERIFY2(qAbs(box.width() - expected.width()) < 0.01
            && qAbs(box.height() - expected.height()) < 0.01,
        qPrintable(QString("%1 x %2").arg(box.width()).arg(box.height())));
}

void BubbleRulesTest::describeNamesAndCards()
{
    ChatMessage card = ChatMessage::make(6, "URL:://https://h/c.png");
    card.messageContentList << "second";
    QVariantMap d = BubbleRules::describe(card, {});
    QCOMPARE(d.value("layout").toString(), QString("card"));
    QCOMPARE(d.value("cardSource").toString(), QString("https://h/c.png"));

    card.messageContentList = QStringList { "只是文字" };
    QCOMPARE(BubbleRules::describe(card, {}).value("cardSource").toString(), QString());
    card.messageContentList = QStringList { "DOC:://a.png" };
    QCOMPARE(BubbleRules::describe(card, {}).value("cardSource").toString(), QString());

    ChatMessage notice = ChatMessage::make(2, "第一条");
    notice.messageContentList << "第二条";
    d = BubbleRules::describe(notice, {});
    QCOMPARE(d.value("layout").toString(), QString("notice"));
    QCOMPARE(d.value("first").toString(), QString("第一条"));

    ChatMessage none = ChatMessage::make(3, {});
    none.messageContentList.clear();
    QCOMPARE(BubbleRules::describe(none, {}).value("first").toString(), QString());

    const ChatMessage named = ChatMessage::make(150001, "嗨", 0, 2, "小春");
    d = BubbleRules::describe(named, {});
    QCOMPARE(d.value("name").toString(), QString("小春"));
    QCOMPARE(d.value("skinIndex").toLongLong(), 2);
    const QVariantList items = d.value("items").toList();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].toMap().value("arrow").toString(),
        QString("qrc:/assets/images/chatres/arrow_left.webp"));

    // The model's picture reference is text: the coloured bubble and its arrow, no frame.
    ChatMessage answer = ChatMessage::make(150001, "URL:://https://h/a.png", 100);
    answer.messageContentList << "IMG::///p/b.png";
    const QVariantList drawn = BubbleRules::describe(answer, {}).value("items").toList();
    QCOMPARE(drawn[0].toMap().value("fill").toString(), QString("markdown"));
    QCOMPARE(drawn[0].toMap().value("framed").toBool(), false);
    QCOMPARE(drawn[0].toMap().value("arrow").toString(),
        QString("qrc:/assets/images/chatres/arrow_left.webp"));
    QCOMPARE(drawn[1].toMap().value("framed").toBool(), true);
    QCOMPARE(drawn[1].toMap().value("fill").toString(), QString("image"));
}

void BubbleRulesTest::markdown_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("picture becomes a link")
        << "看 ![夕阳](http://h.example/leak.png) 吧"
        << QStringList { "<a href=\"http://h.example/leak.png\">", "[图片] 夕阳" }
        << QStringList { "<img", "leak.png\"/>" };
    QTest::newRow("picture with a title")
        << "![图](https://h.example/p.png \"标题\")"
        << QStringList { "<a href=\"https://h.example/p.png\">", "[图片] 图" }
        << QStringList { "标题\"" };
    QTest::newRow("raw picture tag is text")
        << "前 <img src=\"http://h.example/x.png\"> 后"
        << QStringList { "&lt;img src=&quot;http://h.example/x.png&quot;&gt;", "后" }
        << QStringList { "<img" };
    QTest::newRow("raw style is text")
        << "<p style=\"background-image:url(http://h.example/b.png)\">x</p>"
        << QStringList { "&lt;p style=" } << QStringList { "<p style=\"background-image" };
    QTest::newRow("safe link") << "[文档](https://docs.example/a)"
                               << QStringList { "<a href=\"https://docs.example/a\">", "文档" }
                               << QStringList {};
    QTest::newRow("script link stays text")
        << "[点我](javascript:alert(1))" << QStringList { "点我" }
        << QStringList { "<a ", "javascript" };
    QTest::newRow("headings") << "# 一\n## 二\n### 三"
                              << QStringList { "font-size:22px;font-weight:700",
                                     "font-size:19px;font-weight:700",
                                     "font-size:16px;font-weight:700" }
                              << QStringList {};
    QTest::newRow("paragraph line height")
        << "段落" << QStringList { "line-height:130%" } << QStringList {};
    QTest::newRow("inline code on 12 %") << "用 `code` 吧"
                                         << QStringList { "font-family:monospace;font-size:13px;"
                                                          "background-color:rgba(255,255,255,31)" }
                                         << QStringList {};
    QTest::newRow("code block on 10 %")
        << "```\nint a;\nint b;\n```"
        << QStringList { "background-color:rgba(255,255,255,26)", "int a;", "int b;" }
        << QStringList {};
    QTest::newRow("quote with its bar at 50 %")
        << "> 引用"
        << QStringList { "width=\"2\" style=\"background-color:rgba(255,255,255,128)",
               "background-color:rgba(255,255,255,26);padding-left:8px", "引用" }
        << QStringList {};
    QTest::newRow("lists and tasks")
        << "- 一\n  - 二\n- [x] 完成\n\n1. 甲\n2. 乙"
        << QStringList { "\u2022", "\u2611", "1.", "2." } << QStringList {};
    QTest::newRow("text is escaped")
        << "a < b & c" << QStringList { "a &lt; b &amp; c" } << QStringList {};
}

void BubbleRulesTest::markdown()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, contains);
    QFETCH(QStringList, absent);
    const QString html = MarkdownHtml::render(markdown, QColor(255, 255, 255));
    for (const QString &part : contains)
        QVERIFY2(html.contains(part), qPrintable(part + "\n in \n" + html));
    for (const QString &part : absent)
        QVERIFY2(!html.contains(part), qPrintable(part + "\n in \n" + html));
    // Whatever the markdown, nothing in the result names a resource to load.
    QVERIFY(!html.contains("<img", Qt::CaseInsensitive));
    QVERIFY(!html.contains(QRegularExpression("style=\"[^\"]*url\\(")));
}

void BubbleRulesTest::spoken_data()
{
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<qint64>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("student text") << qint64(150) << QStringList { "老师好" } << qint64(0) << "千空"
                                  << "千空：老师好";
    QTest::newRow("student picture only")
        << qint64(150) << QStringList { "IMG::///p/a.png" } << qint64(0) << "千空"
        << "千空发送了一张图片";
    QTest::newRow("expression image is a picture")
        << qint64(150) << QStringList { "NET:://https://h/e.webp" } << qint64(0) << "千空"
        << "千空发送了一张图片";
    QTest::newRow("two pictures") << qint64(150)
                                  << QStringList { "IMG::///p/a.png", "DOC:://b.png" } << qint64(0)
                                  << "千空"
                                  << "千空发送了 2 张图片";
    QTest::newRow("picture among texts")
        << qint64(150) << QStringList { "看", "IMG::///p/a.png" } << qint64(0) << "千空"
        << "千空：看\n图片";
    QTest::newRow("teacher is 老师") << qint64(1) << QStringList { "你好" } << qint64(0) << ""
                                     << "老师：你好";
    QTest::newRow("teacher picture")
        << qint64(1) << QStringList { "IMG::///p/a.png" } << qint64(0) << ""
        << "老师发送了一张图片";
    QTest::newRow("markdown read without its marks")
        << qint64(150) << QStringList { "**重要**的 `代码`" } << qint64(100) << "千空"
        << "千空：重要的 代码";
    QTest::newRow("a web picture the model wrote is its text")
        << qint64(150) << QStringList { "URL:://https://h/a.png" } << qint64(100) << "千空"
        << "千空：URL:://https://h/a.png";
    QTest::newRow("notice") << qint64(2) << QStringList { "通知", "第二条" } << qint64(0) << ""
                            << "通知";
    QTest::newRow("narration") << qint64(3) << QStringList { "旁白" } << qint64(0) << ""
                               << "旁白";
    QTest::newRow("reply choices") << qint64(4) << QStringList { "好", "不好" } << qint64(0) << ""
                                   << "回复选项：好，不好";
    QTest::newRow("image card") << qint64(6) << QStringList { "IMG::///p/c.png" } << qint64(0) << ""
                                << "图片";
    QTest::newRow("student without a name")
        << qint64(150) << QStringList { "嗨" } << qint64(0) << ""
        << "嗨";
}

void BubbleRulesTest::spoken()
{
    QFETCH(qint64, sender);
    QFETCH(QStringList, contents);
    QFETCH(qint64, type);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    ChatMessage turn = ChatMessage::make(sender, contents.value(0), type, 0, name);
    turn.messageContentList = contents;
    QCOMPARE(BubbleRules::spokenText(turn, name, true), expected);
    // The bubble's description carries the same words.
    if (!name.isEmpty() || sender < 10)
        QCOMPARE(BubbleRules::describe(turn, {}).value("spoken").toString(), expected);
}

QTEST_MAIN(BubbleRulesTest)
#include "tst_bubblerules.moc"
