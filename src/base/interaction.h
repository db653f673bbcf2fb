#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>

/// Requests from the core to the user interface: toasts, the busy overlay, and questions
/// whose answer a flow awaits (confirmation, text input, pickers, a final message).
///
/// The core never draws anything. It emits `requested(id, kind, params)`; the QML dialog
/// host shows the matching dialog and calls `respond(id, answer)`; the awaiting flow then
/// goes on. Tests install a responder that answers at once, so every flow runs without a
/// screen ("确认" is `true`, "取消" or closing is `false`).
///
/// Kinds and their answers:
/// | kind         | params                                   | answer                          |
/// |--------------|------------------------------------------|---------------------------------|
/// | "confirm"    | title, text                              | bool (anything else is no)      |
/// | "input"      | title, label, text, hint, button, echo   | text, or null when dismissed    |
/// | "message"    | title, text                              | ignored                         |
/// | "choose"     | title, items (maps with name, detail)    | the chosen row's index, or null |
/// | "pickFiles"  | title, filter ("images" or ""), max,     | list of absolute paths          |
/// |              | folder (where the chooser opens)         |                                 |
/// | "pickFolder" | title, folder                            | absolute path, or null          |
/// | "pickStudent"| (none)                                   | the chosen student's id, or null|
class Interaction : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool busyShown READ busyShown NOTIFY busyChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY progressChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(bool toastShown READ toastShown NOTIFY toastChanged)
public:
    using Responder = std::function<QVariant(const QString &kind, const QVariantMap &params)>;

    explicit Interaction(QObject *parent = nullptr);

    /// A short message near the bottom of the window, shown for two seconds. Messages
    /// queue: one never hides another unseen. A message equal to the one on screen or
    /// to the last one waiting is not repeated.
    Q_INVOKABLE void toast(const QString &text);
    /// The message on screen and whether one is shown (the toast view binds to these).
    QString toastText() const { return m_toastText; }
    bool toastShown() const { return m_toastShown; }
    /// Messages still waiting for their turn.
    int toastsWaiting() const { return int(m_toastQueue.size()); }
    /// How long each message stays (ms), and the pause between two (ms).
    static constexpr int ToastMs = 2000;
    static constexpr int ToastGapMs = 250;

    /// The busy overlay; calls nest (the overlay shows while any caller is busy).
    void setBusy(bool on);
    bool busy() const { return m_busyDepth > 0; }
    /// Whether the busy overlay covers the window: while busy and no question is open. A
    /// flow may be busy while it asks (a picker inside a busy step); the question's
    /// dialog must then stay usable, so the overlay steps aside until it is answered.
    bool busyShown() const { return busy() && m_pendingKinds.isEmpty(); }

    /// The progress dialog (title, message, bar and percentage; the user cannot dismiss
    /// it). `fraction` is 0..1. Shown until `hideProgress`.
    void showProgress(const QString &title, const QString &message, double fraction);
    void hideProgress();
    bool progressShown() const { return m_progressShown; }
    QString progressTitle() const { return m_progressTitle; }
    QString progressMessage() const { return m_progressMessage; }
    double progressValue() const { return m_progressValue; }

    /// Asks a question and waits for the answer (see the table above).
    QCoro::Task<QVariant> request(const QString &kind, const QVariantMap &params);

    /// "确认" answers true; "取消" or closing the dialog answers false.
    QCoro::Task<bool> confirm(const QString &title, const QString &text);
    /// Text of the field when the button was pressed; nothing when dismissed.
    QCoro::Task<std::optional<QString>> input(const QString &title, const QString &label,
        const QString &text, const QString &button, const QString &hint = {});
    QCoro::Task<> message(const QString &title, const QString &text);
    QCoro::Task<QStringList> pickFiles(const QString &title, bool imagesOnly, int max);
    QCoro::Task<std::optional<QString>> pickFolder(const QString &title);
    /// Opens the student picker; the chosen student's id, nothing when it was left.
    QCoro::Task<std::optional<qint64>> pickStudent();

    /// Puts text on the clipboard.
    void copyText(const QString &text);
    /// Puts the picture of a file on the clipboard as an image; false when it does not read.
    bool copyImage(const QString &path);
    /// Opens an address in the platform's browser; false when the platform refuses.
    Q_INVOKABLE bool openUrl(const QString &address);

    /// Called by the dialog host (or a test) with the answer of request `id`. Script
    /// values (arrays of paths, numbers) become the kind's plain form (see the table);
    /// a second answer to the same request is ignored.
    Q_INVOKABLE void respond(int id, const QVariant &answer);
    /// Where a chooser opens: the pictures folder for pictures when there is one, else
    /// the home folder (never the folder the application happened to start in).
    static QString startFolder(bool pictures);
    /// The plain C++ form of an answer of `kind` (a string list for "pickFiles", a bool
    /// for "confirm", text for "input" and "pickFolder", an id for "pickStudent").
    static QVariant plainAnswer(const QString &kind, const QVariant &answer);

    /// Answers every request at once (tests). An empty function restores the UI path.
    void setResponder(Responder responder) { m_responder = std::move(responder); }

Q_SIGNALS:
    void toastRequested(const QString &text);
    void requested(int id, const QString &kind, const QVariantMap &params);
    void answered(int id, const QVariant &answer);
    void busyChanged();
    void progressChanged();
    void toastChanged();

private:
    void showNextToast();

    Responder m_responder;
    QHash<int, QString> m_pendingKinds;
    QHash<int, QVariant> m_earlyAnswers;
    QStringList m_toastQueue;
    QString m_toastText;
    bool m_toastShown = false;
    QTimer m_toastTimer;
    int m_nextId = 1;
    int m_busyDepth = 0;
    bool m_progressShown = false;
    QString m_progressTitle;
    QString m_progressMessage;
    double m_progressValue = 0;
};

/// Shows the busy overlay for the lifetime of the guard.
class BusyGuard
{
public:
    explicit BusyGuard(Interaction &ui)
        : m_ui(ui)
    {
        m_ui.setBusy(true);
    }
    ~BusyGuard() { m_ui.setBusy(false); }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    Interaction &m_ui;
};
