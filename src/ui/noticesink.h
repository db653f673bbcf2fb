#pragma once

#include <QObject>
#include <QString>

/// One desktop notification: what it is about, its two lines and its picture.
struct DesktopNotice {
    QString key; ///< what the notice is about; choosing it reports this key
    QString summary;
    QString body; ///< plain text
    QString imageFile; ///< a local picture file, "" for the application's icon
    QString actionLabel; ///< what choosing the notice does, for services that show it
};

/// Where desktop notifications go. The application shows them through the desktop's
/// notification service (`DBusNotices`); without a sink nothing is shown.
class NoticeSink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Shows `notice`, in place of the one shown earlier under the same key. Never fails
    /// where the user would see it: a desktop without a notification service shows nothing.
    virtual void show(const DesktopNotice &notice) = 0;
    /// Takes back the notice shown under `key`, if one still shows.
    virtual void withdraw(const QString &key) = 0;

Q_SIGNALS:
    /// The person chose the notice shown under `key`. `activationToken` is the desktop's
    /// permission for the window to take the focus ("" when the service sent none).
    void chosen(const QString &key, const QString &activationToken);
};
