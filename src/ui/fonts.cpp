#include "ui/fonts.h"

#include "base/async.h"
#include "storage/appsettings.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace {
bool g_customLoaded = false;
}

namespace Fonts {

void mapBuiltInFamily()
{
    QFont::insertSubstitutions(BuiltIn, { QStringLiteral("Noto Sans CJK SC"),
                                          QStringLiteral("Noto Sans CJK"),
                                          QStringLiteral("Noto Sans SC"),
                                          QStringLiteral("Noto Serif CJK SC") });
}

CustomFontOutcome loadCustomFont(AppSettings &settings, QString *error)
{
    const QString path = settings.customFont();
    if (path.isEmpty())
        return CustomFontOutcome::NotConfigured;
    QFile file(path);
    if (!file.exists()) {
        Async::start(settings.setAndStore(QStringLiteral("customFont"), QString()),
            QStringLiteral("清除自定义字体设置"));
        return CustomFontOutcome::Cleared;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取自定义字体 %1: %2").arg(path, file.errorString());
        return CustomFontOutcome::Failed;
    }
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        *error = QStringLiteral("无法注册自定义字体 %1（文件不是可用的字体）").arg(path);
        return CustomFontOutcome::Failed;
    }
    QFont::insertSubstitution(Custom, families.first());
    g_customLoaded = true;
    return CustomFontOutcome::Loaded;
}

bool customFontLoaded()
{
    return g_customLoaded;
}

} // namespace Fonts
