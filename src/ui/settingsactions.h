#pragma once

#include "base/async.h"

#include <QColor>
#include <QObject>
#include <QVariantMap>

#include <QCoroTask>

class AppSettings;
class DataPaths;
class Interaction;
class SafeWriter;
struct ServiceAddresses;

/// The operations of the settings root page, the software settings page, the about page
/// and the colour picker that are not theme changes (those are `ThemeSet`'s).
class SettingsActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int enabledProviderCount READ enabledProviderCount NOTIFY providersChanged)
    Q_PROPERTY(QString accountAvatar READ accountAvatar NOTIFY accountAvatarChanged)

public:
    SettingsActions(AppSettings *settings, Interaction *ui, const DataPaths *paths,
        SafeWriter *writer, const ServiceAddresses *services, QObject *parent = nullptr);

    /// "自动保存聊天": switching on asks first; yes stores true, anything else false.
    Q_INVOKABLE void setAutoSave(bool on)
    {
        Async::start(changeAutoSave(on), QStringLiteral("设置自动保存"));
    }
    QCoro::Task<> changeAutoSave(bool on);

    /// "背景跟随主题".
    Q_INVOKABLE void setDependTheme(bool on);
    /// "新消息通知".
    Q_INVOKABLE void setNewMessageNotice(bool on);
    /// "聊天背景颜色": the picked colour, rounded per channel, stored.
    Q_INVOKABLE void setChatBackgroundColour(const QColor &picked);

    /// Where the font-size slider starts: `appFontSize`, or 16 below 5.
    Q_INVOKABLE double fontSizeStart() const;
    /// Stores `appFontSize` and tells the user it applies after a restart.
    Q_INVOKABLE void setAppFontSize(double size);

    /// "软件字体": chooses and copies a font when none is set, else offers to clear it.
    Q_INVOKABLE void chooseFont() { Async::start(runFontFlow(), QStringLiteral("选择字体")); }
    QCoro::Task<> runFontFlow();

    /// The external links; a refusal of the platform shows "打开失败".
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void openTutorial();
    Q_INVOKABLE void openMaintainer();
    /// "权限申请": there is nothing to ask for on the desktop.
    Q_INVOKABLE void requestPermissions();

    /// Providers switched on in `aiProviderConfigs`; at least 1, since the chat falls back
    /// to one provider when none is switched on.
    int enabledProviderCount() const;
    /// file URL of Users/AccountAvatar.png when it exists, else "".
    QString accountAvatar() const;

    /// The colour picker's value labels: "rgb", "hsv" and "hsl" texts.
    Q_INVOKABLE static QVariantMap colourLabels(const QColor &colour);

    /// Replaces how addresses are opened (tests).
    void setOpener(std::function<bool(const QString &)> opener) { m_opener = std::move(opener); }

Q_SIGNALS:
    void providersChanged();
    void accountAvatarChanged();

private:
    void open(const QString &address);

    AppSettings *m_settings;
    Interaction *m_ui;
    const DataPaths *m_paths;
    SafeWriter *m_writer;
    const ServiceAddresses *m_services;
    std::function<bool(const QString &)> m_opener;
};
