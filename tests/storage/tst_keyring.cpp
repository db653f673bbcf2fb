// The secrets of the settings (API keys, the login token) and the desktop keyring.
//
// One executable, three runs (see CMakeLists): beside a real Secret Service on a private
// bus (WRENLET_TEST_KEYRING=service), with no session bus at all (=none), and with
// scripted keyrings that refuse or never answer (unset).
#include "storage/appsettings.h"
#include "storage/secretvault.h"
#include "storage/settingssecrets.h"
#include "storage/settingsstore.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroSignal>
#include <QCoroTask>

#include <vector>

namespace {

const QString Token = QStringLiteral("tok-1f2e3d");
const QString OpenAiKey = QStringLiteral("sk-openai-7a7a");
const QString DeepSeekKey = QStringLiteral("sk-deep-5b5b");
const QString LegacyKey = QStringLiteral("sk-legacy-9c9c");

QString configs(const QString &openAi, const QString &deepSeek)
{
    return QStringLiteral(R"({"openai":{"apiKey":"%1","model":"m1","enabled":true},)"
                          R"("deepseek":{"apiKey":"%2","model":"","enabled":true}})")
        .arg(openAi, deepSeek);
}

QString mode()
{
    return qEnvironmentVariable("WRENLET_TEST_KEYRING");
}

/// Holds a keyring's answers back until opened (a slow keyring, or one asking to unlock).
class Gate : public QObject
{
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

/// A keyring whose answers the test chooses.
class ScriptedVault : public SecretVault
{
public:
    std::optional<Error> readError;
    std::optional<Error> writeError;
    QMap<QString, QString> held;
    int writes = 0;
    int reads = 0;
    Gate *readGate = nullptr;

    QCoro::Task<Result<std::optional<QString>>> read(QString name) override
    {
        ++reads;
        if (readGate && !readGate->isOpen)
            co_await qCoro(readGate, &Gate::opened);
        if (readError)
            co_return *readError;
        if (!held.contains(name))
            co_return std::optional<QString>();
        co_return std::optional<QString>(held.value(name));
    }
    QCoro::Task<Result<>> write(QString name, QString secret) override
    {
        ++writes;
        if (writeError)
            co_return *writeError;
        held.insert(name, secret);
        co_return Result<>();
    }
    QCoro::Task<Result<>> remove(QString name) override
    {
        held.remove(name);
        co_return Result<>();
    }
};

/// One start of the application's settings over a settings file.
struct Device {
    Device(const QString &file, SecretVault *vault)
        : store(file)
        , settings(&store)
    {
        settings.secrets().setVault(vault);
    }
    void start()
    {
        QVERIFY(store.load().ok());
        QCoro::waitFor(settings.loadAtStart());
    }
    bool save(const QString &key, const QVariant &value)
    {
        return QCoro::waitFor(settings.setAndStore(key, value));
    }
    SettingsStore store;
    AppSettings settings;
};

/// Writes a settings file holding the secrets in plain, as older versions did.
void seedPlain(const QString &file, bool withLegacy = true)
{
    SettingsStore seed(file);
    QVERIFY(seed.load().ok());
    QCoro::waitFor(seed.setString("accountToken", Token));
    QCoro::waitFor(seed.setString("aiProviderConfigs", configs(OpenAiKey, DeepSeekKey)));
    if (withLegacy)
        QCoro::waitFor(seed.setString("aiProviderApiKey", LegacyKey));
    QCoro::waitFor(seed.setString("accountUsername", "sensei"));
    QVERIFY(seed.flushNow());
}

/// Every secret of this test found in a plain file below `folder`: "file: secret".
QStringList plainSecretsBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = TestHome::readFile(path);
        for (const QString &secret :
            { Token, OpenAiKey, DeepSeekKey, LegacyKey, QString("sk-typed") })
            if (bytes.contains(secret.toUtf8()))
                found << path + ": " + secret;
    }
    return found;
}

QString apiKeyIn(const QString &configsText, const QString &provider)
{
    return QJsonDocument::fromJson(configsText.toUtf8())
        .object()
        .value(provider)
        .toObject()
        .value("apiKey")
        .toString();
}

std::optional<QString> inKeyring(SecretVault &vault, const QString &name)
{
    const Result<std::optional<QString>> read = QCoro::waitFor(vault.read(name));
    if (!read)
        return QStringLiteral("<error: %1>").arg(read.error().text);
    return *read;
}

/// Each case runs in one of the three environments and skips in the others.
#define NEED_MODE(wanted)                                                                          \
    if (mode() != QLatin1String(wanted))                                                           \
    QSKIP("runs with WRENLET_TEST_KEYRING=" wanted)

QStringList listed(SettingsStore &store)
{
    return store.getStringList(SettingsSecrets::markerKey()).value_or(QStringList());
}

} // namespace

class KeyringTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    // A real Secret Service.
    void startMovesPlainSecretsIntoTheKeyring();
    void updatesAndRemovalsReachTheKeyring();
    void exportAndImportCarryKeysOnlyWhenAsked();
    void lockedKeyringNeverLosesKeptKeys();

    // No session bus.
    void withoutServiceKeysStayInTheFile();

    // Scripted keyrings.
    void keyringThatFailsKeepsKeysInTheFile_data();
    void keyringThatFailsKeepsKeysInTheFile();
    void plainValueOfAnOlderVersionWins();
    void startDoesNotWaitForTheKeyring_data();
    void startDoesNotWaitForTheKeyring();
    void saveOutlivesTheSettings();
    void keylessStartLeavesTheKeyringAlone_data();
    void keylessStartLeavesTheKeyringAlone();

private:
    KeychainVault m_vault { std::chrono::seconds(10) };
};

void KeyringTest::init()
{
    if (mode() != QLatin1String("service"))
        return;
    // Every case starts from an empty keyring entry set of ours.
    for (const QString name : { "accountToken", "apiKey/openai", "apiKey/deepseek" })
        QCoro::waitFor(m_vault.remove(name));
}

void KeyringTest::startMovesPlainSecretsIntoTheKeyring()
{
    NEED_MODE("service");
    TestHome home;
    seedPlain(home.settingsFile());

    Device first(home.settingsFile(), &m_vault);
    first.start();
    QVERIFY(!first.settings.keysInFile());
    // The running application has its secrets...
    QCOMPARE(first.settings.accountToken(), Token);
    QCOMPARE(apiKeyIn(first.settings.aiProviderConfigs(), "openai"), OpenAiKey);
    QCOMPARE(apiKeyIn(first.settings.aiProviderConfigs(), "deepseek"), DeepSeekKey);
    // ...the keyring holds them...
    QCOMPARE(inKeyring(m_vault, "accountToken"), std::optional<QString>(Token));
    QCOMPARE(inKeyring(m_vault, "apiKey/openai"), std::optional<QString>(OpenAiKey));
    QCOMPARE(inKeyring(m_vault, "apiKey/deepseek"), std::optional<QString>(DeepSeekKey));
    // ...and no plain file does; the file reads as "no key" to an older version.
    QCOMPARE(plainSecretsBelow(home.path()), QStringList());
    SettingsStore onDisk(home.settingsFile());
    QVERIFY(onDisk.load().ok());
    QCOMPARE(onDisk.getString("accountToken"), std::optional<QString>(QString()));
    QCOMPARE(apiKeyIn(*onDisk.getString("aiProviderConfigs"), "openai"), QString());
    QVERIFY(!onDisk.contains("aiProviderApiKey"));
    QCOMPARE(onDisk.getString("accountUsername"), std::optional<QString>("sensei"));
    QCOMPARE(listed(onDisk), QStringList({ "accountToken", "apiKey/deepseek", "apiKey/openai" }));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile(home.settingsFile()).permissions() & others, QFileDevice::Permissions());

    // The next start reads them back from the keyring and leaves the file as it is.
    const QByteArray before = TestHome::readFile(home.settingsFile());
    Device second(home.settingsFile(), &m_vault);
    second.start();
    QCOMPARE(second.settings.accountToken(), Token);
    QCOMPARE(apiKeyIn(second.settings.aiProviderConfigs(), "openai"), OpenAiKey);
    QCOMPARE(TestHome::readFile(home.settingsFile()), before);
}

void KeyringTest::updatesAndRemovalsReachTheKeyring()
{
    NEED_MODE("service");
    TestHome home;
    seedPlain(home.settingsFile(), false);
    Device d(home.settingsFile(), &m_vault);
    d.start();

    // A new login.
    QVERIFY(d.save("accountToken", "tok-second"));
    QCOMPARE(inKeyring(m_vault, "accountToken"), std::optional<QString>("tok-second"));

    // A key typed letter by letter: every edit is stored at once, the last one wins.
    const QString typed = QStringLiteral("sk-typed-0123456789");
    std::vector<QCoro::Task<bool>> saves;
    for (int n = 1; n <= typed.size(); ++n) {
        d.settings.setValue("aiProviderConfigs", configs(typed.left(n), DeepSeekKey));
        saves.push_back(d.settings.store("aiProviderConfigs"));
    }
    for (QCoro::Task<bool> &save : saves)
        QVERIFY(QCoro::waitFor(std::move(save)));
    QCOMPARE(inKeyring(m_vault, "apiKey/openai"), std::optional<QString>(typed));
    QCOMPARE(inKeyring(m_vault, "apiKey/deepseek"), std::optional<QString>(DeepSeekKey));
    QCOMPARE(plainSecretsBelow(home.path()), QStringList());

    // A key cleared by the user leaves the keyring and the listing.
    QVERIFY(d.save("aiProviderConfigs", configs("", DeepSeekKey)));
    QCOMPARE(inKeyring(m_vault, "apiKey/openai"), std::optional<QString>());
    QVERIFY(!listed(d.store).contains("apiKey/openai"));

    // Logging out removes the token everywhere.
    d.settings.setValue("accountToken", QVariant());
    QVERIFY(QCoro::waitFor(d.settings.store("accountToken")));
    QVERIFY(!d.store.contains("accountToken"));
    QCOMPARE(inKeyring(m_vault, "accountToken"), std::optional<QString>());
    QCOMPARE(listed(d.store), QStringList({ "apiKey/deepseek" }));

    Device again(home.settingsFile(), &m_vault);
    again.start();
    QCOMPARE(again.settings.accountToken(), QString());
    QCOMPARE(apiKeyIn(again.settings.aiProviderConfigs(), "openai"), QString());
    QCOMPARE(apiKeyIn(again.settings.aiProviderConfigs(), "deepseek"), DeepSeekKey);
}

void KeyringTest::exportAndImportCarryKeysOnlyWhenAsked()
{
    NEED_MODE("service");
    TestHome home;
    seedPlain(home.settingsFile());
    Device d(home.settingsFile(), &m_vault);
    d.start();
    QVERIFY(d.settings.secrets().hasSecrets());

    const QJsonObject with
        = QJsonDocument::fromJson(d.settings.secrets().exportSettingsJson(true)).object();
    QCOMPARE(with.value("accountToken").toString(), Token);
    QCOMPARE(apiKeyIn(with.value("aiProviderConfigs").toString(), "openai"), OpenAiKey);
    QVERIFY(!with.contains(SettingsSecrets::markerKey()));

    const QByteArray withoutText = d.settings.secrets().exportSettingsJson(false);
    for (const QString &secret : { Token, OpenAiKey, DeepSeekKey, LegacyKey })
        QVERIFY2(!withoutText.contains(secret.toUtf8()), qPrintable(secret));
    const QJsonObject without = QJsonDocument::fromJson(withoutText).object();
    QVERIFY(!without.contains("accountToken"));
    QVERIFY(!without.contains(SettingsSecrets::markerKey()));
    QCOMPARE(without.value("accountUsername").toString(), QString("sensei"));

    // Importing an export without keys keeps this device's keys.
    const auto ready = SecretKeeper::forImport(withoutText, d.settings.aiProviderConfigs());
    QVERIFY(ready);
    QCOMPARE(apiKeyIn(ready->value("aiProviderConfigs").toString(), "openai"), OpenAiKey);
    QVERIFY(d.store.applySettings(*ready, SettingsStore::ApplyMode::Import).ok());
    QCoro::waitFor(d.settings.secrets().moveStoredSecrets());
    QCOMPARE(inKeyring(m_vault, "apiKey/openai"), std::optional<QString>(OpenAiKey));

    // Importing one with keys puts them into the keyring, not into the file.
    QJsonObject other = with;
    other.insert("aiProviderConfigs", configs("sk-imported-1", DeepSeekKey));
    other.insert(SettingsSecrets::markerKey(), QJsonValue(QJsonArray { "apiKey/zhipu" }));
    const auto imported = SecretKeeper::forImport(
        QJsonDocument(other).toJson(QJsonDocument::Compact), d.settings.aiProviderConfigs());
    QVERIFY(imported);
    QVERIFY(!imported->contains(SettingsSecrets::markerKey()));
    QVERIFY(d.store.applySettings(*imported, SettingsStore::ApplyMode::Import).ok());
    QCoro::waitFor(d.settings.secrets().moveStoredSecrets());
    QVERIFY(d.store.flushNow());
    QCOMPARE(inKeyring(m_vault, "apiKey/openai"), std::optional<QString>("sk-imported-1"));
    QVERIFY(!TestHome::readFile(home.settingsFile()).contains("sk-imported-1"));
    QVERIFY(!listed(d.store).contains("apiKey/zhipu"));
}

void KeyringTest::lockedKeyringNeverLosesKeptKeys()
{
    NEED_MODE("service");
    TestHome home;
    seedPlain(home.settingsFile(), false);
    {
        Device d(home.settingsFile(), &m_vault);
        d.start();
        QVERIFY(!d.settings.keysInFile());
    }
    const QStringList before = [&] {
        SettingsStore s(home.settingsFile());
        s.load();
        return listed(s);
    }();
    QCOMPARE(before.size(), 3);

    QDBusInterface service("org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", QDBusConnection::sessionBus());
    const QDBusMessage locked = service.call("Lock",
        QVariant::fromValue(QList<QDBusObjectPath> {
            QDBusObjectPath("/org/freedesktop/secrets/collection/login") }));
    QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

    // A locked keyring answers "no such entry": the keys are missing for this run, but the
    // listing stays and nothing is written over them.
    LogCapture log;
    Device d(home.settingsFile(), &m_vault);
    d.start();
    QCOMPARE(d.settings.accountToken(), QString());
    QCOMPARE(listed(d.store), before);
    QVERIFY(d.save("aiProviderConfigs", configs("", "")));
    QCOMPARE(listed(d.store), before);

    // A new key cannot go into the locked keyring: it is kept in the file, and the settings
    // page says where the keys are.
    QVERIFY(d.save("accountToken", "tok-while-locked"));
    QVERIFY(d.settings.keysInFile());
    QCOMPARE(d.store.getString("accountToken"), std::optional<QString>("tok-while-locked"));
    QVERIFY(!listed(d.store).contains("accountToken"));
    QVERIFY(listed(d.store).contains("apiKey/openai"));
}

void KeyringTest::withoutServiceKeysStayInTheFile()
{
    NEED_MODE("none");
    TestHome home;
    seedPlain(home.settingsFile());
    const QByteArray seeded = TestHome::readFile(home.settingsFile());
    LogCapture log;
    Device d(home.settingsFile(), &m_vault);
    d.start();
    // Exactly as before: the file keeps its keys, the application uses them.
    QVERIFY(d.settings.keysInFile());
    QCOMPARE(d.settings.accountToken(), Token);
    QCOMPARE(apiKeyIn(d.settings.aiProviderConfigs(), "openai"), OpenAiKey);
    QVERIFY(!d.store.contains(SettingsSecrets::markerKey()));
    QVERIFY(d.store.flushNow());
    SettingsStore reread(home.settingsFile());
    QVERIFY(reread.load().ok());
    QCOMPARE(reread.getString("accountToken"), std::optional<QString>(Token));
    QCOMPARE(reread.getString("aiProviderApiKey"), std::optional<QString>(LegacyKey));
    QVERIFY(seeded.contains(OpenAiKey.toUtf8()));

    QVERIFY(d.save("accountToken", "tok-file"));
    QCOMPARE(d.store.getString("accountToken"), std::optional<QString>("tok-file"));
    QVERIFY(log.hasPrefix(QStringLiteral("密钥保存在本机配置文件中")));
}

void KeyringTest::keyringThatFailsKeepsKeysInTheFile_data()
{
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<int>("code");
    QTest::newRow("no answer at start") << true << int(SecretVault::TimedOut);
    QTest::newRow("no service at start") << true << int(SecretVault::NoService);
    QTest::newRow("reads, but refuses to store") << false << int(SecretVault::Refused);
}

void KeyringTest::keyringThatFailsKeepsKeysInTheFile()
{
    NEED_MODE("");
    QFETCH(bool, readFails);
    QFETCH(int, code);
    TestHome home;
    seedPlain(home.settingsFile());
    ScriptedVault vault;
    const Error error { QStringLiteral("scripted"), code };
    if (readFails)
        vault.readError = error;
    vault.writeError = error;

    LogCapture log;
    Device d(home.settingsFile(), &vault);
    d.start();
    QVERIFY(d.settings.keysInFile());
    QCOMPARE(d.settings.accountToken(), Token);
    QCOMPARE(d.store.getString("accountToken"), std::optional<QString>(Token));
    QCOMPARE(apiKeyIn(*d.store.getString("aiProviderConfigs"), "deepseek"), DeepSeekKey);
    QVERIFY(!d.store.contains(SettingsSecrets::markerKey()));
    QCOMPARE(vault.held, (QMap<QString, QString>()));
    QCOMPARE(vault.writes, readFails ? 0 : 1);

    // Later saves go to the file without asking the keyring again.
    QVERIFY(d.save("accountToken", "tok-later"));
    QCOMPARE(d.store.getString("accountToken"), std::optional<QString>("tok-later"));
    QCOMPARE(vault.writes, readFails ? 0 : 1);
}

void KeyringTest::plainValueOfAnOlderVersionWins()
{
    NEED_MODE("");
    TestHome home;
    ScriptedVault vault;
    {
        seedPlain(home.settingsFile(), false);
        Device d(home.settingsFile(), &vault);
        d.start();
        QCOMPARE(vault.held.value("accountToken"), Token);
    }
    // An older version logs in again and writes its token in plain beside the listing.
    {
        SettingsStore older(home.settingsFile());
        QVERIFY(older.load().ok());
        QCoro::waitFor(older.setString("accountToken", "tok-older-version"));
        QVERIFY(older.flushNow());
    }
    Device d(home.settingsFile(), &vault);
    d.start();
    QCOMPARE(d.settings.accountToken(), QString("tok-older-version"));
    QCOMPARE(vault.held.value("accountToken"), QString("tok-older-version"));
    QCOMPARE(d.store.getString("accountToken"), std::optional<QString>(QString()));
    // A listed key the keyring lost reads as empty and stays listed (it may come back).
    vault.held.remove("apiKey/openai");
    Device after(home.settingsFile(), &vault);
    after.start();
    QCOMPARE(apiKeyIn(after.settings.aiProviderConfigs(), "openai"), QString());
    QVERIFY(listed(after.store).contains("apiKey/openai"));
}

void KeyringTest::startDoesNotWaitForTheKeyring_data()
{
    QTest::addColumn<QString>("before"); // what happens before the keyring answers
    QTest::addColumn<QString>("token"); // the token afterwards, in memory and in the keyring
    QTest::newRow("nothing") << "" << Token;
    QTest::newRow("a login") << "login"
                             << "tok-new";
    QTest::newRow("a logout") << "logout"
                              << "";
}

void KeyringTest::startDoesNotWaitForTheKeyring()
{
    NEED_MODE("");
    QFETCH(QString, before);
    QFETCH(QString, token);
    TestHome home;
    ScriptedVault vault;
    {
        seedPlain(home.settingsFile(), false);
        Device d(home.settingsFile(), &vault);
        d.start();
    }
    Gate gate;
    vault.readGate = &gate;
    Device d(home.settingsFile(), &vault);
    QVERIFY(d.store.load().ok());
    // The values load while the keyring says nothing.
    QCoro::waitFor(d.settings.loadValues());
    QVERIFY(!d.settings.secretsLoaded());
    QCOMPARE(d.settings.accountToken(), QString());
    // A token kept in the keyring counts as a login before it is read.
    QVERIFY(d.settings.loggedIn());
    bool loading = false;
    bool ready = false;
    const auto loadTask = [&]() -> QCoro::Task<> {
        loading = true;
        QCoro::Task<> reading = d.settings.loadSecrets();
        co_await std::move(reading);
        loading = false;
    };
    const auto readyTask = [&]() -> QCoro::Task<> {
        QCoro::Task<> waiting = d.settings.secretsReady();
        co_await std::move(waiting);
        ready = true;
    };
    QCoro::Task<> loadRun = loadTask();
    QCoro::Task<> readyRun = readyTask();
    std::optional<QCoro::Task<bool>> saving;
    if (before == "login")
        saving.emplace(d.settings.setAndStore("accountToken", "tok-new"));
    else if (before == "logout")
        saving.emplace(d.settings.setAndStore("accountToken", QVariant()));
    QTest::qWait(50);
    QVERIFY(loading);
    QVERIFY(!ready);
    QCOMPARE(vault.held.value("accountToken"), Token); // a save waits for the read

    gate.open();
    QTRY_VERIFY(ready);
    QVERIFY(!loading);
    if (saving)
        QVERIFY(QCoro::waitFor(std::move(*saving)));
    QCOMPARE(d.settings.accountToken(), token);
    QCOMPARE(d.settings.loggedIn(), !token.isEmpty());
    QCOMPARE(vault.held.value("accountToken"), token);
    QCOMPARE(listed(d.store).contains("accountToken"), !token.isEmpty());
    QCOMPARE(apiKeyIn(d.settings.aiProviderConfigs(), "openai"), OpenAiKey);
    QCOMPARE(plainSecretsBelow(home.path()), QStringList());
}

void KeyringTest::saveOutlivesTheSettings()
{
    NEED_MODE("");
    TestHome home;
    ScriptedVault vault;
    auto d = std::make_unique<Device>(home.settingsFile(), &vault);
    d->start();
    QCoro::Task<bool> saving = d->settings.setAndStore("accountToken", "tok-last");
    // As a shutdown does: the pass ends, then the settings go before the saver wakes up.
    d->settings.secrets().waitForIdle(3000);
    d.reset();
    QVERIFY(QCoro::waitFor(std::move(saving)));
    QCOMPARE(vault.held.value("accountToken"), QString("tok-last"));
}

void KeyringTest::keylessStartLeavesTheKeyringAlone_data()
{
    QTest::addColumn<bool>("answers"); // whether a keyring answers
    QTest::addColumn<bool>("asked"); // whether the settings page asked before a key is saved
    QTest::newRow("a keyring, page asked") << true << true;
    QTest::newRow("a keyring, page not asked") << true << false;
    QTest::newRow("no keyring, page asked") << false << true;
    QTest::newRow("no keyring, page not asked") << false << false;
}

void KeyringTest::keylessStartLeavesTheKeyringAlone()
{
    NEED_MODE("");
    QFETCH(bool, answers);
    QFETCH(bool, asked);
    TestHome home;
    {
        SettingsStore seed(home.settingsFile());
        QVERIFY(seed.load().ok());
        QCoro::waitFor(seed.setString("accountUsername", "sensei"));
        QVERIFY(seed.flushNow());
    }
    ScriptedVault vault;
    if (!answers) {
        vault.readError = Error { QStringLiteral("scripted"), int(SecretVault::NoService) };
        vault.writeError = vault.readError;
    }
    Device d(home.settingsFile(), &vault);
    d.start();
    // Nothing to read and nothing to move: the keyring is not asked at start.
    QVERIFY(d.settings.secretsLoaded());
    QCOMPARE(vault.reads, 0);
    QCOMPARE(vault.writes, 0);
    QVERIFY(!d.settings.keysInFile());

    if (asked) {
        // The settings page asks once; its line follows the answer.
        d.settings.checkKeyring();
        QTRY_COMPARE(vault.reads, 1);
        QTRY_COMPARE(d.settings.keysInFile(), !answers);
        d.settings.checkKeyring();
        QTest::qWait(20);
        QCOMPARE(vault.reads, 1);
    }

    // A key saved later goes to the keyring when one answers, else stays in the file.
    QVERIFY(d.save("accountToken", "tok-typed"));
    QCOMPARE(vault.held.value("accountToken"), answers ? QString("tok-typed") : QString());
    QCOMPARE(d.store.getString("accountToken"),
        std::optional<QString>(answers ? QString() : QString("tok-typed")));
    QCOMPARE(listed(d.store).contains("accountToken"), answers);
    QCOMPARE(d.settings.keysInFile(), !answers);
    // A keyring known not to answer is not asked to store it.
    QCOMPARE(vault.writes, answers || !asked ? 1 : 0);
}

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
