#include "ui/settingsactions.h"

#include "ai/aiproviders.h"
#include "base/interaction.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/serviceaddresses.h"
#include "storage/storefiles.h"
#include "ui/fonts.h"
#include "ui/keyboardshortcuts.h"
#include "ui/themeset.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

SettingsActions::SettingsActions(AppSettings *settings, Interaction *ui, const DataPaths *paths,
    SafeWriter *writer, const ServiceAddresses *services, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ui(ui)
    , m_paths(paths)
    , m_writer(writer)
    , m_services(services)
    , m_opener([ui](const QString &address) { return ui->openUrl(address); })
{
    connect(m_settings, &AppSettings::changed, this, &SettingsActions::providersChanged);
    connect(m_settings, &AppSettings::changed, this, &SettingsActions::accountAvatarChanged);
}

QCoro::Task<> SettingsActions::changeAutoSave(bool on)
{
    const auto key = Setting::AutoSaveMessage;
    if (!on) {
        co_await m_settings->setAndStore(key, false);
        co_return;
    }
    QPointer<SettingsActions> self(this);
    const QString title = QStringLiteral("警告！");
    const QString text
        = QStringLiteral("频繁的保存操作可能会造成消息丢失，若出现消息丢失，请立即关闭该设置！");
    const bool yes = co_await m_ui->confirm(title, text);
    if (!self)
        co_return;
    co_await m_settings->setAndStore(key, yes);
}

void SettingsActions::setDependTheme(bool on)
{
    m_settings->save(Setting::DenpendTheme, on);
}

void SettingsActions::setNewMessageNotice(bool on)
{
    m_settings->save(Setting::NewMessageNotice, on);
}

void SettingsActions::setChatBackgroundColour(const QColor &picked)
{
    const QColor c = AppSettings::readColour(ThemeSet::storedColour(picked), Qt::white);
    m_settings->save(Setting::ChatBackGroundColor, c);
}

double SettingsActions::fontSizeStart() const
{
    const double size = m_settings->appFontSize();
    return size < 5 ? 16 : size;
}

void SettingsActions::setAppFontSize(double size)
{
    m_settings->save(Setting::AppFontSize, size);
    m_ui->toast(QStringLiteral("设置成功，重启后生效"));
}

QCoro::Task<> SettingsActions::runFontFlow()
{
    QPointer<SettingsActions> self(this);
    const auto key = Setting::CustomFont;
    if (!m_settings->customFont().isEmpty()) {
        const QString title = QStringLiteral("已设置字体");
        const QString text = QStringLiteral("老师您已设置字体，是否清除当前设置");
        const bool clear = co_await m_ui->confirm(title, text);
        if (self && clear)
            co_await m_settings->setAndStore(key, QString());
        co_return;
    }
    const QString pickTitle = QStringLiteral("选择字体文件");
    const QStringList chosen = co_await m_ui->pickFiles(pickTitle, false, 1);
    const QString target = m_paths->customFontFile();
    if (!self || chosen.isEmpty())
        co_return;
    Result<> result;
    {
        BusyGuard busy(*m_ui);
        QFile source(chosen.first());
        if (!source.open(QIODevice::ReadOnly)) {
            result = Result<>::failure(source.errorString());
        } else {
            const QByteArray bytes = source.readAll();
            // A file that is no font is refused here, before anything is stored: the next
            // start would otherwise have to fall back from it.
            if (!Fonts::isUsableFont(bytes)) {
                m_ui->toast(QStringLiteral("所选文件不是可用的字体"));
                co_return;
            }
            result = co_await m_writer->write(target, bytes);
        }
    }
    if (!self)
        co_return;
    if (!result) {
        m_ui->toast(QStringLiteral("设置字体失败：") + result.error().text);
        co_return;
    }
    co_await m_settings->setAndStore(key, target);
    m_ui->toast(QStringLiteral("设置成功，重启后生效"));
}

void SettingsActions::open(const QString &address)
{
    if (address.isEmpty() || !m_opener(address))
        m_ui->toast(QStringLiteral("打开失败"));
}

void SettingsActions::openWebsite()
{
    open(m_services->websiteUrl);
}

void SettingsActions::openTutorial()
{
    open(m_services->tutorialUrl);
}

void SettingsActions::openMaintainer()
{
    open(m_services->maintainerUrl);
}

void SettingsActions::requestPermissions()
{
    m_ui->toast(QStringLiteral("申请完毕"));
}

int SettingsActions::enabledProviderCount() const
{
    // Read without the providers' list's side effect of storing the fallback provider.
    return qMax(1, int(AiProviders::enabledIdsIn(m_settings->aiProviderConfigs()).size()));
}

QString SettingsActions::accountAvatar() const
{
    if (!m_settings->loggedIn())
        return QString();
    return StoreFiles::pictureUrl(m_paths->accountAvatarFile());
}

QVariantMap SettingsActions::colourLabels(const QColor &colour)
{
    const QColor hsv = colour.toHsv();
    const QColor hsl = colour.toHsl();
    const auto hue = [](int h) { return h < 0 ? 0 : h; };
    const auto percent = [](double f) { return qRound(f * 100); };
    QVariantMap labels;
    labels.insert(QStringLiteral("rgb"),
        QStringLiteral("RGB  %1, %2, %3").arg(colour.red()).arg(colour.green()).arg(colour.blue()));
    labels.insert(QStringLiteral("hsv"),
        QStringLiteral("HSV  %1°, %2%, %3%")
            .arg(hue(hsv.hsvHue()))
            .arg(percent(hsv.hsvSaturationF()))
            .arg(percent(hsv.valueF())));
    labels.insert(QStringLiteral("hsl"),
        QStringLiteral("HSL  %1°, %2%, %3%")
            .arg(hue(hsl.hslHue()))
            .arg(percent(hsl.hslSaturationF()))
            .arg(percent(hsl.lightnessF())));
    labels.insert(QStringLiteral("hex"), colour.name(QColor::HexRgb).toUpper());
    return labels;
}

QVariantList SettingsActions::shortcuts()
{
    return KeyboardShortcuts::forViews();
}

QVariantList SettingsActions::keys()
{
    return KeyboardShortcuts::keys();
}
