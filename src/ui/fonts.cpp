#include "ui/fonts.h"

#include "base/async.h"
#include "base/log.h"
#include "storage/appsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <optional>
#include <utility>

namespace Fonts {

void mapBuiltInFamily()
{
    QFont::insertSubstitutions(BuiltIn,
        { QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
            QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Serif CJK SC") });
}

QStringList subsetFolders()
{
    QStringList folders;
#ifdef WRENLET_FONTS_BUILD_DIR
    folders << QStringLiteral(WRENLET_FONTS_BUILD_DIR);
#endif
#ifdef WRENLET_FONTS_FROM_BINARY
    if (QCoreApplication::instance())
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
            + QStringLiteral(WRENLET_FONTS_FROM_BINARY));
#endif
    return folders;
}

namespace {

/// The files registered so far, by path, so a second call does not add them again.
QHash<QString, int> &registeredFiles()
{
    static QHash<QString, int> files;
    return files;
}

/// Registers the font file at `path` once per process; the id, or -1.
int registerOnce(const QString &path)
{
    const auto known = registeredFiles().constFind(path);
    if (known != registeredFiles().constEnd())
        return known.value();
    // By path, not from data: the file is then mapped and only the pages of the glyphs
    // drawn are read, where data would be copied whole into private memory.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id >= 0)
        registeredFiles().insert(path, id);
    return id;
}

void unregister(const QString &path)
{
    const auto known = registeredFiles().constFind(path);
    if (known == registeredFiles().constEnd())
        return;
    QFontDatabase::removeApplicationFont(known.value());
    registeredFiles().erase(known);
}

/// The small face's two files in the first of `folders` holding both; nothing when none does.
std::optional<std::pair<QString, QString>> subsetFiles(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString regular = folder + QStringLiteral("/WrenletUISans-Regular.otf");
        const QString bold = folder + QStringLiteral("/WrenletUISans-Bold.otf");
        if (QFileInfo::exists(regular) && QFileInfo::exists(bold))
            return std::make_pair(regular, bold);
    }
    return std::nullopt;
}

} // namespace

bool hasSubsetFiles(const QStringList &folders)
{
    return subsetFiles(folders).has_value();
}

void preferSubset(bool prefer)
{
    // Qt keeps substitutions in lower case.
    const auto isSubset
        = [](const QString &face) { return face.compare(Subset, Qt::CaseInsensitive) == 0; };
    QStringList faces = QFont::substitutes(BuiltIn);
    const bool first = !faces.isEmpty() && isSubset(faces.first());
    const bool listed = std::any_of(faces.begin(), faces.end(), isSubset);
    if (prefer ? first : !listed)
        return; // nothing to change
    faces.removeIf(isSubset);
    if (prefer)
        faces.prepend(Subset);
    QFont::removeSubstitutions(BuiltIn);
    QFont::insertSubstitutions(BuiltIn, faces);
}

bool registerBuiltInSubset(const QStringList &folders)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const auto files = subsetFiles(folders);
    if (!files)
        return false;
    const auto &[regular, bold] = *files;
    // The small face copies the system face's Regular and Bold; any other weight the views
    // ask for would come out of the full family with other weights installed.
    QStringList styles = QFontDatabase::styles(QStringLiteral("Noto Sans CJK SC"));
    styles.sort();
    if (styles != QStringList { QStringLiteral("Bold"), QStringLiteral("Regular") }) {
        Log::line(QStringLiteral("界面字体子集未启用：系统字体的字重为 %1")
                      .arg(styles.join(QLatin1Char(','))));
        return false;
    }
    const int regularId = registerOnce(regular);
    const int boldId = registerOnce(bold);
    const auto isSubset = [](int id) {
        return id >= 0 && QFontDatabase::applicationFontFamilies(id) == QStringList { Subset };
    };
    if (!isSubset(regularId) || !isSubset(boldId)) {
        // Whatever did register must not stand in for the faces it claims to be.
        unregister(regular);
        unregister(bold);
        Log::line(QStringLiteral("界面字体子集无法加载: %1").arg(QFileInfo(regular).path()));
        return false;
    }
    return true;
}

bool loadBuiltInSubset(const QStringList &folders)
{
    const bool used = registerBuiltInSubset(folders);
    preferSubset(used);
    return used;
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
        Async::start(settings.setAndStore(Setting::CustomFont, QString()),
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
