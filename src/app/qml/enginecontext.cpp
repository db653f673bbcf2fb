#include "app/qml/enginecontext.h"

#include "app/appcontext.h"

#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

namespace {

/// Network pictures of QML's own Image elements share the on-disk picture cache.
class CachedNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit CachedNetworkFactory(ImageLoader &pictures)
        : m_pictures(pictures)
    {
    }
    QNetworkAccessManager *create(QObject *parent) override
    {
        return m_pictures.createNetworkAccess(parent);
    }

private:
    ImageLoader &m_pictures;
};

/// Lives as a child of its engine: the context and the network factory the engine uses.
class Attachment : public QObject
{
    Q_OBJECT
public:
    Attachment(QQmlEngine &engine, AppContext &context)
        : QObject(&engine)
        , context(context)
        , factory(context.pictures())
    {
    }

    AppContext &context;
    CachedNetworkFactory factory;
};

} // namespace

namespace EngineContext {

void attach(QQmlEngine &engine, AppContext &context)
{
    auto *attachment = new Attachment(engine, context);
    engine.setNetworkAccessManagerFactory(&attachment->factory);
}

AppContext &of(const QQmlEngine *engine)
{
    const auto *attachment
        = engine ? engine->findChild<Attachment *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!attachment)
        qFatal("A view was created by an engine without an application context");
    return attachment->context;
}

} // namespace EngineContext

#include "enginecontext.moc"
