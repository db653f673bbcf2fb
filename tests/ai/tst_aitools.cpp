#include "ai/aitoolresult.h"
#include "ai/chatcompletionsclient.h"
#include "ai/diffimagetools.h"
#include "ai/imagetagstore.h"
#include "aifixture.h"
#include "base/json.h"
#include "fakemodelservice.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTest>

namespace {

QByteArray png()
{
    return TestHome::png(Qt::red, QSize(8, 8));
}

GalleryGroup group(const QJsonValue &title, const QJsonValue &images)
{
    return { title, images };
}

QString compact(const QCborMap &map)
{
    return QString::fromUtf8(Json::compact(QCborValue(map)));
}

QCborMap args(const QByteArray &json)
{
    return Json::parseOrdered(json).valueOr(QCborValue()).toMap();
}

/// The tools of one conversation "chat1" with a student whose gallery the test sets.
struct ToolsFixture : AiFixture {
    ChatCompletionsClient client { context.network(), context.services() };
    ImageTagStore tags { context.paths().aiChatConfigFile("chat1") };
    DiffImageTools tools { client, context.paths(), context.catalogue(), tags };

    void setGallery(const QList<GalleryGroup> &gallery)
    {
        EStudent student = EStudent::custom(150001, "白州", "梓", "");
        student.gallery = gallery;
        context.catalogue().insertCustomStudent(student);
        tools.setStudent(student);
    }
    QCborMap run(const QString &name, const QByteArray &arguments)
    {
        return QCoro::waitFor(tools.runDiffImageTool(name, args(arguments)));
    }
    QStringList tagsOf(const QList<DiffImageEntry> &entries)
    {
        QStringList out;
        for (const DiffImageEntry &e : entries)
            out << e.tag;
        return out;
    }
};

const QJsonArray Standard { "//h/a_spr_00.png", "//h/a_spr_03.png", "//h/a.png",
    "//h/a_spr_07.png" };

} // namespace

class AiToolsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emotions_data();
    void emotions();
    void entriesFromGallery();
    void finding_data();
    void finding();
    void defaultImage_data();
    void defaultImage();
    void listChoosesGroup_data();
    void listChoosesGroup();
    void listNoteAndResultText();
    void listLabelsAndSavesIntoConversationFile();
    void listWithoutGroups();
    void viewAndSend_data();
    void viewAndSend();
    void unknownTool();
    void localPicturesKeepTheirPathsHere();
};

void AiToolsTest::emotions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("emotion");
    QTest::newRow("spr_03") << "https://h/x/a_spr_03.png"
                            << "开心";
    QTest::newRow("_03 before the dot") << "a_03.webp"
                                        << "开心";
    QTest::newRow("idle") << "a_idle.png"
                          << "默认";
    QTest::newRow("number outside the table") << "a_12.png"
                                              << "特殊表情";
    QTest::newRow("no number") << "a.png"
                               << "未知";
    QTest::newRow("spr without separator, upper case") << "A_SPR06.PNG"
                                                       << "生气";
    QTest::newRow("hyphen") << "b-00.jpg"
                            << "默认";
    QTest::newRow("seven is happy too") << "c_spr-07.png"
                                        << "开心";
    QTest::newRow("only the last segment counts") << "https://h/idle_03/pic.png"
                                                  << "未知";
    QTest::newRow("digits not before a dot") << "a_03x.png"
                                             << "未知";
}

void AiToolsTest::emotions()
{
    QFETCH(QString, name);
    QFETCH(QString, emotion);
    QCOMPARE(DiffImageTools::emotionFromName(name), emotion);
}

void AiToolsTest::entriesFromGallery()
{
    ToolsFixture f;
    f.setGallery({ group("初始立绘差分", Standard),
        group(QJsonValue(), QJsonArray { "https://h/b_01.png" }), group("坏组", "not a list") });
    f.tags.setLabel("初始立绘差分#2", "大笑");
    const QList<DiffImageEntry> entries = f.tools.allDiffImages();
    QCOMPARE(
        f.tagsOf(entries), QStringList({ "初始立绘差分#1", "大笑", "初始立绘差分#3", "差分#1" }));
    QCOMPARE(entries.at(1).name, QString("大笑"));
    QCOMPARE(entries.at(1).url, QString("https://h/a_spr_03.png"));
    QCOMPARE(entries.at(2).withinIndex, 3); // the skipped a.png still counts for the position
    QCOMPARE(entries.at(3).group, QString("差分"));
    QCOMPARE(entries.at(3).groupIndex, 1);
    QCOMPARE(entries.at(3).path, QString());
}

void AiToolsTest::finding_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("within"); // -1: nothing
    QTest::newRow("exact, first of two equal labels") << "开心" << 1;
    QTest::newRow("trimmed") << "  差分组#1 " << 0;
    QTest::newRow("one tag contains it") << "组#1" << 0;
    QTest::newRow("two tags contain it") << "开" << -1;
    QTest::newRow("empty") << "  " << -1;
    QTest::newRow("missing") << "差分组#9" << -1;
}

void AiToolsTest::finding()
{
    QFETCH(QString, tag);
    QFETCH(int, within);
    ToolsFixture f;
    f.setGallery({ group("差分组", Standard) });
    f.tags.setLabel("差分组#2", "开心");
    f.tags.setLabel("差分组#3", "开心");
    const std::optional<DiffImageEntry> found = f.tools.findDiffImage(tag);
    QCOMPARE(found ? found->withinIndex : -1, within);
}

void AiToolsTest::defaultImage_data()
{
    QTest::addColumn<QJsonArray>("first");
    QTest::addColumn<QJsonArray>("second");
    QTest::addColumn<QString>("url"); // "" for none
    QTest::newRow("idle wins among the defaults")
        << QJsonArray { "h/x_spr_03.png", "h/x_00a.png" }
        << QJsonArray { "h/y_spr00.png", "h/y_idle.png" } << "h/y_idle.png";
    QTest::newRow("first default without a marker")
        << QJsonArray { "h/x_03.png" } << QJsonArray { "h/yspr00.png", "h/z_spr_00.png" }
        << "h/z_spr_00.png";
    QTest::newRow("a default without marker when none has one")
        << QJsonArray { "h/x_03.png" } << QJsonArray { "h/yspr00.png" } << "h/yspr00.png";
    QTest::newRow("no default: first of group 0")
        << QJsonArray { "h/x_03.png" } << QJsonArray { "h/y_05.png" } << "h/x_03.png";
    QTest::newRow("group 0 empty: first entry")
        << QJsonArray { "h/nothing.png" } << QJsonArray { "h/y_05.png" } << "h/y_05.png";
    QTest::newRow("no entries") << QJsonArray { "h/a.png" } << QJsonArray {} << "";
}

void AiToolsTest::defaultImage()
{
    QFETCH(QJsonArray, first);
    QFETCH(QJsonArray, second);
    QFETCH(QString, url);
    ToolsFixture f;
    f.setGallery({ group("A", first), group("B", second) });
    const std::optional<DiffImageEntry> picked = f.tools.pickDefaultDiffImage();
    QCOMPARE(picked ? picked->url : QString(), url);
}

void AiToolsTest::listChoosesGroup_data()
{
    QTest::addColumn<int>("groups");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<int>("index");
    QTest::newRow("1 with one group") << 1 << QByteArray(R"({"group":1})") << 0;
    QTest::newRow("-3") << 3 << QByteArray(R"({"group":"-3"})") << 0;
    QTest::newRow("beyond the last") << 3 << QByteArray(R"({"group":"9"})") << 2;
    QTest::newRow("part of a title") << 3 << QByteArray(R"({"group":"战损"})") << 1;
    QTest::newRow("text no title holds") << 3 << QByteArray(R"({"group":"泳装"})") << 0;
    QTest::newRow("absent") << 3 << QByteArray("{}") << 0;
}

void AiToolsTest::listChoosesGroup()
{
    QFETCH(int, groups);
    QFETCH(QByteArray, arguments);
    QFETCH(int, index);
    ToolsFixture f;
    const QStringList titles { "初始立绘差分", "战损差分", "角色图像·战损差分" };
    QList<GalleryGroup> gallery;
    for (int i = 0; i < groups; ++i)
        gallery << group(titles.at(i), Standard);
    f.setGallery(gallery);
    const QCborMap result = f.run("list_diff_images", arguments);
    QVERIFY(AiToolResult::isOk(result));
    QCOMPARE(result.value(QString("group_index")).toInteger(), index);
    QCOMPARE(result.value(QString("group")).toString(), titles.at(index));
    QCOMPARE(result.value(QString("total_groups")).toInteger(), groups);
}

void AiToolsTest::listNoteAndResultText()
{
    ToolsFixture f;
    f.setGallery(
        { group("初始立绘差分", Standard), group("战损差分", QJsonArray { "//h/plain.png" }) });
    const QString first = QString(
        R"({"ok":true,"group":"初始立绘差分","group_index":0,"total_groups":2,"count":3,)"
        R"("tags":["初始立绘差分#1","初始立绘差分#2","初始立绘差分#3"],"emotions":["默认","开心","开心"],)"
        R"("urls":["https://h/a_spr_00.png","https://h/a_spr_03.png","https://h/a_spr_07.png"],)"
        R"("note":"分组「初始立绘差分」共 3 张：初始立绘差分#1、初始立绘差分#2、初始立绘差分#3。)"
        "换下一组差分组请用 list_diff_images(group:\\\"战损差分\\\")（换皮肤差分），或传分组序号 "
        "1。"
        R"( 各图情绪与 tags 一一对应（emotions），查看/发送请用 view_diff_image/send_diff_image )"
        R"(传完整的 tag（如「初始立绘差分#1」）。"})");
    QCOMPARE(compact(f.run("list_diff_images", "{}")), first);
    // A group without recognisable names: nothing listed, no next group, the numbered form
    // as the example.
    const QString second = QString(
        R"({"ok":true,"group":"战损差分","group_index":1,"total_groups":2,"count":0,"tags":[],)"
        R"("emotions":[],"urls":[],"note":"分组「战损差分」共 0 张： 各图情绪与 tags 一一对应（emotions），)"
        R"(查看/发送请用 view_diff_image/send_diff_image 传完整的 tag（如「战损差分#1」）。"})");
    QCOMPARE(compact(f.run("list_diff_images", R"({"group":"战损"})")), second);
}

void AiToolsTest::listLabelsAndSavesIntoConversationFile()
{
    ToolsFixture f;
    const QString file = f.context.paths().aiChatConfigFile("chat1");
    QVERIFY(TestHome::writeFile(
        file, R"({"provider":"openai","imageTags":{"old#1":"x"},"tools":false})"));
    f.setGallery({ group("初始立绘差分", Standard) });

    const QCborMap first = f.run("list_diff_images", "{}");
    QCOMPARE(first.value(QString("tags")).toArray().at(0).toString(), QString("初始立绘差分#1"));
    const QByteArray saved
        = R"({"provider":"openai","imageTags":{"old#1":"x","初始立绘差分#1":"默认",)"
          R"("初始立绘差分#2":"开心","初始立绘差分#3":"开心"},"tools":false})";
    QCOMPARE(TestHome::readFile(file), saved);
    // From now on the entries carry their labels; a numbered tag finds nothing.
    const QCborMap second = f.run("list_diff_images", "{}");
    QCOMPARE(second.value(QString("tags")).toArray().toVariantList(),
        QVariantList({ "默认", "开心", "开心" }));
    const QCborMap numbered = f.run("view_diff_image", R"({"tag":"初始立绘差分#2","label":"x"})");
    QCOMPARE(numbered.value(QString("error")).toString(),
        QString("tag「初始立绘差分#2」不存在或指代不清。请先调用 list_diff_images 查看分组内的完整 "
                "tag（如：初始立绘差分#1），"
                "再带完整 tag 调用本工具"));
}

void AiToolsTest::listWithoutGroups()
{
    ToolsFixture f;
    f.setGallery({});
    const QString expected
        = R"({"ok":false,"error":"当前学生「梓」暂无差分图片数据，可能未加载在线资源"})";
    QCOMPARE(compact(f.run("list_diff_images", "{}")), expected);
}

void AiToolsTest::viewAndSend_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("image"); // what the host serves for the image: "png", "text", "404"
    QTest::addColumn<QString>("expected"); // compact result; PATH stands for the written file
    QTest::addColumn<QString>("savedLabel"); // label of 组#2 in the file afterwards ("" none)

    QTest::newRow("view with label")
        << "view_diff_image" << QByteArray(R"({"tag":"组#2","label":" 害羞 "})") << "png"
        << R"({"ok":true,"message":"已查看差分图片：组#2，情绪「害羞」","emotion":"害羞","url":"URL"})"
        << "害羞";
    QTest::newRow("view without label takes the emotion")
        << "view_diff_image" << QByteArray(R"({"tag":"组#2"})") << "png"
        << R"({"ok":true,"message":"已查看差分图片：组#2，情绪「开心」","emotion":"开心","url":"URL"})"
        << "开心";
    QTest::newRow("view labelled unknown stores nothing")
        << "view_diff_image" << QByteArray(R"({"tag":"组#2","label":"未知"})") << "png"
        << R"({"ok":true,"message":"已获取差分图片：组#2（未标情绪）","url":"URL"})"
        << "";
    QTest::newRow("send")
        << "send_diff_image" << QByteArray(R"({"tag":"组#2"})") << "png"
        << R"({"ok":true,"message":"已发送差分图片：组#2（情绪：开心）","emotion":"开心","path":"PATH"})"
        << "";
    QTest::newRow("send: the host answers 404")
        << "send_diff_image" << QByteArray(R"({"tag":"组#2"})") << "404"
        << R"({"ok":false,"error":"差分图片获取失败：HTTP 状态 404"})"
        << "";
    QTest::newRow("send: the bytes are no picture")
        << "send_diff_image" << QByteArray(R"({"tag":"组#2"})") << "text"
        << R"~({"ok":false,"error":"差分图片获取失败：响应数据异常: 不是图片 (状态 200)"})~"
        << "";
    QTest::newRow("send: unknown tag")
        << "send_diff_image" << QByteArray(R"({"tag":"组#9"})") << "png"
        << R"({"ok":false,"error":"tag「组#9」不存在或指代不清。请先调用 list_diff_images 查看分组内的完整 tag（如：初始立绘差分#1），再带完整 tag 调用本工具"})"
        << "";
}

void AiToolsTest::viewAndSend()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, image);
    QFETCH(QString, expected);
    QFETCH(QString, savedLabel);
    ToolsFixture f;
    FakeImageHost host;
    QVERIFY(host.listen());
    if (image == "png")
        host.add("/img/a_spr_03.png", png());
    else if (image == "text")
        host.add("/img/a_spr_03.png", "<html>blocked</html>", "text/html");
    const QString url = host.url("/img/a_spr_03.png");
    f.setGallery({ group("组", QJsonArray { host.url("/img/a_00.png"), url }) });

    const QCborMap result = f.run(tool, arguments);
    const QString path = result.value(QString("path")).toString();
    QCOMPARE(compact(result), QString(expected).replace("URL", url).replace("PATH", path));

    const QString folder = f.context.paths().chatPictureFolder();
    const QStringList written = QDir(folder).entryList(QDir::Files);
    const bool fetched = AiToolResult::isOk(result);
    QCOMPARE(written.size(), fetched ? 1 : 0); // nothing is written for a failed download
    QCOMPARE(f.tools.turnImageTags(), fetched ? QStringList { "组#2" } : QStringList {});
    if (fetched) {
        QVERIFY2(QRegularExpression("^ai_diff_150001_组_2_\\d{13}\\.png$")
                     .match(written.first())
                     .hasMatch(),
            qPrintable(written.first()));
        QCOMPARE(TestHome::readFile(folder + "/" + written.first()), png());
    }
    if (!path.isEmpty())
        QCOMPARE(path, folder + "/" + written.first());

    const QByteArray file = TestHome::readFile(f.context.paths().aiChatConfigFile("chat1"));
    const QString stored = Json::parseOrdered(file)
                               .valueOr(QCborValue())
                               .toMap()
                               .value(QString("imageTags"))
                               .toMap()
                               .value(QString("组#2"))
                               .toString();
    QCOMPARE(stored, savedLabel);
    QCOMPARE(f.tags.label("组#2"), savedLabel);
}

void AiToolsTest::localPicturesKeepTheirPathsHere()
{
    ToolsFixture f;
    f.setGallery({});
    const QString folder = f.context.paths().customDiffFolder(150001);
    TestHome::writeFile(folder + "/smile_03.png", png());
    const QCborMap listed = f.run("list_diff_images", R"({"group":0})");
    QVERIFY(AiToolResult::isOk(listed));
    // The listing labelled the picture: from now on its label is its tag.
    const QCborMap viewed = f.run("view_diff_image", R"({"tag":"开心"})");
    QVERIFY2(AiToolResult::isOk(viewed), qPrintable(compact(viewed)));
    // What goes to the model names no folder of this computer.
    for (const QString &text : { compact(listed), compact(viewed) }) {
        QVERIFY2(!text.contains("file:"), qPrintable(text));
        QVERIFY2(!text.contains(f.home.path()), qPrintable(text));
    }
    QCOMPARE(listed.value("urls").toArray().at(0).toString(), QString("local:smile_03.png"));
    QCOMPARE(viewed.value("url").toString(), QString("local:smile_03.png"));
}

void AiToolsTest::unknownTool()
{
    ToolsFixture f;
    f.setGallery({ group("组", Standard) });
    const QString expected
        = R"({"ok":false,"error":"未知工具: draw_picture。可用工具: list_diff_images / view_diff_image / send_diff_image"})";
    QCOMPARE(compact(f.run("draw_picture", "{}")), expected);
}

QTEST_MAIN(AiToolsTest)
#include "tst_aitools.moc"
