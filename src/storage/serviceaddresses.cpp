#include "storage/serviceaddresses.h"

#include "storage/settingsstore.h"

#include <QUrl>

ServiceAddresses ServiceAddresses::defaults()
{
    ServiceAddresses a;
    a.serverBaseUrl = QStringLiteral("https://api.wrenlet.app");
    a.kivoApiBaseUrl = QStringLiteral("https://api.kivo.wiki");
    a.kivoStaticHost = QStringLiteral("static.kivo.wiki");
    a.mirrorSiteFragment = QStringLiteral("kkgithub.com");
    a.mirrorContentFragment = QStringLiteral("raw.kkgithub.com");
    a.tutorialUrl = QStringLiteral("https://wrenlet.app/tutorial");
    a.websiteUrl = QStringLiteral("https://wrenlet.app");
    a.maintainerUrl = QStringLiteral("https://wrenlet.app/maintainers");
    a.deepseekBaseUrl = QStringLiteral("https://api.deepseek.com/v1/");
    a.openaiBaseUrl = QStringLiteral("https://api.openai.com/v1/");
    a.moonshotBaseUrl = QStringLiteral("https://api.moonshot.cn/v1/");
    a.zhipuBaseUrl = QStringLiteral("https://open.bigmodel.cn/api/paas/v4/");
    return a;
}

ServiceAddresses ServiceAddresses::fromStore(const SettingsStore &store)
{
    ServiceAddresses a = defaults();
    const auto read = [&store](const char *key, QString &field) {
        if (auto v = store.getString(QLatin1String(key)); v && !v->trimmed().isEmpty())
            field = v->trimmed();
    };
    read("serverBaseUrl", a.serverBaseUrl);
    read("kivoApiBaseUrl", a.kivoApiBaseUrl);
    read("kivoStaticHost", a.kivoStaticHost);
    read("mirrorSiteFragment", a.mirrorSiteFragment);
    read("mirrorContentFragment", a.mirrorContentFragment);
    read("tutorialUrl", a.tutorialUrl);
    read("websiteUrl", a.websiteUrl);
    read("maintainerUrl", a.maintainerUrl);
    read("deepseekBaseUrl", a.deepseekBaseUrl);
    read("openaiBaseUrl", a.openaiBaseUrl);
    read("moonshotBaseUrl", a.moonshotBaseUrl);
    read("zhipuBaseUrl", a.zhipuBaseUrl);
    return a;
}

QString ServiceAddresses::serverHost() const
{
    const QUrl url(serverBaseUrl);
    QString host = url.host();
    if (url.port() > 0)
        host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

QString ServiceAddresses::serverBase() const
{
    QString base = serverBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

bool ServiceAddresses::isMirrorAddress(const QString &address) const
{
    return (!mirrorSiteFragment.isEmpty() && address.contains(mirrorSiteFragment))
        || (!mirrorContentFragment.isEmpty() && address.contains(mirrorContentFragment));
}
