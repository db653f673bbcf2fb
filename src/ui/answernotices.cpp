/*
 * Queues student answers that go unseen and turns them into desktop notices one at a time.
 * turnShown filters and appends, and a single running drain takes each answer, composes the text,
 * waits for avatarFile to supply a local picture and passes the result to the sink. chatOpened
 * cuts in at each stage: it strips the queue, clears the key that drain compares after its wait,
 * and withdraws what the sink already has. Both coroutines can outlive the object, so they test a
 * QPointer after a wait before they touch members again.
 */
#include "ui/answernotices.h"

#include "base/async.h"
#include "chat/chatmessage.h"
#include "storage/appsettings.h"
#include "students/estudent.h"
#include "students/studentcatalogue.h"
#include "ui/imageloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <memory>

/// One avatar load, ended once: by the picture or by the time limit.
class AvatarLoad : public QObject
{
    Q_OBJECT
public:
    void finish(const QImage &picture)
    {
        // The loader's callback and the timer both end up here. Whichever comes second is dropped,
        // so a late picture cannot change an outcome already in use.
        if (done)
            return;
        done = true;
        image = picture;
        Q_EMIT finished();
    }
    QImage image;
    bool done = false;
Q_SIGNALS:
    void finished();
};

AnswerNotices::AnswerNotices(const AppSettings &settings, const StudentCatalogue &catalogue,
    ImageLoader &pictures, QString avatarFolder, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_catalogue(catalogue)
    , m_pictures(pictures)
    , m_avatarFolder(std::move(avatarFolder))
{
}

void AnswerNotices::setSink(NoticeSink *sink)
{
    // Without this the former sink could still open chats, and setting the same sink twice would
    // report each choice twice.
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    m_sink = sink;
    if (sink)
        connect(sink, &NoticeSink::chosen, this, &AnswerNotices::openChatRequested);
}

QString AnswerNotices::firstLine(const QString &answer)
{
    // Trimming also removes the carriage return that a Windows line ending leaves after the split.
    for (const QStringView line : QStringView(answer).split(u'\n')) {
        const QStringView text = line.trimmed();
        if (text.isEmpty())
            continue;
        if (text.size() <= MaxBodyLength)
            return text.toString();
        // Leaves room for the ellipsis: a line of 130 UTF-16 units keeps 119 and ends up at
        // exactly 120.
        QStringView kept = text.left(MaxBodyLength - 1);
        // A character outside the basic plane is not cut in half.
        if (kept.back().isHighSurrogate())
            kept.chop(1);
        return kept.toString() + QStringLiteral("…");
    }
    return {};
}

void AnswerNotices::turnShown(const QString &chatId, qint64 senderId, const QString &content,
    int messageType, qint64 skinIndex, bool inOpenChat)
{
    Q_UNUSED(messageType)
    if (!m_sink || !m_settings.newMessageNotice() || chatId.isEmpty())
        return;
    if (senderId == StudentIds::Teacher || ChatMessage::isImageReference(content))
        return;
    const bool windowActive = m_windowActive && m_windowActive();
    if (inOpenChat && windowActive)
        return;
    // A drain already running picks this entry up in its loop. A second one alongside it could let
    // a notice with a quick avatar overtake an earlier answer.
    m_waiting.append({ chatId, senderId, content, skinIndex });
    if (!m_draining)
        Async::start(drain(), QStringLiteral("新消息通知"));
}

void AnswerNotices::chatOpened(const QString &chatId)
{
    if (chatId.isEmpty())
        return;
    // Answers of the chat still waiting for their notice need none now.
    m_waiting.removeIf([&](const Answer &answer) { return answer.chatId == chatId; });
    // This answer has already left the queue, so clearing its key is what makes drain drop it once
    // the avatar wait ends.
    if (chatId == m_preparing)
        m_preparing.clear();
    if (m_sink)
        m_sink->withdraw(chatId);
}

QCoro::Task<> AnswerNotices::drain()
{
    m_draining = true;
    const QPointer<AnswerNotices> self(this);
    // Cleared however the loop ends, unless this object went first.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_draining = false;
    });
    while (!m_waiting.isEmpty()) {
        // Taken by value, because turnShown and chatOpened may change the queue while this
        // coroutine is suspended.
        const Answer answer = m_waiting.takeFirst();
        m_preparing = answer.chatId;
        DesktopNotice notice;
        notice.key = answer.chatId;
        notice.summary = m_catalogue.displayName(answer.senderId, answer.skinIndex);
        notice.body = firstLine(answer.text);
        notice.actionLabel = QStringLiteral("打开聊天");
        QCoro::Task<QString> avatar = avatarFile(answer.senderId, answer.skinIndex);
        notice.imageFile = co_await std::move(avatar);
        if (!self)
            co_return;
        // Not when the chat was opened while its avatar loaded.
        if (m_sink && m_preparing == answer.chatId)
            m_sink->show(notice);
        m_preparing.clear();
    }
}

QCoro::Task<QString> AnswerNotices::avatarFile(qint64 senderId, qint64 skinIndex)
{
    const AvatarSource source = m_catalogue.avatarSource(senderId, skinIndex);
    if (source.kind == AvatarSource::Lost || m_avatarFolder.isEmpty())
        co_return QString();
    // Named after the address (a local file's carries its modification time), so a new
    // picture gets a new file.
    const QString path = m_avatarFolder + QLatin1Char('/')
        + QString::fromLatin1(
            QCryptographicHash::hash(source.url.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".png");
    // A picture written earlier is reused without loading or waiting.
    if (QFileInfo::exists(path))
        co_return path;

    const QPointer<AnswerNotices> self(this);
    // Owned by the coroutine frame, so the gate stays valid across the wait. It is also the
    // timer's context object, so returning early cancels a timer that has not fired.
    const auto load = std::make_unique<AvatarLoad>();
    AvatarLoad *gate = load.get();
    m_pictures.load(QUrl(source.url), gate, {},
        [gate](const QImage &image, bool ok) { gate->finish(ok ? image : QImage()); });
    QTimer::singleShot(AvatarWaitMs, gate, [gate] { gate->finish({}); });
    // The load may have finished already, inside the call above. Its signal would then be past,
    // and waiting for it would never end.
    if (!gate->done) {
        auto finished = qCoro(gate, &AvatarLoad::finished);
        co_await std::move(finished);
    }
    // A failed load and the time limit both leave a null image, and the notice then goes without a
    // picture.
    if (!self || gate->image.isNull())
        co_return QString();

    // The worker gets copies, so it touches neither this object nor the gate from its thread.
    const QImage picture = gate->image;
    const QString folder = m_avatarFolder;
    QFuture<bool> writing = Async::onWorker([picture, path, folder] {
        if (!QDir().mkpath(folder))
            return false;
        // Larger pictures shrink with their proportions kept, 400 by 200 becoming 128 by 64;
        // smaller ones are not enlarged.
        const QImage small = picture.width() > AvatarSize || picture.height() > AvatarSize
            ? picture.scaled(AvatarSize, AvatarSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : picture;
        // The file appears under its final name only on commit, so the existence check above does
        // not find a half-written picture.
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && small.save(&file, "PNG") && file.commit();
    });
    const bool written = co_await writing;
    co_return written ? path : QString();
}

#include "answernotices.moc"
