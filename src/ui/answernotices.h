#pragma once

#include "ui/noticesink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>

class AppSettings;
class ImageLoader;
class StudentCatalogue;

/// "新消息通知": a student's answer that the window does not show (it lands in a chat that
/// is not open, or while the window is not active) becomes a desktop notification with the
/// student's name, avatar and the first line of the answer; choosing it asks for that chat.
///
/// Only the students' text turns count: the teacher's own turns and pictures do not. The
/// switch `newMessageNotice` turns it off; without a sink (tests, a run before the window
/// exists) nothing is shown. Avatars are written as small PNG files into `avatarFolder`
/// (a picture from the network is waited for at most `AvatarWaitMs`, then the notice goes
/// without it). Notices reach the sink in the order of their answers.
class AnswerNotices : public QObject
{
    Q_OBJECT
public:
    AnswerNotices(const AppSettings &settings, const StudentCatalogue &catalogue,
        ImageLoader &pictures, QString avatarFolder, QObject *parent = nullptr);

    /// Where notices go; null shows nothing. The sink must outlive this object or be reset.
    void setSink(NoticeSink *sink);
    /// Whether the window has the focus now; unset counts as not active.
    void setWindowActive(std::function<bool()> active) { m_windowActive = std::move(active); }

    /// A turn was shown in chat `chatId` (`inOpenChat`: in the open conversation).
    void turnShown(const QString &chatId, qint64 senderId, const QString &content, int messageType,
        qint64 skinIndex, bool inOpenChat);
    /// The chat is on screen now: its notice goes.
    void chatOpened(const QString &chatId);

    /// The notice's body: the first line with text of `answer`, trimmed, at most
    /// `MaxBodyLength` characters (longer ones end in "…").
    static QString firstLine(const QString &answer);
    static constexpr int MaxBodyLength = 120;
    static constexpr int AvatarWaitMs = 3000;
    /// The edge of the avatar pictures written, in pixels.
    static constexpr int AvatarSize = 128;

Q_SIGNALS:
    /// The person chose the notice of chat `chatId`: the window comes up with that chat.
    void openChatRequested(const QString &chatId, const QString &activationToken);

private:
    struct Answer {
        QString chatId;
        qint64 senderId = 0;
        QString text;
        qint64 skinIndex = 0;
    };
    /// Prepares the waiting answers' notices one after another, so they reach the sink in
    /// the order the answers came (a later one then replaces an earlier one of its chat).
    QCoro::Task<> drain();
    /// The avatar of a student as a local PNG file, "" when there is none to show.
    QCoro::Task<QString> avatarFile(qint64 senderId, qint64 skinIndex);

    const AppSettings &m_settings;
    const StudentCatalogue &m_catalogue;
    ImageLoader &m_pictures;
    QString m_avatarFolder;
    QPointer<NoticeSink> m_sink;
    std::function<bool()> m_windowActive;
    QList<Answer> m_waiting;
    QString m_preparing; ///< the chat whose notice is being prepared ("" once it opened)
    bool m_draining = false;
};
