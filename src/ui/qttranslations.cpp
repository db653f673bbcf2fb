#include "ui/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace QtTranslations {

QStringList catalogues()
{
    // Named one by one rather than through the "qt_" catalogue, which would also load the
    // multimedia texts this application never shows.
    return { QStringLiteral("qtbase"), QStringLiteral("qtdeclarative") };
}

int install(const QLocale &locale, const QString &folder)
{
    QCoreApplication *app = QCoreApplication::instance();
    // The "C" locale (a bare session, a service) has no catalogue; looking costs a
    // tenth of a millisecond of file probes at every start.
    if (!app || locale.language() == QLocale::C)
        return 0;
    const QString from
        = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    int installed = 0;
    for (const QString &catalogue : catalogues()) {
        auto translator = std::make_unique<QTranslator>(app);
        // Tries each of the locale's languages in turn ("zh-Hans-CN", "zh-CN", "zh", ...).
        if (!translator->load(locale, catalogue, QStringLiteral("_"), from))
            continue;
        if (QCoreApplication::installTranslator(translator.get())) {
            translator.release();
            ++installed;
        }
    }
    return installed;
}

} // namespace QtTranslations
