/*
 * Exercises the provider settings page through the JSON it stores, the texts it returns and the
 * toasts it raises. Each test builds its own PageFixture, writes a provider configuration into the
 * settings, acts on the page, and reads the result back through the page, AiProviders or the raw
 * setting. The model list tests also run a FakeModelService whose delayed answers leave time to
 * act while a request is still open.
 */
#include "ai/aiproviders.h"
#include "ai/chatcompletionsclient.h"
#include "ai/providersettings.h"
#include "aifixture.h"
#include "fakemodelservice.h"

#include <QTest>

namespace {
struct PageFixture : AiFixture {
    // Members are built in this order, after the AiFixture base that supplies context, so client
    // and providers exist before page is given them.
    ChatCompletionsClient client { context.network(), context.services() };
    AiProviders providers { context.settings(), context.services() };
    ProviderSettings page { providers, client, context.ui() };
    QStringList toasts;

    PageFixture()
    {
        // Toasts are kept in order of arrival, repeats included, so comparing the whole list also
        // catches one too many.
        QObject::connect(
            &context.ui(), &Interaction::toastRequested, [this](const QString &t) { toasts << t; });
    }
    void setStored(const QString &json)
    {
        // Waits until the store has finished, so whatever the test does next already sees the new
        // configuration.
        QCoro::waitFor(context.settings().setAndStore("aiProviderConfigs", json));
    }
};
} // namespace

class ProviderSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstVisitCreatesEntries();
    void switching_data();
    void switching();
    void fieldsAndTexts();
    void modelLists();
    void listArrivingAfterThePageClosed();
};

void ProviderSettingsTest::firstVisitCreatesEntries()
{
    PageFixture f;
    f.setStored(R"({"openai":{"apiKey":"k","enabled":true},"zhipu":{}})");
    f.page.prepare();
    // Compared as text, so key order counts: the stored entries keep their place and the missing
    // ones follow. The empty zhipu entry gains enabled false, and of the added ones only deepseek
    // starts enabled.
    QCOMPARE(f.context.settings().aiProviderConfigs(),
        QString(
            R"({"openai":{"apiKey":"k","enabled":true},"zhipu":{"enabled":false},"deepseek":{"enabled":true},)"
            R"("moonshot":{"enabled":false},"ollama":{"enabled":false},"lmstudio":{"enabled":false},)"
            R"("custom":{"enabled":false}})"));
    QCOMPARE(f.page.enabledSummary(), QString("已启用（2 家）：OpenAI、DeepSeek"));
    QCOMPARE(f.page.entrySubtitle(), QString("已启用 2 家供应商"));
    QCOMPARE(f.page.rows().size(), 7);
}

void ProviderSettingsTest::switching_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("on");
    // The value setEnabled() must return; false means the switch was refused and the state stays
    // as it was.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("toast");
    const QString one = R"({"deepseek":{"enabled":true},"openai":{"enabled":false}})";
    const QString two = R"({"deepseek":{"enabled":true},"openai":{"enabled":true}})";
    QTest::newRow("the only one cannot be switched off")
        << one << "deepseek" << false << false << "至少需要启用一家供应商";
    QTest::newRow("switching on") << one << "openai" << true << true << "已启用 OpenAI";
    QTest::newRow("with two, the first goes off")
        << two << "deepseek" << false << true << "已停用 DeepSeek";
    QTest::newRow("with two, the second goes off")
        << two << "openai" << false << true << "已停用 OpenAI";
}

void ProviderSettingsTest::switching()
{
    QFETCH(QString, stored);
    QFETCH(QString, id);
    QFETCH(bool, on);
    QFETCH(bool, changed);
    QFETCH(QString, toast);
    PageFixture f;
    f.setStored(stored);
    const bool before = f.providers.isProviderEnabled(id);
    QCOMPARE(f.page.setEnabled(id, on), changed);
    // In the refused row, on is false but the provider was enabled before, so it must still read
    // as enabled.
    QCOMPARE(f.providers.isProviderEnabled(id), changed ? on : before);
    QCOMPARE(f.toasts, QStringList { toast });
}

void ProviderSettingsTest::fieldsAndTexts()
{
    PageFixture f;
    f.setStored(R"({"deepseek":{"enabled":true},"openai":{"enabled":false,"model":"gpt-x"}})");
    // Surrounding spaces and line breaks are cut off before storing, while the slash ending the
    // URL stays.
    f.page.setApiKey("openai", "  sk-abc \n");
    f.page.setCustomUrl("custom", " http://h/v1/ ");
    QCOMPARE(f.providers.storedApiKey("openai"), QString("sk-abc"));
    QCOMPARE(f.providers.storedCustomUrl("custom"), QString("http://h/v1/"));
    // A stored model comes first, as for openai; deepseek has none stored and shows its built-in
    // default; ollama ends up with the "not set" text.
    QCOMPARE(f.page.defaultModelText("openai"), QString("gpt-x"));
    QCOMPARE(f.page.defaultModelText("deepseek"), QString("deepseek-chat"));
    QCOMPARE(f.page.defaultModelText("ollama"), QString("未设置"));
    QCOMPARE(f.page.subtitle("deepseek"), QString("已启用 · https://api.deepseek.com/v1/"));
    QCOMPARE(f.page.subtitle("openai"), QString("https://api.openai.com/v1/"));
    QCOMPARE(f.page.subtitle("custom"), QString()); // never a subtitle
    f.page.chooseModel("deepseek", "deepseek-reasoner");
    QCOMPARE(f.providers.storedModel("deepseek"), QString("deepseek-reasoner"));
    QCOMPARE(f.toasts.last(), QString("DeepSeek 默认模型已设为 deepseek-reasoner"));
}

void ProviderSettingsTest::modelLists()
{
    PageFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    FakeResponse list = FakeResponse::json(R"({"data":[{"id":"m1"},{"id":"m2"},{"id":"m3"}]})");
    // The delay keeps the first request open while the fetching flag and the second call are
    // checked.
    list.delayMs = 100;
    service.setGetAnswer("/v1/models", list);
    // The raw strings stop right at the quotes around the address, so the base URL lands inside a
    // JSON string.
    f.setStored(R"({"custom":{"enabled":true,"customUrl":")" + service.baseUrl()
        + R"("},"zhipu":{"enabled":true}})");

    auto first = f.page.fetchModels("custom");
    QVERIFY(f.page.isFetching("custom"));
    QCoro::waitFor(f.page.fetchModels("custom")); // already fetching: nothing happens
    QCoro::waitFor(std::move(first));
    // One request for two calls shows that the second one sent nothing.
    QCOMPARE(service.server().requests().size(), 1);
    QVERIFY(!f.page.isFetching("custom"));
    QCOMPARE(f.page.fetchedModels("custom"), QStringList({ "m1", "m2", "m3" }));
    QCOMPARE(f.toasts, QStringList { "自定义 模型列表已更新（3 个）" });

    AiProviderUpdate unreachable;
    unreachable.customUrl = QString("http://127.0.0.1:1/v1/");
    f.providers.updateProviderConfig("custom", unreachable);
    QCoro::waitFor(f.page.fetchModels("custom"));
    // A failed fetch leaves an empty list, not the three models from before.
    QCOMPARE(f.page.fetchedModels("custom"), QStringList());
    QCOMPARE(f.toasts.last(), QString("自定义：获取模型列表失败，请检查 API Key 与地址"));
}

void ProviderSettingsTest::listArrivingAfterThePageClosed()
{
    PageFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    FakeResponse list = FakeResponse::json(R"({"data":[{"id":"m1"}]})");
    list.delayMs = 200;
    service.setGetAnswer("/v1/models", list);
    f.setStored(R"({"custom":{"enabled":true,"customUrl":")" + service.baseUrl() + R"("}})");
    f.page.prepare();
    auto fetching = f.page.fetchModels("custom");
    // Leaving while the answer is pending disowns that fetch, and preparing the page again does
    // not take it back: the late m1 is dropped without a list entry or a toast.
    f.page.leave();
    f.page.prepare(); // opened again before the answer
    QCoro::waitFor(std::move(fetching));
    QCOMPARE(service.server().requests().size(), 1);
    QVERIFY(!f.page.isFetching("custom"));
    QCOMPARE(f.page.fetchedModels("custom"), QStringList());
    QVERIFY(f.toasts.isEmpty());
}

QTEST_MAIN(ProviderSettingsTest)
#include "tst_providersettings.moc"
