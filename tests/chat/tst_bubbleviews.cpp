// The bubble view in a window: layouts by speaker, arrows and frames, markdown, picture
// sizes and placeholders, and that markdown never makes the view fetch anything.
#include "bubbleharness.h"
#include "fakehttpserver.h"
#include "support/conversationfixture.h"

#include "chat/qml/reversedrowsmodel.h"
#include "chat/qml/tintedimage.h"

#include <QAbstractItemModelTester>
#include <QPainter>
#include <QQuickStyle>
#include <QStringListModel>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

const QString Lost = "qrc:/assets/images/icon/IMAGELOST.png";

QVariantMap turn(qint64 sender, const QStringList &contents, qint64 type = 0, bool boxAlign = false,
    const QString &name = {})
{
    return { { "senderId", sender }, { "messageType", type }, { "sendMessageName", name },
        { "messageContentList", contents }, { "boxAlign", boxAlign } };
}

int count(QQuickItem *root, const char *name)
{
    return int(BubbleHarness::findAll(root, name).size());
}

/// Pictures of the test, written once per harness's home.
struct Pictures {
    QString wide, tall;
    explicit Pictures(const QString &folder)
        : wide(ConversationFixture::writePicture(folder + "/wide.png", QSize(600, 200), 10))
        , tall(ConversationFixture::writePicture(folder + "/tall.png", QSize(200, 400), 90))
    {
    }
};

} // namespace

class BubbleViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }
    void layouts_data();
    void layouts();
    void mirroredStudent_data();
    void mirroredStudent();
    void markdownSwitch_data();
    void markdownSwitch();
    void sizedPictures_data();
    void sizedPictures();
    void markdownFetchesNothing();
    void preview_data();
    void preview();
    void reversedRows();
    void tintedArrow();
};

void BubbleViewsTest::layouts_data()
{
    QTest::addColumn<QVariantMap>("turn");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("arrows");
    QTest::addColumn<QString>("arrowAsset");
    QTest::addColumn<int>("framed");
    QTest::addColumn<int>("coloured");
    QTest::addColumn<int>("options");

    const QString teacherArrow = "qrc:/assets/images/chatres/arrow_teacher.webp";
    const QString left = "qrc:/assets/images/chatres/arrow_left.webp";
    QTest::newRow("teacher, two texts: the arrow on the first only")
        << turn(1, { "你好", "第二条" }) << "teacherTurn" << 1 << teacherArrow << 0 << 2 << 0;
    QTest::newRow("teacher, picture first: framed, no arrow at all")
        << turn(1, { "IMG::///nowhere/a.png", "文字" }) << "teacherTurn" << 0 << "" << 1 << 1 << 0;
    QTest::newRow("student, picture first: framed, no arrow on either")
        << turn(115, { "IMG::///nowhere/a.png", "文字" }) << "studentTurn" << 0 << "" << 1 << 1
        << 0;
    QTest::newRow("student, NET picture: coloured bubble with arrow")
        << turn(115, { "NET:://http://127.0.0.1:9/a.png" }) << "studentTurn" << 1 << left << 0 << 1
        << 0;
    QTest::newRow("student, three texts: one arrow")
        << turn(115, { "一", "二", "三" }) << "studentTurn" << 1 << left << 0 << 3 << 0;
    QTest::newRow("reply choices: three options")
        << turn(4, { "好的", "不了", "再说" }) << "choicesTurn" << 0 << "" << 0 << 0 << 3;
    QTest::newRow("notice") << turn(2, { "加入了对话", "不显示" }) << "noticeTurn" << 0 << "" << 0
                            << 0 << 0;
    QTest::newRow("narration") << turn(3, { "旁白", "不显示" }) << "narrationTurn" << 0 << "" << 0
                               << 0 << 0;
    QTest::newRow("image card") << turn(6, { "只是文字" }) << "cardTurn" << 0 << "" << 0 << 0 << 0;
    QTest::newRow("sender 5 is a student")
        << turn(5, { "嗨" }) << "studentTurn" << 1 << left << 0 << 1 << 0;
    QTest::newRow("no turn at all reads as an empty student turn")
        << QVariantMap() << "studentTurn" << 0 << "" << 0 << 0 << 0;
}

void BubbleViewsTest::layouts()
{
    QFETCH(QVariantMap, turn);
    QFETCH(QString, layout);
    QFETCH(int, arrows);
    QFETCH(QString, arrowAsset);
    QFETCH(int, framed);
    QFETCH(int, coloured);
    QFETCH(int, options);

    BubbleHarness h;
    QQuickItem *bubble = h.bubble(turn);
    QVERIFY(bubble);
    QVERIFY(BubbleHarness::findOne(bubble, layout));
    QCOMPARE(count(bubble, "bubbleArrow"), arrows);
    if (arrows > 0)
        QCOMPARE(
            BubbleHarness::findOne(bubble, "bubbleArrow")->property("source").toUrl().toString(),
            arrowAsset);
    const int contents = turn.value("messageContentList").toStringList().size();
    if (layout == "teacherTurn" || layout == "studentTurn")
        QCOMPARE(count(bubble, "bubbleArrowBlank"), contents - arrows);
    QCOMPARE(count(bubble, "framedBubble"), framed);
    QCOMPARE(count(bubble, "colouredBubble"), coloured);
    QCOMPARE(count(bubble, "replyOption"), options);
    if (layout == "noticeTurn")
        QCOMPARE(BubbleHarness::findOne(bubble, "noticeText")->property("text").toString(),
            QString("加入了对话"));
    if (layout == "narrationTurn")
        QCOMPARE(BubbleHarness::findOne(bubble, "narrationText")->property("text").toString(),
            QString("旁白"));
    if (layout == "cardTurn") {
        QQuickItem *picture = BubbleHarness::findOne(bubble, "cardPicture");
        QCOMPARE(picture->property("source").toUrl().toString(), Lost);
    }
    QVERIFY(bubble->implicitHeight() > 0 || contents == 0);
}

void BubbleViewsTest::mirroredStudent_data()
{
    QTest::addColumn<bool>("boxAlign");
    QTest::newRow("avatar on the left") << false;
    QTest::newRow("avatar on the right") << true;
}

void BubbleViewsTest::mirroredStudent()
{
    QFETCH(bool, boxAlign);
    BubbleHarness h;
    QQuickItem *bubble = h.bubble(turn(115, { "你好呀" }, 0, boxAlign, "小桃"));
    QVERIFY(bubble);
    QQuickItem *avatar = BubbleHarness::findOne(bubble, "bubbleAvatar");
    QQuickItem *name = BubbleHarness::findOne(bubble, "bubbleName");
    QQuickItem *box = BubbleHarness::findOne(bubble, "colouredBubble");
    QQuickItem *arrow = BubbleHarness::findOne(bubble, "bubbleArrow");
    QVERIFY(avatar && name && box && arrow);
    QCOMPARE(name->property("text").toString(), QString("小桃"));
    const qreal avatarX = avatar->mapToItem(bubble, QPointF()).x();
    const qreal boxX = box->mapToItem(bubble, QPointF()).x();
    const qreal arrowX = arrow->mapToItem(bubble, QPointF()).x();
    QCOMPARE(avatarX > boxX, boxAlign);
    // The arrow sits between the avatar and the bubble, pointing at the avatar.
    QCOMPARE(arrowX > boxX, boxAlign);
    QCOMPARE(arrow->property("source").toUrl().toString(),
        boxAlign ? QString("qrc:/assets/images/chatres/arrow_right.webp")
                 : QString("qrc:/assets/images/chatres/arrow_left.webp"));
    QCOMPARE(name->property("horizontalAlignment").toInt(),
        int(boxAlign ? Qt::AlignRight : Qt::AlignLeft));
    if (boxAlign) // the bubble hugs the avatar's side
        QVERIFY(box->mapToItem(bubble, QPointF(box->width(), 0)).x() > bubble->width() / 2);
}

void BubbleViewsTest::markdownSwitch_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<bool>("markdownSwitch");
    QTest::addColumn<QString>("view");

    QTest::newRow("type 100, switch off: markdown") << qint64(100) << false << "markdownContent";
    QTest::newRow("type 0, switch off: plain text") << qint64(0) << false << "plainContent";
    QTest::newRow("type 0, switch on: markdown") << qint64(0) << true << "markdownContent";
}

void BubbleViewsTest::markdownSwitch()
{
    QFETCH(qint64, type);
    QFETCH(bool, markdownSwitch);
    QFETCH(QString, view);
    BubbleHarness h;
    QQuickItem *bubble = h.bubble(turn(115, { "**粗体** 文字" }, type), markdownSwitch);
    QVERIFY(bubble);
    QQuickItem *text = BubbleHarness::findOne(bubble, view);
    QVERIFY(text);
    if (view == "plainContent") {
        QCOMPARE(text->property("text").toString(), QString("**粗体** 文字"));
    } else {
        QVERIFY(text->property("text").toString().contains("<b>粗体</b>"));
        QVERIFY(!BubbleHarness::findOne(bubble, "plainContent"));
    }
}

void BubbleViewsTest::sizedPictures_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<double>("emojiSize");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<bool>("lost");

    QTest::newRow("3:1 at 130") << "wide" << 130.0 << QSizeF(390, 130) << false;
    QTest::newRow("1:2 at 130") << "tall" << 130.0 << QSizeF(130, 260) << false;
    QTest::newRow("1:2 at 100") << "tall" << 100.0 << QSizeF(100, 200) << false;
    QTest::newRow("missing file: placeholder at S")
        << "missing" << 130.0 << QSizeF(130, 130) << true;
    QTest::newRow("not a picture: placeholder at S") << "text" << 130.0 << QSizeF(130, 130) << true;
}

void BubbleViewsTest::sizedPictures()
{
    QFETCH(QString, picture);
    QFETCH(double, emojiSize);
    QFETCH(QSizeF, box);
    QFETCH(bool, lost);
    BubbleHarness h;
    h.context().settings().setValue("emojiSize", emojiSize);
    const QString folder = h.context().paths().root() + "/pictures";
    const Pictures pictures(folder);
    QString path = folder + "/missing.png";
    if (picture == "wide")
        path = pictures.wide;
    else if (picture == "tall")
        path = pictures.tall;
    else if (picture == "text")
        TestHome::writeFile(path = folder + "/note.png", "not a picture");
    QQuickItem *bubble = h.bubble(turn(115, { "IMG:://" + path }));
    QQuickItem *sized = BubbleHarness::findOne(bubble, "sizedPicture");
    QVERIFY(sized);
    QTRY_VERIFY(sized->property("status").toInt() >= 2); // ready or error
    QTRY_COMPARE(QSizeF(sized->width(), sized->height()), box);
    QCOMPARE(sized->property("status").toInt() == 3, lost);
    QQuickItem *frame = BubbleHarness::findOne(bubble, "framedBubble");
    QVERIFY(frame);
    QCOMPARE(frame->width(), box.width() + 20);
}

void BubbleViewsTest::markdownFetchesNothing()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler(
        [](const FakeRequest &) { return FakeResponse::bytes("nope", "text/plain"); });
    const QString base = server.baseUrl();
    BubbleHarness h;

    // The model's reply: a markdown picture, a raw picture tag and a web picture reference.
    QQuickItem *reply = h.bubble(turn(115,
        { "看这个 ![夕阳](" + base + "/leak.png?q=secret) 和 <img src=\"" + base + "/raw.png\">",
            "URL:://" + base + "/reference.png" },
        100));
    QVERIFY(reply);
    QTest::qWait(800);
    QCOMPARE(server.requests().size(), 0);
    const QList<QQuickItem *> texts = BubbleHarness::findAll(reply, "markdownContent");
    QCOMPARE(texts.size(), 2);
    const QString html = texts[0]->property("text").toString();
    QVERIFY2(html.contains("<a href=\"" + base + "/leak.png?q=secret\">"), qPrintable(html));
    QVERIFY(html.contains("[图片] 夕阳"));
    QVERIFY(!BubbleHarness::findOne(reply, "sizedPicture"));

    // The same kind of reference in an ordinary turn is a picture the view loads, so the
    // silence above is the rule at work, not a view that never loads anything.
    QQuickItem *ordinary = h.bubble(turn(115, { "URL:://" + base + "/shown.png" }));
    QVERIFY(ordinary);
    QTRY_COMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().path, QString("/shown.png"));
    QTRY_COMPARE(BubbleHarness::findOne(ordinary, "sizedPicture")->property("status").toInt(), 3);
}

void BubbleViewsTest::preview_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<QString>("layout");
    QTest::newRow("student side") << 115 << "studentTurn";
    QTest::newRow("teacher side") << 1 << "teacherTurn";
}

void BubbleViewsTest::preview()
{
    QFETCH(int, sender);
    QFETCH(QString, layout);
    BubbleHarness h;
    QQuickItem *preview = h.create("import Wrenlet\nChatStylePreview {}", { { "sender", sender } });
    QVERIFY(preview);
    QVERIFY(BubbleHarness::findOne(preview, layout));
    const QList<QQuickItem *> texts = BubbleHarness::findAll(preview, "plainContent");
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0]->property("text").toString(), QString("你好"));
    QCOMPARE(texts[1]->property("text").toString(), QString("这是一段消息演示"));
    QCOMPARE(count(preview, "bubbleArrow"), 1);
    if (sender != 1)
        QCOMPARE(BubbleHarness::findOne(preview, "bubbleName")->property("text").toString(),
            QString("演示"));
}

void BubbleViewsTest::reversedRows()
{
    QStringListModel source({ "a", "b", "c" });
    ReversedRowsModel reversed;
    reversed.setSourceModel(&source);
    QAbstractItemModelTester tester(
        &reversed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto rows = [&] {
        QStringList out;
        for (int i = 0; i < reversed.rowCount(); ++i)
            out << reversed.index(i, 0).data().toString();
        return out;
    };
    QCOMPARE(rows(), QStringList({ "c", "b", "a" }));

    QList<int> inserted;
    connect(&reversed, &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex &, int first, int last) { inserted << first << last; });
    source.insertRows(3, 2); // appended turns come first here
    source.setData(source.index(3), "d");
    source.setData(source.index(4), "e");
    QCOMPARE(inserted, QList<int>({ 0, 1 }));
    QCOMPARE(rows(), QStringList({ "e", "d", "c", "b", "a" }));
    source.insertRows(1, 1);
    source.setData(source.index(1), "x");
    QCOMPARE(rows(), QStringList({ "e", "d", "c", "b", "x", "a" }));
    QCOMPARE(reversed.sourceRow(0), 5);
    // Where the list goes for a turn: its row, and none for a turn the source lacks.
    QCOMPARE(reversed.rowOf(1), 4);
    QCOMPARE(reversed.rowOf(5), 0);
    QCOMPARE(reversed.rowOf(6), -1);
    QCOMPARE(reversed.rowOf(-1), -1);
    source.removeRows(0, 2);
    QCOMPARE(rows(), QStringList({ "e", "d", "c", "b" }));
    source.setStringList({});
    QCOMPARE(reversed.rowCount(), 0);
}

void BubbleViewsTest::tintedArrow()
{
    const QUrl arrow("qrc:/assets/images/chatres/arrow_left.webp");
    const QColor colour(200, 40, 90);
    const QSize drawn(8, 10);
    const QImage small = TintedImage::tinted(arrow, colour, drawn);
    QCOMPARE(small.size(), drawn);

    // The same pixels as tinting the full-size asset and scaling it down afterwards.
    QImage full(":/assets/images/chatres/arrow_left.webp");
    QVERIFY(full.width() > drawn.width() * 10);
    full = full.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&full);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(full.rect(), colour);
    painter.end();
    const QImage reference = full.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int opaque = 0, clear = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb got = small.pixel(x, y), want = reference.pixel(x, y);
            QVERIFY2(qAbs(qRed(got) - qRed(want)) <= 2 && qAbs(qGreen(got) - qGreen(want)) <= 2
                    && qAbs(qBlue(got) - qBlue(want)) <= 2 && qAbs(qAlpha(got) - qAlpha(want)) <= 2,
                qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            opaque += qAlpha(got) == 255 && QColor(got).rgb() == colour.rgb();
            clear += qAlpha(got) == 0;
        }
    QVERIFY(opaque > 0); // the shape is in the colour
    QVERIFY(clear > 0); // and the rest stays transparent

    // Items drawing the same arrow share one small picture.
    QCOMPARE(TintedImage::tinted(arrow, colour, drawn).cacheKey(), small.cacheKey());
    QVERIFY(TintedImage::tinted(arrow, colour, QSize(16, 20)).cacheKey() != small.cacheKey());
    QVERIFY(TintedImage::tinted(arrow, colour, QSize()).isNull());
    QVERIFY(TintedImage::tinted(QUrl("file:///tmp/arrow.png"), colour, drawn).isNull());
    QVERIFY(TintedImage::tinted(QUrl("qrc:/no/such.png"), colour, drawn).isNull());
}

QTEST_MAIN(BubbleViewsTest)
#include "tst_bubbleviews.moc"
