/*
 * Runs the two-way traffic between waiting flows and the user interface, along with a toast queue,
 * a nested busy count and progress state. The question helpers build a parameter map and await
 * `request`, which hands out an id, emits `requested` and sleeps until `respond` emits `answered`
 * with that id. `respond` first brings the answer into its plain form with `plainAnswer`, while an
 * installed responder bypasses ids, signals and that conversion. Toasts run on one timer that
 * serves both the display time and the pause between messages.
 */
#include "base/interaction.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QStandardPaths>
#include <QUrl>

#include <QCoroSignal>

Interaction::Interaction(QObject *parent)
    : QObject(parent)
{
    // Single shot, because each timeout decides afresh whether another wait is needed and how long
    // it lasts.
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setTimerType(Qt::PreciseTimer);
    // `m_toastShown` tells which wait has ended. With A on screen and B queued, A goes at 2000 ms
    // and B appears at about 2250 ms; with nothing queued the timer stays stopped.
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        if (m_toastShown) {
            // The message goes; the next one follows after a short pause, so two
            // messages never look like one that changed its words.
            m_toastShown = false;
            Q_EMIT toastChanged();
            if (!m_toastQueue.isEmpty())
                m_toastTimer.start(ToastGapMs);
        } else {
            showNextToast();
        }
    });
}

void Interaction::toast(const QString &text)
{
    Q_EMIT toastRequested(text);
    if (text.isEmpty())
        return;
    // The newest message is the last one waiting, or the one on screen when none waits.
    const QString &latest = m_toastQueue.isEmpty() ? m_toastText : m_toastQueue.constLast();
    // `m_toastText` keeps its words after the toast has gone, so it counts only while shown;
    // otherwise a later, separate toast with the same words would be swallowed.
    const bool repeat = (m_toastShown || !m_toastQueue.isEmpty()) && latest == text;
    if (repeat) {
        // The same words again: keep them up for their full time instead of twice.
        if (m_toastQueue.isEmpty())
            m_toastTimer.start(ToastMs);
        return;
    }
    m_toastQueue.append(text);
    // An active timer with no toast shown means the pause is running, and its timeout will take
    // the message from the queue. Starting here as well would cut the pause short.
    if (!m_toastShown && !m_toastTimer.isActive())
        showNextToast();
}

void Interaction::showNextToast()
{
    if (m_toastQueue.isEmpty())
        return;
    m_toastText = m_toastQueue.takeFirst();
    m_toastShown = true;
    Q_EMIT toastChanged();
    m_toastTimer.start(ToastMs);
}

void Interaction::setBusy(bool on)
{
    const bool before = busy();
    // The depth stops at zero, so a surplus `setBusy(false)` cannot cancel a later
    // `setBusy(true)`. Going from 1 to 2 or back emits nothing, since `busy()` stays the same.
    m_busyDepth = on ? m_busyDepth + 1 : qMax(0, m_busyDepth - 1);
    if (before != busy())
        Q_EMIT busyChanged();
}

void Interaction::showProgress(const QString &title, const QString &message, double fraction)
{
    m_progressShown = true;
    m_progressTitle = title;
    m_progressMessage = message;
    // Out-of-range fractions are clamped: 1.3 becomes 1.0 and -0.2 becomes 0.0.
    m_progressValue = qBound(0.0, fraction, 1.0);
    Q_EMIT progressChanged();
}

void Interaction::hideProgress()
{
    if (!m_progressShown)
        return;
    m_progressShown = false;
    Q_EMIT progressChanged();
}

QCoro::Task<QVariant> Interaction::request(const QString &kind, const QVariantMap &params)
{
    if (m_responder)
        co_return m_responder(kind, params);
    const int id = m_nextId++;
    // Registered before `requested` is emitted, because `respond` drops ids it does not find here
    // and a host may answer inside that emit.
    m_pendingKinds.insert(id, kind);
    // An open question hides the overlay, so `busyShown` changes although `busy` does not; when
    // not busy, neither does.
    if (busy())
        Q_EMIT busyChanged();
    Q_EMIT requested(id, kind, params);
    // A host may answer before this flow waits (a script that answers at once).
    if (m_earlyAnswers.contains(id))
        co_return m_earlyAnswers.take(id);
    for (;;) {
        // `answered` is shared by all open requests, so a flow woken by another id goes back to
        // waiting.
        const auto result = co_await qCoro(this, &Interaction::answered);
        if (std::get<0>(result) == id) {
            m_earlyAnswers.remove(id);
            co_return std::get<1>(result);
        }
    }
}

QVariant Interaction::plainAnswer(const QString &kind, const QVariant &answer)
{
    // Views answer with script values: a list of paths arrives as a script array, not as
    // a string list. Each kind's answer is turned into its plain C++ form here, once, so
    // no flow has to know where the answer came from.
    if (!answer.isValid() || answer.isNull())
        return {};
    if (kind == QLatin1String("pickFiles")) {
        QStringList paths;
        for (const QVariant &item : answer.toList()) {
            if (!item.toString().isEmpty())
                paths.append(item.toString());
        }
        if (paths.isEmpty() && answer.canConvert<QStringList>())
            paths = answer.toStringList();
        return paths;
    }
    // Only a real bool can agree: the text "true" or the number 1 gives false.
    if (kind == QLatin1String("confirm"))
        return answer.typeId() == QMetaType::Bool ? answer : QVariant(false);
    if (kind == QLatin1String("input") || kind == QLatin1String("pickFolder"))
        return answer.toString();
    if (kind == QLatin1String("pickStudent")) {
        bool ok = false;
        // A numeric string such as "12" becomes the id 12, while text that is no number becomes an
        // invalid value, read as no choice.
        const qint64 id = answer.toLongLong(&ok);
        return ok ? QVariant(id) : QVariant();
    }
    return answer;
}

void Interaction::respond(int id, const QVariant &answer)
{
    const auto kind = m_pendingKinds.constFind(id);
    if (kind == m_pendingKinds.constEnd())
        return; // answered already, or never asked
    // Converted before the erase, as `*kind` refers to the entry about to be removed.
    const QVariant plain = plainAnswer(*kind, answer);
    m_pendingKinds.erase(kind);
    if (busy())
        Q_EMIT busyChanged();
    // Stored before the signal, so a flow that has not begun to wait still finds its answer; a
    // flow already waiting removes the entry when it wakes.
    m_earlyAnswers.insert(id, plain);
    Q_EMIT answered(id, plain);
}

namespace {
QVariantMap titled(const QString &title, const QString &text)
{
    return { { QStringLiteral("title"), title }, { QStringLiteral("text"), text } };
}

} // namespace

QString Interaction::startFolder(bool pictures)
{
    if (pictures) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // The platform can name a pictures folder that does not exist, hence the check on disk.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

namespace {

std::optional<QString> textAnswer(const QVariant &answer)
{
    // Keeps a dismissed dialog (nothing) apart from a field confirmed while empty (an empty
    // string).
    if (!answer.isValid() || answer.isNull())
        return std::nullopt;
    return answer.toString();
}
} // namespace

QCoro::Task<bool> Interaction::confirm(const QString &title, const QString &text)
{
    const QVariant answer = co_await request(QStringLiteral("confirm"), titled(title, text));
    // The type is checked again because a responder's answer has not passed through `plainAnswer`.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

QCoro::Task<std::optional<QString>> Interaction::input(const QString &title, const QString &label,
    const QString &text, const QString &button, const QString &hint)
{
    QVariantMap params = titled(title, text);
    params.insert(QStringLiteral("label"), label);
    params.insert(QStringLiteral("hint"), hint);
    params.insert(QStringLiteral("button"), button);
    const QVariant answer = co_await request(QStringLiteral("input"), params);
    co_return textAnswer(answer);
}

QCoro::Task<> Interaction::message(const QString &title, const QString &text)
{
    co_await request(QStringLiteral("message"), titled(title, text));
}

QCoro::Task<QStringList> Interaction::pickFiles(const QString &title, bool imagesOnly, int max)
{
    QVariantMap params = titled(title, {});
    params.insert(QStringLiteral("filter"), imagesOnly ? QStringLiteral("images") : QString());
    params.insert(QStringLiteral("max"), max);
    params.insert(QStringLiteral("folder"), startFolder(imagesOnly));
    const QVariant answer = co_await request(QStringLiteral("pickFiles"), params);
    // A null answer becomes an empty list, so a dismissed chooser and an empty choice look alike
    // to the caller.
    QStringList paths = answer.toStringList();
    // The limit holds even if the host ignores `max`: with 3, five paths are cut to the first
    // three. Zero or less means no limit.
    if (max > 0 && paths.size() > max)
        paths = paths.mid(0, max);
    co_return paths;
}

QCoro::Task<std::optional<QString>> Interaction::pickFolder(const QString &title)
{
    QVariantMap params = titled(title, {});
    params.insert(QStringLiteral("folder"), startFolder(false));
    const QVariant answer = co_await request(QStringLiteral("pickFolder"), params);
    const auto path = textAnswer(answer);
    // Unlike in `input`, empty text counts as dismissed here, since it names no folder.
    if (!path || path->isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<qint64>> Interaction::pickStudent()
{
    const QString kind = QStringLiteral("pickStudent");
    const QVariantMap none;
    QCoro::Task<QVariant> asking = request(kind, none);
    const QVariant answer = co_await std::move(asking);
    bool ok = false;
    const qint64 id = answer.toLongLong(&ok);
    if (!answer.isValid() || answer.isNull() || !ok)
        co_return std::nullopt;
    co_return id;
}

void Interaction::copyText(const QString &text)
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool Interaction::copyImage(const QString &path)
{
    // Decodes the file before the clipboard is touched, so an unreadable picture leaves its
    // contents as they were.
    const QImage image(path);
    if (image.isNull())
        return false;
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(image);
    return true;
}

bool Interaction::openUrl(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address));
}
