#include "ai/aichatconfig.h"
#include "ai/aipersona.h"
#include "base/json.h"
#include "students/estudent.h"
#include "support/testhome.h"

#include <QTest>

class AiChatConfigTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reading_data();
    void reading();
    void writingKeepsMemberOrder();
    void switches_data();
    void switches();
    void personaText_data();
    void personaText();
};

namespace {
QString describe(const AiChatConfigFile &f)
{
    const auto text
        = [](const std::optional<QString> &v) { return v ? "\"" + *v + "\"" : QString("-"); };
    const auto flag = [](const std::optional<bool> &v) {
        return v ? QString(*v ? "true" : "false") : QString("-");
    };
    return QStringList { text(f.provider), text(f.model), text(f.systemPrompt), flag(f.tools),
        flag(f.workspace), text(f.workspacePath),
        f.imageTags ? QString::fromUtf8(Json::compact(QCborValue(*f.imageTags))) : QString("-") }
        .join(" ");
}
} // namespace

void AiChatConfigTest::reading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>(
        "read"); // provider model systemPrompt tools workspace workspacePath imageTags
    QTest::newRow("all members") << QByteArray(
        R"({"provider":"openai","systemPrompt":"P","model":"m","tools":true,"workspace":false,"workspacePath":"/w","imageTags":{"a#1":"开心"}})")
                                 << R"("openai" "m" "P" true false "/w" {"a#1":"开心"})";
    QTest::newRow("tools \"0\", workspace \"1\"")
        << QByteArray(R"({"tools":"0","workspace":"1"})") << "- - - false true - -";
    QTest::newRow("other values: tools on, workspace off")
        << QByteArray(R"({"tools":0,"workspace":"true"})") << "- - - true false - -";
    QTest::newRow("empty model is kept") << QByteArray(R"({"model":""})") << R"(- "" - - - - -)";
    QTest::newRow("wrong type stops the reading")
        << QByteArray(R"({"provider":"zhipu","model":5,"tools":false})")
        << R"("zhipu" - - - - - -)";
    QTest::newRow("labels become text") << QByteArray(R"({"imageTags":{"a":1,"b":true,"c":null}})")
                                        << R"(- - - - - - {"a":"1","b":"true","c":""})";
    QTest::newRow("not an object") << QByteArray("[1]") << "- - - - - - -";
    QTest::newRow("not JSON") << QByteArray("{oops") << "- - - - - - -";
}

void AiChatConfigTest::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, read);
    QCOMPARE(describe(AiChatConfigFile::parse(file)), read);
}

void AiChatConfigTest::writingKeepsMemberOrder()
{
    TestHome home;
    AiChatConfig config;
    config.provider = "moonshot";
    config.model = "moonshot-v1-8k";
    config.imageTags.insert(QString("组#1"), QString("开心"));
    const QString path = home.path() + "/data/AIChat/chat1_key.json";
    QVERIFY(config.write(path));
    QCOMPARE(TestHome::readFile(path),
        QByteArray(
            R"({"provider":"moonshot","systemPrompt":"You are a student.","model":"moonshot-v1-8k",)"
            R"("tools":true,"workspace":false,"workspacePath":"","imageTags":{"组#1":"开心"},)"
            R"("persona":true,"memory":true})"));
    QVERIFY(!AiChatConfigFile::read(home.path() + "/missing_key.json").provider);
    QCOMPARE(AiChatConfigFile::read(path).provider.value_or(QString()), QString("moonshot"));
}

void AiChatConfigTest::switches_data()
{
    QTest::addColumn<QByteArray>("file"); // "-" for no file
    QTest::addColumn<bool>("persona");
    QTest::addColumn<bool>("memory");
    QTest::newRow("a new chat has no file: both on") << QByteArray("-") << true << true;
    QTest::newRow("a file of before the switches: both off")
        << QByteArray(R"({"provider":"openai","imageTags":{}})") << false << false;
    QTest::newRow("as written") << QByteArray(R"({"persona":true,"memory":false})") << true
                                << false;
    QTest::newRow("only true is on")
        << QByteArray(R"({"persona":"true","memory":1})") << false << false;
    QTest::newRow("a file that is no object reads as none") << QByteArray("[]") << true << true;
    QTest::newRow("reading stopped before them: off")
        << QByteArray(R"({"model":5,"persona":true,"memory":true})") << false << false;
}

void AiChatConfigTest::switches()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, persona);
    QFETCH(bool, memory);
    TestHome home;
    const QString path = home.path() + "/data/AIChat/chat1_key.json";
    if (file != "-")
        TestHome::writeFile(path, file);
    const AiChatConfigFile read = AiChatConfigFile::read(path);
    QCOMPARE(read.personaOn(), persona);
    QCOMPARE(read.memoryOn(), memory);
}

void AiChatConfigTest::personaText_data()
{
    QTest::addColumn<qint64>("school");
    QTest::addColumn<QJsonValue>("month");
    QTest::addColumn<QJsonValue>("day");
    QTest::addColumn<QString>("introduction");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("expected");
    const QString opening = "你现在扮演的学生是「星野」。\n";
    const QString closing
        = "和你聊天的用户是你的老师，请称呼对方为「老师」，始终以星野的身份和口吻回复。";
    QTest::newRow("everything the record holds") << qint64(1) << QJsonValue(1) << QJsonValue("2")
                                                 << QString("  阿拜多斯的学生会副会长。 ") << false
                                                 << opening
            + "所属学校：阿拜多斯\n生日：1月2日\n角色简介：阿拜多斯的学生会副会长。\n" + closing;
    QTest::newRow("no school, no birthday, no introduction")
        << qint64(-1) << QJsonValue(0) << QJsonValue(0) << QString() << false << opening + closing;
    QTest::newRow("a school index beyond the list")
        << qint64(7) << QJsonValue(13) << QJsonValue(5) << QString() << false << opening + closing;
    QTest::newRow("a custom student's placeholders are left out")
        << qint64(0) << QJsonValue(1) << QJsonValue(2) << QString("DIY学生") << true
        << opening + closing;
}

void AiChatConfigTest::personaText()
{
    QFETCH(qint64, school);
    QFETCH(QJsonValue, month);
    QFETCH(QJsonValue, day);
    QFETCH(QString, introduction);
    QFETCH(bool, custom);
    QFETCH(QString, expected);
    EStudent student = EStudent::custom(10001, "", "星野", "");
    student.school = school;
    student.birthdayMonth = month;
    student.birthdayDay = day;
    student.introduction = introduction;
    QCOMPARE(AiPersona::text(student, "星野", { "格黑娜", "阿拜多斯" }, custom), expected);
    QCOMPARE(AiPersona::systemMessage(expected, "提示"), expected + "\n\n提示");
    QCOMPARE(AiPersona::systemMessage(QString(), "提示"), QString("提示"));
}

QTEST_MAIN(AiChatConfigTest)
#include "tst_aichatconfig.moc"
