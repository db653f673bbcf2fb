#pragma once

#include "base/async.h"

#include <QColor>
#include <QObject>

#include <QCoroTask>

class AppSettings;
class Interaction;

/// The chat style page's rules. Slider and size changes act at once on the process-wide
/// chat style (in memory); nothing is stored until "应用所有修改" or "恢复默认数值".
class ChatStyleEditor : public QObject
{
    Q_OBJECT
    /// 0: the student side ("普通消息"), 1: the teacher side ("老师消息").
    Q_PROPERTY(int side READ side WRITE setSide NOTIFY sideChanged)
    Q_PROPERTY(int previewSender READ previewSender NOTIFY sideChanged)
    Q_PROPERTY(QColor boxColour READ boxColour NOTIFY styleChanged)
    Q_PROPERTY(QColor textColour READ textColour NOTIFY styleChanged)

public:
    ChatStyleEditor(AppSettings *settings, Interaction *ui, QObject *parent = nullptr);

    int side() const { return m_side; }
    void setSide(int side);
    /// 115 for the student side, 1 for the teacher.
    int previewSender() const { return m_side == 1 ? 1 : 115; }
    QString boxKey() const;
    QString textKey() const;
    QColor boxColour() const;
    QColor textColour() const;

    /// Radius 0..10 (in memory).
    Q_INVOKABLE void setRadius(double radius);
    /// One channel (0 red, 1 green, 2 blue) of the chosen side's box or text colour;
    /// the value is rounded up.
    Q_INVOKABLE void setBoxChannel(int channel, double value);
    Q_INVOKABLE void setTextChannel(int channel, double value);
    /// "差分表情大小": an integer above 0 becomes the size; anything else is ignored.
    Q_INVOKABLE bool setEmojiSizeText(const QString &text);

    /// Stores the six chat style keys.
    Q_INVOKABLE void applyAll() { Async::start(storeAll(), QStringLiteral("保存聊天样式")); }
    QCoro::Task<bool> storeAll();
    /// Back to the defaults, stored; `reset` tells the page to move its sliders.
    Q_INVOKABLE void restoreDefaults()
    {
        Async::start(runRestoreDefaults(), QStringLiteral("恢复默认聊天样式"));
    }
    QCoro::Task<> runRestoreDefaults();

    static const QStringList &keys();

Q_SIGNALS:
    void sideChanged();
    void styleChanged();
    void reset();

private:
    void setChannel(const QString &key, int channel, double value);
    /// Stores every style key; the toast says `doneText`, or the failure.
    QCoro::Task<bool> storeKeys(QString doneText);

    AppSettings *m_settings;
    Interaction *m_ui;
    int m_side = 0;
};
