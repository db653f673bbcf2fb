#include "base/interaction.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <QCoroSignal>

Interaction::Interaction(QObject *parent)
    : QObject(parent)
{
}

void Interaction::toast(const QString &text)
{
    Q_EMIT toastRequested(text);
}

void Interaction::setBusy(bool on)
{
    const bool before = busy();
    m_busyDepth = on ? m_busyDepth + 1 : qMax(0, m_busyDepth - 1);
    if (before != busy())
        Q_EMIT busyChanged();
}

void Interaction::showProgress(const QString &title, const QString &message, double fraction)
{
    m_progressShown = true;
    m_progressTitle = title;
    m_progressMessage = message;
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
    Q_EMIT requested(id, kind, params);
    for (;;) {
        const auto result = co_await qCoro(this, &Interaction::answered);
        if (std::get<0>(result) == id)
            co_return std::get<1>(result);
    }
}

void Interaction::respond(int id, const QVariant &answer)
{
    Q_EMIT answered(id, answer);
}

namespace {
QVariantMap titled(const QString &title, const QString &text)
{
    return { { QStringLiteral("title"), title }, { QStringLiteral("text"), text } };
}

std::optional<QString> textAnswer(const QVariant &answer)
{
    if (!answer.isValid() || answer.isNull())
        return std::nullopt;
    return answer.toString();
}
} // namespace

QCoro::Task<bool> Interaction::confirm(const QString &title, const QString &text)
{
    const QVariant answer = co_await request(QStringLiteral("confirm"), titled(title, text));
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

QCoro::Task<std::optional<QString>> Interaction::input(const QString &title, const QString &label,
                                                       const QString &text, const QString &button,
                                                       const QString &hint)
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
    const QVariant answer = co_await request(QStringLiteral("pickFiles"), params);
    QStringList paths = answer.toStringList();
    if (max > 0 && paths.size() > max)
        paths = paths.mid(0, max);
    co_return paths;
}

QCoro::Task<std::optional<QString>> Interaction::pickFolder(const QString &title)
{
    const QVariant answer = co_await request(QStringLiteral("pickFolder"), titled(title, {}));
    const auto path = textAnswer(answer);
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

bool Interaction::openUrl(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address));
}
