#include "ai/aiproviders.h"
#include "aifixture.h"
#include "base/json.h"

#include <QTest>

class AiProvidersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void presetsInOrder();
    void unknownIdFallsBackToDeepSeek();
    void updateSetsOnlyGivenMembersAndKeepsOrder();
    void enabledIds_data();
    void enabledIds();
    void baseAddress_data();
    void baseAddress();
    void localEndpoint_data();
    void localEndpoint();

private:
    static void setStored(AiFixture &f, const QString &text)
    {
        QCoro::waitFor(f.context.settings().setAndStore(QStringLiteral("aiProviderConfigs"), text));
    }
};

void AiProvidersTest::presetsInOrder()
{
    AiFixture f;
    AiProviders providers(f.context.settings(), f.context.services());
    QStringList ids, names, models;
    for (const AiProviderPreset &p : providers.presets()) {
        ids << p.id;
        names << p.displayName;
        models << p.defaultModel;
        QVERIFY2(p.defaultBaseUrl.isEmpty() || p.defaultBaseUrl.endsWith("/"), qPrintable(p.id));
    }
    QCOMPARE(ids,
        QStringList({ "deepseek", "openai", "moonshot", "zhipu", "ollama", "lmstudio", "custom" }));
    QCOMPARE(names,
        QStringList({ "DeepSeek", "OpenAI", "Moonshot Kimi", "智谱 GLM", "Ollama（本地）",
            "LM Studio（本地）", "自定义" }));
    QCOMPARE(models,
        QStringList(
            { "deepseek-chat", "gpt-4o-mini", "moonshot-v1-8k", "glm-4-flash", "", "", "" }));
    QVERIFY(providers.providerPreset("zhipu").defaultBaseUrl.endsWith("/api/paas/v4/"));
    QVERIFY(providers.providerPreset("openai").defaultBaseUrl.startsWith("https://"));
    QCOMPARE(
        providers.providerPreset("ollama").defaultBaseUrl, QString("http://localhost:11434/v1/"));
    QCOMPARE(
        providers.providerPreset("lmstudio").defaultBaseUrl, QString("http://localhost:1234/v1/"));
    QCOMPARE(providers.providerPreset("custom").defaultBaseUrl, QString());
}

void AiProvidersTest::unknownIdFallsBackToDeepSeek()
{
    AiFixture f;
    AiProviders providers(f.context.settings(), f.context.services());
    QCOMPARE(providers.providerPreset("nope"), providers.providerPreset("deepseek"));
    QCOMPARE(providers.displayName("nope"), QString("DeepSeek"));
}

void AiProvidersTest::updateSetsOnlyGivenMembersAndKeepsOrder()
{
    AiFixture f;
    AiProviders providers(f.context.settings(), f.context.services());
    setStored(f,
        R"({"openai":{"apiKey":"k1","model":"gpt-x","enabled":true},"deepseek":{"enabled":true}})");

    AiProviderUpdate key;
    key.apiKey = QStringLiteral("  sk-typed-with-spaces \t");
    QVERIFY(QCoro::waitFor(providers.updateProviderConfig("openai", key)));
    AiProviderUpdate created;
    created.customUrl = QStringLiteral(" http://127.0.0.1:9/v1/ ");
    created.enabled = false;
    QVERIFY(QCoro::waitFor(providers.updateProviderConfig("custom", created)));

    const QString expected
        = R"({"openai":{"apiKey":"sk-typed-with-spaces","model":"gpt-x","enabled":true},)"
          R"("deepseek":{"enabled":true},"custom":{"customUrl":"http://127.0.0.1:9/v1/","enabled":false}})";
    QCOMPARE(f.context.settings().aiProviderConfigs(), expected);
    QCOMPARE(f.context.store().getString("aiProviderConfigs").value_or(QString()), expected);
    QCOMPARE(providers.storedApiKey("openai"), QString("sk-typed-with-spaces"));
    QCOMPARE(providers.storedModel("openai"), QString("gpt-x"));
    QCOMPARE(providers.storedModel("moonshot"), QString());
}

void AiProvidersTest::enabledIds_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("storedAfter");

    const QString two
        = R"({"zhipu":{"enabled":true},"openai":{"enabled":false},"deepseek":{"enabled":true}})";
    QTest::newRow("stored order, only true counts")
        << two << QStringList({ "zhipu", "deepseek" }) << two;
    QTest::newRow("string \"true\" is disabled; deepseek repaired")
        << R"({"openai":{"enabled":"true"}})" << QStringList({ "deepseek" })
        << R"({"openai":{"enabled":"true"},"deepseek":{"enabled":true}})";
    QTest::newRow("entry that is not an object; 1 is not true")
        << R"({"deepseek":"x","moonshot":{"enabled":1}})" << QStringList({ "deepseek" })
        << R"({"deepseek":{"enabled":true},"moonshot":{"enabled":1}})";
    QTest::newRow("unreadable text is replaced")
        << "{not json" << QStringList({ "deepseek" }) << R"({"deepseek":{"enabled":true}})";
    QTest::newRow("array is no object")
        << "[1,2]" << QStringList({ "deepseek" }) << R"({"deepseek":{"enabled":true}})";
}

void AiProvidersTest::enabledIds()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, ids);
    QFETCH(QString, storedAfter);
    AiFixture f;
    AiProviders providers(f.context.settings(), f.context.services());
    setStored(f, stored);
    QCOMPARE(providers.enabledProviderIds(), ids);
    QCOMPARE(f.context.settings().aiProviderConfigs(), storedAfter);
    QCOMPARE(f.context.store().getString("aiProviderConfigs").value_or(QString()), storedAfter);
    for (const QString &id : ids)
        QVERIFY(providers.isProviderEnabled(id));
}

void AiProvidersTest::baseAddress_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("expected");
    QTest::newRow("custom takes the given address") << "custom"
                                                    << "http://h:1/v1/"
                                                    << "http://h:1/v1/";
    QTest::newRow("customUrl of openai is ignored") << "openai"
                                                    << "http://evil/v1/"
                                                    << "https://api.openai.com/v1/";
    QTest::newRow("local preset") << "ollama"
                                  << ""
                                  << "http://localhost:11434/v1/";
    QTest::newRow("unknown id is deepseek") << "nope"
                                            << "http://h/"
                                            << "https://api.deepseek.com/v1/";
}

void AiProvidersTest::baseAddress()
{
    QFETCH(QString, id);
    QFETCH(QString, custom);
    QFETCH(QString, expected);
    AiFixture f;
    AiProviders providers(f.context.settings(), f.context.services());
    QCOMPARE(providers.providerBaseAddress(id, custom), expected);
}

void AiProvidersTest::localEndpoint_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("local");
    QTest::newRow("localhost") << "http://localhost:11434/v1/" << true;
    QTest::newRow("127.0.0.1 with port") << "https://127.0.0.1:8443/v1" << true;
    QTest::newRow("bracketed IPv6 loopback with port") << "http://[::1]:1234/v1/" << true;
    QTest::newRow("host merely starting with localhost")
        << "http://localhost.example.com/v1" << false;
    QTest::newRow("other loopback address") << "http://127.0.0.2/v1" << false;
    QTest::newRow("remote") << "https://api.deepseek.com/v1/" << false;
    QTest::newRow("unparsable") << "http://[::1/v1" << false;
    QTest::newRow("empty") << "" << false;
}

void AiProvidersTest::localEndpoint()
{
    QFETCH(QString, url);
    QFETCH(bool, local);
    QCOMPARE(AiProviders::isLocalEndpoint(url), local);
}

QTEST_MAIN(AiProvidersTest)
#include "tst_aiproviders.moc"
