#include "ui/fonts.h"

#include "base/async.h"
#include "storage/appsettings.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace Fonts {

void mapBuiltInFamily()
{
    QFont::insertSubstitutions(BuiltIn,
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Serif CJK SC") });
}

Result<CustomFontOutcome> loadCustomFont(AppSettings &settings)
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
    if (!file.open(QIODevice::ReadOnly))
        return Error { QStringLiteral("无法读取自定义字体 %1: %2").arg(path, file.errorString()) };
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    const QStringList families
        = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return Error { QStringLiteral("无法注册自定义字体 %1（文件不是可用的字体）").arg(path) };
    QFont::insertSubstitution(Custom, families.first());
    return CustomFontOutcome::Loaded;
}

} // namespace Fonts
