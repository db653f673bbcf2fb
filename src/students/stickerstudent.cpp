/*
 * Expands a small table of number ranges into sticker file names, turns each name into a picture
 * address and hands the addresses to a student record as its one gallery group. The order is
 * settled once, by the sort in fileNames(); the later steps keep it. Only text is built here,
 * nothing is loaded.
 */
#include "students/stickerstudent.h"

#include <QJsonArray>

#include <algorithm>

namespace {

struct NumberRange {
    int first;
    int last;
    QStringList variants; ///< region suffixes, " (1)" variants spelled out
};

const QList<NumberRange> &numberedStickers()
{
    // Both ends of a range are inclusive. The rows yield 60 + 80 + 40 + 96 + 26 + 18 + 32 = 352
    // names; the 8 Dummy and 7 Tab names added in fileNames() bring the total to 367.
    static const QList<NumberRange> ranges {
        { 1, 20, { QStringLiteral("Jp"), QStringLiteral("Kr (1)"), QStringLiteral("Kr") } },
        { 21, 60, { QStringLiteral("Jp"), QStringLiteral("Kr") } },
        { 61, 80, { QStringLiteral("CN"), QStringLiteral("Jp") } },
        { 81, 112, { QStringLiteral("CN"), QStringLiteral("Jp"), QStringLiteral("Kr") } },
        { 113, 138, { QStringLiteral("CN") } },
        { 139, 144, { QStringLiteral("CN"), QStringLiteral("Jp"), QStringLiteral("Kr") } },
        { 800, 831, { QStringLiteral("Kr") } },
    };
    return ranges;
}

} // namespace

namespace StickerStudent {

QStringList fileNames()
{
    const QString prefix = QStringLiteral("ClanChat_Emoji_");
    const QString png = QStringLiteral(".png");
    QStringList names;
    // The width 2 is a minimum: 9 becomes "09" while 112 keeps its three digits, as in
    // "ClanChat_Emoji_09_Jp.png".
    for (const NumberRange &range : numberedStickers())
        for (int n = range.first; n <= range.last; ++n)
            for (const QString &variant : range.variants)
                names.append(prefix + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'))
                    + QLatin1Char('_') + variant + png);
    for (int n = 1; n <= 4; ++n) {
        const QString dummy = prefix + QStringLiteral("Dummy%1").arg(n, 2, 10, QLatin1Char('0'));
        names.append(dummy + QStringLiteral(" (1)") + png);
        names.append(dummy + png);
    }
    for (int n = 1; n <= 7; ++n)
        names.append(prefix + QStringLiteral("Tab_") + QString::number(n) + png);
    // All names are ASCII, so comparing UTF-16 units compares code points.
    std::sort(names.begin(), names.end());
    return names;
}

QString address(const QString &staticHost, const QString &fileName)
{
    // The region is read from the name itself, so the "_" before the variant matters. Dummy and
    // Tab names carry no region and therefore fall into "16".
    const bool chinaRegion = fileName.contains(QLatin1String("_CN"));
    const QString folder = chinaRegion ? QStringLiteral("3.游戏内-表情包") : QStringLiteral("16");
    return QStringLiteral("//") + staticHost + QStringLiteral("/images/gallery/") + folder
        + QLatin1Char('/') + fileName;
}

QStringList addresses(const QString &staticHost)
{
    QStringList out;
    const QStringList names = fileNames();
    out.reserve(names.size());
    for (const QString &name : names)
        out.append(address(staticHost, name));
    return out;
}

} // namespace StickerStudent

EStudent buildStickerStudent(const QString &staticHost)
{
    EStudent s = EStudent::custom(
        StudentIds::Stickers, QStringLiteral("社团"), QStringLiteral("表情"), QString());
    s.gallery = { GalleryGroup { QStringLiteral("社团表情"),
        QJsonArray::fromStringList(StickerStudent::addresses(staticHost)) } };
    return s;
}
