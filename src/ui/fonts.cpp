#include "ui/fonts.h"

#include "base/async.h"
#include "base/log.h"
#include "storage/appsettings.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace Fonts {

void mapBuiltInFamily()
{
    QFont::insertSubstitutions(BuiltIn,
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Serif CJK SC") });
}

void useForViews(const QString &family)
{
    QFont font = QGuiApplication::font();
    font.setFamilies({ family });
    QGuiApplication::setFont(font);
}

bool isUsableFont(const QByteArray &bytes)
{
    // Fonts register only in a process with the GUI application; without one nothing can
    // be shown in that font either.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    if (id < 0)
        return false;
    const bool families = !QFontDatabase::applicationFontFamilies(id).isEmpty();
    QFontDatabase::removeApplicationFont(id);
    return families;
}

CustomFontOutcome loadCustomFont(AppSettings &settings)
{
    const QString path = settings.customFont();
    if (path.isEmpty())
        return CustomFontOutcome::NotConfigured;
    QFile file(path);
    const auto clear = [&settings] {
        Async::start(settings.setAndStore(QStringLiteral("customFont"), QString()),
            QStringLiteral("清除自定义字体设置"));
    };
    if (!file.exists()) {
        clear();
        return CustomFontOutcome::Cleared;
    }
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        const QStringList families
            = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            QFont::insertSubstitution(Custom, families.first());
            return CustomFontOutcome::Loaded;
        }
        problem = QStringLiteral("文件不是可用的字体");
    }
    // A font that cannot be used must not stop the start: the built-in family stays and
    // the setting is cleared, so the notice is given once.
    Log::line(QStringLiteral("自定义字体无法加载，已恢复默认字体 %1: %2").arg(path, problem));
    clear();
    return CustomFontOutcome::FellBack;
}

} // namespace Fonts
