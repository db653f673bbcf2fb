#include "ui/chatstyleeditor.h"

#include "base/interaction.h"
#include "storage/appsettings.h"

#include <QPointer>

#include <cmath>

ChatStyleEditor::ChatStyleEditor(AppSettings *settings, Interaction *ui, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ui(ui)
{
    connect(m_settings, &AppSettings::changed, this, &ChatStyleEditor::styleChanged);
}

const QStringList &ChatStyleEditor::keys()
{
    static const QStringList list { QStringLiteral("boxRadius"), QStringLiteral("normalBoxColor"),
        QStringLiteral("senseiBoxColor"), QStringLiteral("fontColor"),
        QStringLiteral("senseiFontColor"), QStringLiteral("emojiSize") };
    return list;
}

void ChatStyleEditor::setSide(int side)
{
    side = side == 1 ? 1 : 0;
    if (m_side == side)
        return;
    m_side = side;
    Q_EMIT sideChanged();
    Q_EMIT styleChanged();
}

QString ChatStyleEditor::boxKey() const
{
    return m_side == 1 ? QStringLiteral("senseiBoxColor") : QStringLiteral("normalBoxColor");
}

QString ChatStyleEditor::textKey() const
{
    return m_side == 1 ? QStringLiteral("senseiFontColor") : QStringLiteral("fontColor");
}

QColor ChatStyleEditor::boxColour() const
{
    return m_settings->value(boxKey()).value<QColor>();
}

QColor ChatStyleEditor::textColour() const
{
    return m_settings->value(textKey()).value<QColor>();
}

void ChatStyleEditor::setRadius(double radius)
{
    m_settings->set(Setting::BoxRadius, qBound(0.0, radius, 10.0));
}

void ChatStyleEditor::setChannel(const QString &key, int channel, double value)
{
    QColor c = m_settings->value(key).value<QColor>();
    const int v = qBound(0, int(std::ceil(value)), 255);
    if (channel == 0)
        c.setRed(v);
    else if (channel == 1)
        c.setGreen(v);
    else
        c.setBlue(v);
    m_settings->setValue(key, QVariant::fromValue(c));
}

void ChatStyleEditor::setBoxChannel(int channel, double value)
{
    setChannel(boxKey(), channel, value);
}

void ChatStyleEditor::setTextChannel(int channel, double value)
{
    setChannel(textKey(), channel, value);
}

bool ChatStyleEditor::setEmojiSizeText(const QString &text)
{
    bool ok = false;
    const qint64 size = text.trimmed().toLongLong(&ok);
    if (!ok || size <= 0)
        return false;
    m_settings->set(Setting::EmojiSize, double(size));
    return true;
}

QCoro::Task<bool> ChatStyleEditor::storeKeys(QString doneText)
{
    QPointer<ChatStyleEditor> self(this);
    AppSettings *settings = m_settings;
    Interaction *ui = m_ui;
    bool ok = true;
    for (const QString &key : keys()) {
        const bool stored = co_await settings->store(key);
        ok = ok && stored;
    }
    if (self)
        ui->toast(ok ? doneText : QStringLiteral("设置失败，请检查软件权限"));
    co_return ok;
}

QCoro::Task<bool> ChatStyleEditor::storeAll()
{
    QCoro::Task<bool> storing = storeKeys(QStringLiteral("已应用所有修改"));
    co_return co_await std::move(storing);
}

QCoro::Task<> ChatStyleEditor::runRestoreDefaults()
{
    for (const QString &key : keys())
        m_settings->setValue(key, AppSettings::defaultValue(key));
    Q_EMIT reset();
    Q_EMIT styleChanged();
    QCoro::Task<bool> storing = storeKeys(QStringLiteral("已恢复默认数值"));
    co_await std::move(storing);
}
