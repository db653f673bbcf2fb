#pragma once

#include <QString>

class SettingsStore;

/// Addresses of the outside services, read once from the settings store; every value has
/// a default and may be pre-seeded or changed in the settings file (see README).
///
/// | key                   | default                                   |
/// |-----------------------|-------------------------------------------|
/// | serverBaseUrl         | https://api.wrenlet.app                   |
/// | kivoApiBaseUrl        | https://api.kivo.wiki                     |
/// | kivoStaticHost        | static.kivo.wiki                          |
/// | mirrorSiteFragment    | kkgithub.com                              |
/// | mirrorContentFragment | raw.kkgithub.com                          |
/// | tutorialUrl           | https://wrenlet.app/tutorial              |
/// | websiteUrl            | https://wrenlet.app                       |
/// | maintainerUrl         | https://wrenlet.app/maintainers           |
/// | deepseekBaseUrl       | https://api.deepseek.com/v1/              |
/// | openaiBaseUrl         | https://api.openai.com/v1/                |
/// | moonshotBaseUrl       | https://api.moonshot.cn/v1/               |
/// | zhipuBaseUrl          | https://open.bigmodel.cn/api/paas/v4/     |
struct ServiceAddresses {
    QString serverBaseUrl;
    QString kivoApiBaseUrl;
    QString kivoStaticHost;
    QString mirrorSiteFragment;
    QString mirrorContentFragment;
    QString tutorialUrl;
    QString websiteUrl;
    QString maintainerUrl;
    QString deepseekBaseUrl;
    QString openaiBaseUrl;
    QString moonshotBaseUrl;
    QString zhipuBaseUrl;

    /// The defaults of the table above.
    static ServiceAddresses defaults();
    /// The defaults overridden by whatever the store holds (String entries).
    static ServiceAddresses fromStore(const SettingsStore &store);

    /// Host of the application server (used in fixed picture addresses: "//" + host + path).
    QString serverHost() const;
    /// serverBaseUrl without a trailing "/".
    QString serverBase() const;
    /// True when `address` contains one of the two mirror fragments.
    bool isMirrorAddress(const QString &address) const;
};
