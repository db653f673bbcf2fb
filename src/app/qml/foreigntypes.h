#pragma once

// QML names for the core's process-wide objects. The core library stays free of QML; these
// wrappers register its types with the app's QML module, each singleton handing out the
// one instance the bootstrap created.

#include "ai/aiproviders.h"
#include "ai/providersettings.h"
#include "app/appsettings.h"
#include "app/interaction.h"

#include <QJSEngine>
#include <QQmlEngine>

template<typename T>
T *exposeInstance(T *instance)
{
    if (instance)
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON
public:
    inline static AppSettings *instance = nullptr;
    static AppSettings *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct InteractionForeign {
    Q_GADGET
    QML_FOREIGN(Interaction)
    QML_NAMED_ELEMENT(Interaction)
    QML_SINGLETON
public:
    inline static Interaction *instance = nullptr;
    static Interaction *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct AiProvidersForeign {
    Q_GADGET
    QML_FOREIGN(AiProviders)
    QML_NAMED_ELEMENT(AiProviders)
    QML_SINGLETON
public:
    inline static AiProviders *instance = nullptr;
    static AiProviders *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ProviderSettingsForeign {
    Q_GADGET
    QML_FOREIGN(ProviderSettings)
    QML_NAMED_ELEMENT(ProviderSettings)
    QML_SINGLETON
public:
    inline static ProviderSettings *instance = nullptr;
    static ProviderSettings *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};
