#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <qqmlregistration.h>

#include <memory>

class QQmlComponent;

/// Builds a page in the background before it is shown: the page's types load on the QML
/// loader thread and its objects are made a slice at a time between frames, so showing it
/// later costs only its first frame. The start screen uses its mandated pause for the main
/// page this way.
///
/// The page is made hidden, inside `container` (so its layouts and lists size themselves as
/// they will when shown), with `container` as its owner. `take` hands it over once it is
/// complete (finishing it at once when it is not); whoever shows it gives it back through
/// `dispose` when it is no longer shown. A page that was never taken is deleted by
/// `discard`, by the next `prepare` or with the preparer.
class PagePreparer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// The page being prepared (empty when none).
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    /// true once the prepared page is complete and waiting to be taken.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    explicit PagePreparer(QObject *parent = nullptr);
    ~PagePreparer() override;

    QUrl source() const { return m_source; }
    bool ready() const;

    /// Starts preparing the page of `source` inside `container`; a page of another source
    /// being prepared is dropped.
    Q_INVOKABLE void prepare(const QUrl &source, QQuickItem *container);
    /// The prepared page of `source`, complete and still hidden, now the caller's; null when
    /// none was prepared for `source` or it failed (then the caller makes the page itself).
    Q_INVOKABLE QQuickItem *take(const QUrl &source);
    /// Drops what is being prepared.
    Q_INVOKABLE void discard();
    /// Deletes a page handed out by `take` once it is no longer shown.
    Q_INVOKABLE void dispose(QQuickItem *page);

Q_SIGNALS:
    void sourceChanged();
    void readyChanged();

private:
    class Incubator;
    void incubate();
    void setSource(const QUrl &source);

    QUrl m_source;
    QPointer<QQuickItem> m_container;
    QQmlComponent *m_component = nullptr;
    std::unique_ptr<Incubator> m_incubator;
};
