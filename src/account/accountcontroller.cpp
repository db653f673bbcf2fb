#include "account/accountcontroller.h"

#include "account/accountclient.h"
#include "account/accountrules.h"
#include "account/cloudbackup.h"
#include "base/async.h"
#include "base/interaction.h"
#include "storage/appsettings.h"
#include "storage/storefiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#include <QCoroFuture>

namespace {

QString textOr(const QJsonObject &result, const QString &fallback)
{
    const QString error = result.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? fallback : error;
}

} // namespace

AccountController::AccountController(AccountClient &client, CloudBackup &backup,
    AppSettings &settings, Interaction &ui, DataPaths paths, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_backup(backup)
    , m_settings(settings)
    , m_ui(ui)
    , m_paths(std::move(paths))
{
    connect(&m_client, &AccountClient::loginChanged, this, &AccountController::accountChanged);
}

bool AccountController::loggedIn() const
{
    return m_client.loggedIn();
}

QString AccountController::username() const
{
    return m_settings.accountUsername();
}

QString AccountController::emailLine() const
{
    const QString email = m_settings.accountEmail();
    return email.isEmpty() ? QStringLiteral("未绑定邮箱 · 点击头像上传") : email;
}

QString AccountController::serverAddress() const
{
    return m_client.baseUrl();
}

QString AccountController::avatar() const
{
    return StoreFiles::pictureUrl(m_paths.accountAvatarFile());
}

QString AccountController::devicesHeader() const
{
    return QStringLiteral("当前账号：") + m_settings.accountUsername()
        + QStringLiteral("\n本机设备：") + m_settings.deviceName()
        + QStringLiteral("\n在这里可以查看账号登录过的设备，并让其它设备退出登录（令牌立即失效，"
                         "需要重新登录）。");
}

void AccountController::setBusy(bool on)
{
    if (m_busy == on)
        return;
    m_busy = on;
    Q_EMIT busyChanged();
}

void AccountController::submitRegister(const QString &username, const QString &email,
    const QString &password, const QString &confirmation)
{
    Async::start(registerFlow(username, email, password, confirmation), QStringLiteral("注册"));
}

void AccountController::submitLogin(const QString &username, const QString &password)
{
    Async::start(loginFlow(username, password), QStringLiteral("登录"));
}

void AccountController::logout()
{
    Async::start(logoutFlow(), QStringLiteral("退出登录"));
}

void AccountController::pickAvatar()
{
    Async::start(avatarFlow(), QStringLiteral("设置头像"));
}

void AccountController::deleteAvatar()
{
    Async::start(deleteAvatarFlow(), QStringLiteral("删除头像"));
}

void AccountController::loadDevices()
{
    Async::start(devicesFlow(), QStringLiteral("读取设备列表"));
}

void AccountController::revokeDevice(int row)
{
    Async::start(revokeFlow(row), QStringLiteral("退出设备"));
}

void AccountController::revokeOthers()
{
    Async::start(revokeOthersFlow(), QStringLiteral("退出其它设备"));
}

QCoro::Task<> AccountController::registerFlow(
    QString username, QString email, QString password, QString confirmation)
{
    username = username.trimmed();
    email = email.trimmed();
    if (const auto problem
        = AccountRules::registerProblem(username, email, password, confirmation)) {
        m_ui.toast(*problem);
        co_return;
    }
    setBusy(true);
    const QJsonObject result = co_await m_client.registerAccount(username, password, email);
    setBusy(false);
    if (!result.value(QStringLiteral("ok")).toBool()) {
        m_ui.toast(textOr(result, QStringLiteral("注册失败")));
        co_return;
    }
    const QJsonObject user = result.value(QStringLiteral("user")).toObject();
    const QString savedEmail = user.value(QStringLiteral("email")).toString(email);
    const QString savedName = user.value(QStringLiteral("username")).toString(username);
    co_await m_client.saveLogin(
        savedEmail, result.value(QStringLiteral("token")).toString(), savedName);
    Async::start(m_backup.reload(), QStringLiteral("读取备份信息"));
    m_ui.toast(QStringLiteral("注册成功，已自动登录"));
    Q_EMIT goBack();
}

QCoro::Task<> AccountController::loginFlow(QString username, QString password)
{
    username = username.trimmed();
    if (const auto problem = AccountRules::loginProblem(username, password)) {
        m_ui.toast(*problem);
        co_return;
    }
    setBusy(true);
    const QJsonObject result = co_await m_client.login(username, password);
    setBusy(false);
    if (!result.value(QStringLiteral("ok")).toBool()) {
        m_ui.toast(textOr(result, QStringLiteral("登录失败")));
        co_return;
    }
    const QJsonObject user = result.value(QStringLiteral("user")).toObject();
    const QString savedName = user.value(QStringLiteral("username")).toString(username);
    co_await m_client.saveLogin(user.value(QStringLiteral("email")).toString(),
        result.value(QStringLiteral("token")).toString(), savedName);
    Async::start(m_backup.reload(), QStringLiteral("读取备份信息"));
    m_ui.toast(QStringLiteral("登录成功，欢迎回来 ") + savedName);
    Q_EMIT goBack();
}

QCoro::Task<> AccountController::logoutFlow()
{
    if (m_busy)
        co_return;
    if (!co_await m_ui.confirm(
            QStringLiteral("退出登录"), QStringLiteral("确定要退出当前账号吗？")))
        co_return;
    setBusy(true);
    // The answer does not matter: the local login goes in any case.
    const QJsonObject ignored = co_await m_client.logout();
    Q_UNUSED(ignored)
    co_await m_client.clearLogin();
    setBusy(false);
    m_ui.toast(QStringLiteral("已退出登录"));
}

QCoro::Task<> AccountController::avatarFlow()
{
    const QStringList picked = co_await m_ui.pickFiles(QStringLiteral("选择头像"), true, 1);
    if (picked.isEmpty())
        co_return;
    const QString source = picked.first();
    const QString target = m_paths.accountAvatarFile();
    QFuture<Result<>> writing = Async::onWorker(
        [source, target] { return AccountRules::writeSquareAvatar(source, target); });
    const Result<> written = co_await writing;
    if (!written) {
        m_ui.toast(QStringLiteral("设置头像失败：") + written.error().text);
        co_return;
    }
    Q_EMIT avatarChanged();
    m_ui.toast(QStringLiteral("头像已更新"));
}

QCoro::Task<> AccountController::deleteAvatarFlow()
{
    const QString path = m_paths.accountAvatarFile();
    if (!QFileInfo::exists(path))
        co_return;
    if (!co_await m_ui.confirm(
            QStringLiteral("删除头像"), QStringLiteral("确定要删除当前头像吗？")))
        co_return;
    QFile::remove(path);
    Q_EMIT avatarChanged();
    m_ui.toast(QStringLiteral("头像已删除"));
}

QVariantList AccountController::deviceRows(const QJsonObject &result, const QDateTime &now)
{
    QVariantList rows;
    for (const QJsonValue &value : result.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString platform = entry.value(QStringLiteral("platform")).toString();
        QVariantMap row;
        row.insert(QStringLiteral("id"), entry.value(QStringLiteral("id")).toVariant());
        row.insert(QStringLiteral("name"),
            entry.value(QStringLiteral("name")).toString(QStringLiteral("未知设备")));
        row.insert(QStringLiteral("rawName"), entry.value(QStringLiteral("name")).toString());
        row.insert(QStringLiteral("current"), entry.value(QStringLiteral("current")).toBool());
        row.insert(QStringLiteral("icon"), AccountRules::deviceIcon(platform));
        row.insert(QStringLiteral("detail"),
            platform + QStringLiteral("\n最近活跃：")
                + AccountRules::lastSeenText(
                    entry.value(QStringLiteral("lastSeenAt")).toString(), now));
        rows.append(row);
    }
    return rows;
}

void AccountController::showDevices(const QJsonObject &result)
{
    m_devices = deviceRows(result, QDateTime::currentDateTime());
}

QCoro::Task<> AccountController::devicesFlow()
{
    if (!m_client.loggedIn()) {
        m_devicesError = QStringLiteral("请先注册 / 登录账号");
        m_devices.clear();
        Q_EMIT devicesChanged();
        co_return;
    }
    const int generation = ++m_devicesGeneration;
    m_devicesLoading = true;
    m_devicesError.clear();
    Q_EMIT devicesChanged();
    QJsonObject result = co_await m_client.listDevices();
    if (generation != m_devicesGeneration)
        co_return;
    const QJsonValue current = result.value(QStringLiteral("current"));
    if (result.value(QStringLiteral("ok")).toBool()
        && (current.isUndefined() || current.isNull())) {
        // This device is not bound to its token yet (a login of an older version).
        const QJsonObject bound = co_await m_client.bindDevice();
        const QJsonValue token = bound.value(QStringLiteral("token"));
        if (bound.value(QStringLiteral("ok")).toBool() && token.isString()) {
            co_await m_client.saveLogin(
                m_settings.accountEmail(), token.toString(), m_settings.accountUsername());
            result = co_await m_client.listDevices();
            if (generation != m_devicesGeneration)
                co_return;
        }
    }
    m_devicesLoading = false;
    if (result.value(QStringLiteral("ok")).toBool()) {
        showDevices(result);
    } else if (co_await m_client.handleRevoked(result)) {
        m_devicesError = QStringLiteral("该设备已被退出登录，请重新登录");
        m_devices.clear();
    } else {
        m_devicesError = textOr(result, QStringLiteral("获取设备列表失败"));
    }
    Q_EMIT devicesChanged();
}

QCoro::Task<> AccountController::revokeFlow(int row)
{
    if (row < 0 || row >= m_devices.size())
        co_return;
    const QVariantMap entry = m_devices.at(row).toMap();
    const bool current = entry.value(QStringLiteral("current")).toBool();
    QString name = entry.value(QStringLiteral("rawName")).toString();
    if (name.isEmpty())
        name = QStringLiteral("该设备");
    const bool yes = current
        ? co_await m_ui.confirm(QStringLiteral("退出当前设备"),
            QStringLiteral("将退出「") + name
                + QStringLiteral("」的登录状态（本机），需要重新登录。是否继续？"))
        : co_await m_ui.confirm(QStringLiteral("退出该设备"),
            QStringLiteral("将让「") + name
                + QStringLiteral("」退出登录，该设备上的账号会立即失效，需要重新登录。是否继续？"));
    if (!yes)
        co_return;
    QJsonObject result;
    {
        const BusyGuard busy(m_ui);
        result = co_await m_client.revokeDevice(entry.value(QStringLiteral("id")).toLongLong());
    }
    if (result.value(QStringLiteral("ok")).toBool()) {
        if (current) {
            co_await m_client.clearLogin();
            m_ui.toast(QStringLiteral("已退出登录"));
            Q_EMIT devicesGoBack();
            co_return;
        }
        m_ui.toast(QStringLiteral("已退出「") + name + QStringLiteral("」"));
        co_await devicesFlow();
        co_return;
    }
    co_await reportRevokeFailure(result, QStringLiteral("退出失败"));
}

QVariantList AccountController::shownDevices() const
{
    // While loading or after an error the screen shows no list, whatever is kept.
    return m_devicesLoading || !m_devicesError.isEmpty() ? QVariantList() : m_devices;
}

QCoro::Task<> AccountController::revokeOthersFlow()
{
    int others = 0;
    const QVariantList shown = shownDevices();
    for (const QVariant &row : shown)
        others += row.toMap().value(QStringLiteral("current")).toBool() ? 0 : 1;
    if (others == 0) {
        m_ui.toast(QStringLiteral("没有其它已登录设备"));
        co_return;
    }
    if (!co_await m_ui.confirm(QStringLiteral("退出其它设备"),
            QStringLiteral("将让其它 %1 台设备退出登录，它们上的账号会立即失效。是否继续？")
                .arg(others)))
        co_return;
    QJsonObject result;
    {
        const BusyGuard busy(m_ui);
        result = co_await m_client.revokeOtherDevices();
    }
    if (result.value(QStringLiteral("ok")).toBool()) {
        const QJsonValue removed = result.value(QStringLiteral("removed"));
        const int n = removed.isDouble() ? removed.toInt() : others;
        m_ui.toast(QStringLiteral("已退出 %1 台设备").arg(n));
        co_await devicesFlow();
        co_return;
    }
    co_await reportRevokeFailure(result, QStringLiteral("操作失败"));
}

QCoro::Task<> AccountController::reportRevokeFailure(QJsonObject result, QString fallback)
{
    if (co_await m_client.handleRevoked(result))
        m_ui.toast(QStringLiteral("登录已失效"));
    else
        m_ui.toast(textOr(result, fallback));
    Q_EMIT devicesChanged();
}
