#include "pagepreparer.h"

#include "base/log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubator>

namespace {

/// Keeps `page` at the size of `container` from now on, whatever changes that size.
void follow(QQuickItem *page, QQuickItem *container)
{
    if (!container)
        return;
    const QPointer<QQuickItem> to(container);
    page->bindableWidth().setBinding([to] { return to ? to->width() : 0.0; });
    page->bindableHeight().setBinding([to] { return to ? to->height() : 0.0; });
}

} // namespace

class PagePreparer::Incubator : public QQmlIncubator
{
public:
    Incubator(PagePreparer *owner, QQuickItem *container)
        : QQmlIncubator(QQmlIncubator::Asynchronous)
        , m_owner(owner)
        , m_container(container)
    {
    }

protected:
    void setInitialState(QObject *object) override
    {
        // Hidden inside the container and already of its size, as the page will be when
        // shown: nothing is laid out twice. It follows the container's size from then on
        // (a page given a fixed size would keep it when the window changes).
        if (auto *item = qobject_cast<QQuickItem *>(object); item && m_container) {
            item->setVisible(false);
            item->setParent(m_container);
            item->setParentItem(m_container);
            follow(item, m_container);
        }
    }

    void statusChanged(Status status) override
    {
        if (status == Error) {
            for (const QQmlError &error : errors())
                Log::line(QStringLiteral("页面预先创建失败: ") + error.toString());
        }
        if (status == Ready || status == Error)
            Q_EMIT m_owner->readyChanged();
    }

private:
    PagePreparer *m_owner;
    QPointer<QQuickItem> m_container;
};

PagePreparer::PagePreparer(QObject *parent)
    : QObject(parent)
{
}

PagePreparer::~PagePreparer()
{
    discard();
}

bool PagePreparer::ready() const
{
    return m_incubator && m_incubator->isReady();
}

void PagePreparer::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

void PagePreparer::prepare(const QUrl &source, QQuickItem *container)
{
    if (source == m_source && container == m_container && (m_component || m_incubator))
        return;
    discard();
    QQmlEngine *engine = qmlEngine(this);
    if (!engine || !container || source.isEmpty())
        return;
    setSource(source);
    m_container = container;
    m_component = new QQmlComponent(engine, source, QQmlComponent::Asynchronous, this);
    if (m_component->isLoading()) {
        connect(m_component, &QQmlComponent::statusChanged, this, [this] {
            if (m_component && !m_component->isLoading())
                incubate();
        });
    } else {
        incubate();
    }
}

void PagePreparer::incubate()
{
    if (!m_component || m_incubator)
        return;
    if (!m_component->isReady()) {
        // The page is made the ordinary way when shown, which reports the error where it
        // is seen.
        Log::line(QStringLiteral("页面预先加载失败: ") + m_component->errorString().trimmed());
        return;
    }
    m_incubator = std::make_unique<Incubator>(this, m_container);
    QQmlContext *context = qmlContext(this);
    m_component->create(*m_incubator, context);
}

QQuickItem *PagePreparer::take(const QUrl &source)
{
    if (!m_incubator || source != m_source) {
        discard();
        return nullptr;
    }
    // Showing comes first: what is left of the page is made now.
    if (m_incubator->isLoading())
        m_incubator->forceCompletion();
    auto *page
        = m_incubator->isReady() ? qobject_cast<QQuickItem *>(m_incubator->object()) : nullptr;
    if (page) {
        // The incubator lets go of the object here, so clearing it keeps the page.
        m_incubator.reset();
    }
    discard();
    return page;
}

void PagePreparer::discard()
{
    if (m_incubator) {
        QObject *made = m_incubator->isReady() ? m_incubator->object() : nullptr;
        m_incubator->clear();
        m_incubator.reset();
        delete made;
    }
    if (m_component) {
        m_component->deleteLater();
        m_component = nullptr;
    }
    m_container = nullptr;
    setSource(QUrl());
}

void PagePreparer::dispose(QQuickItem *page)
{
    if (page)
        page->deleteLater();
}
