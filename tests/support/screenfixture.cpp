#include "screenfixture.h"

#include "support/testhome.h"

#include "app/appcontext.h"
#include "chat/chattile.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QPainter>
#include <QRadialGradient>

namespace ScreenFixture {

QString pictureHost()
{
    return QStringLiteral("127.0.0.1:9");
}

QDate today()
{
    return QDate(2025, 3, 8);
}

namespace {

QString moved(const QString &address)
{
    static const QString original = QStringLiteral("//static.kivo.wiki/");
    if (!address.startsWith(original))
        return address;
    return QStringLiteral("//") + pictureHost() + QLatin1Char('/') + address.mid(original.size());
}

void setBirthday(EStudent &student, const QDate &day)
{
    student.birthdayMonth = QString::number(day.month());
    student.birthdayDay = QString::number(day.day());
}

ChatTile tile(
    qint64 sender, const QString &uid, const QString &title, const QString &subtitle, qint64 unread)
{
    ChatTile t;
    t.senderId = sender;
    t.chatTileUID = uid;
    t.chatTileName = title;
    t.tileTitle = title + QStringLiteral(" (AI)");
    t.tileSubtitle = subtitle;
    t.unreadNum = unread;
    t.storageInfo.insert(QStringLiteral("isAI"), true);
    return t;
}

QByteArray drawnAvatar(const QString &letter, int seed)
{
    static const QColor colours[] = { QColor(255, 138, 128), QColor(129, 199, 132),
        QColor(100, 181, 246), QColor(255, 183, 77), QColor(186, 104, 200), QColor(77, 208, 225),
        QColor(240, 98, 146), QColor(149, 117, 205) };
    const QColor base = colours[seed % 8];
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(44, 36), 110);
    glow.setColorAt(0, base.lighter(135));
    glow.setColorAt(1, base.darker(112));
    p.fillRect(image.rect(), glow);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(58);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 235));
    p.drawText(image.rect(), Qt::AlignCenter, letter);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

void loadCatalogue(AppContext &context, const QDate &today)
{
    CatalogueLoader &loader = context.catalogueLoader();
    loader.loadCatalogueAsset();
    loader.ensureAnonymousStudent();
    StudentCatalogue &catalogue = context.catalogue();
    StudentMap students;
    BirthdayCounts birthdays;
    const QHash<qint64, int> near { { 201, 0 }, { 202, 2 }, { 203, 3 } };
    for (const qint64 id : catalogue.mainCatalogue().ids()) {
        EStudent student = *catalogue.mainCatalogue().find(id);
        student.avatar = moved(student.avatar);
        for (SkinEntry &skin : student.skinList)
            skin.avatar = moved(skin.avatarText());
        if (near.contains(id))
            setBirthday(student, today.addDays(near.value(id)));
        const int days = StudentCatalogue::daysUntilBirthday(student.release,
            EStudent::birthdayNumber(student.birthdayMonth),
            EStudent::birthdayNumber(student.birthdayDay), today);
        if (days >= 0 && days <= 4)
            setBirthdayCount(birthdays, id, days);
        students.insert(std::move(student));
    }
    catalogue.replaceGameCharacters(std::move(students), std::move(birthdays));
}

void loadChatList(AppContext &context)
{
    const QList<ChatTileGroup> groups {
        { QStringLiteral("默认分组"),
            { tile(201, QStringLiteral("WREND8HKM5S1S1ML1"), QStringLiteral("真瑠"),
                  QStringLiteral("老师好"), 1),
                tile(202, QStringLiteral("WREND8HKM5S2S2ML2"), QStringLiteral("阿纱"),
                    QStringLiteral("今天的训练辛苦了，要一起去吃可丽饼吗？"), 0),
                tile(203, QStringLiteral("WREND8HKM5S3S3ML3"), QStringLiteral("凛夏"),
                    QStringLiteral("老师！报告书我放在桌上了"), 99),
                tile(205, QStringLiteral("WREND8HKM5S4S4ML4"), QStringLiteral("莉枫"),
                    QStringLiteral("[图片]"), 120) } },
        { QStringLiteral("社团活动"),
            { tile(206, QStringLiteral("WREND8HKM5S5S5ML5"), QStringLiteral("阿美"),
                  QStringLiteral("天文部的观测会定在周五晚上"), 0),
                tile(207, QStringLiteral("WREND8HKM5S6S6ML6"), QStringLiteral("穗叶"),
                    QStringLiteral("老师好"), 5) } },
        { QStringLiteral("夏日合宿"), {} },
    };
    TestHome::writeFile(context.paths().chatListFile(), ChatListFile::encode(groups));
    context.chatList().loadChatList();
    context.chatList().selectGroup(0);
}

void seedAvatars(const StudentCatalogue &catalogue, const QString &cacheFolder)
{
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheFolder);
    const QList<qint64> ids = catalogue.mainCatalogue().ids();
    for (int i = 0; i < ids.size(); ++i) {
        const EStudent *student = catalogue.mainCatalogue().find(ids.at(i));
        const QString given = EStudent::nameText(student->givenName, QStringLiteral("cn"));
        const QString letter = given.isEmpty() ? QStringLiteral("?") : given.left(1);
        const QByteArray picture = drawnAvatar(letter, i);
        QStringList addresses { student->avatar };
        for (const SkinEntry &skin : student->skinList)
            addresses.append(skin.avatarText());
        for (const QString &address : std::as_const(addresses)) {
            if (address.isEmpty())
                continue;
            QNetworkCacheMetaData meta;
            meta.setUrl(QUrl(QStringLiteral("https:") + address));
            meta.setSaveToDisk(true);
            meta.setExpirationDate(QDateTime::currentDateTime().addYears(1));
            meta.setRawHeaders({ { "Content-Type", "image/png" } });
            if (QIODevice *device = cache.prepare(meta)) {
                device->write(picture);
                cache.insert(device);
            }
        }
    }
}

} // namespace ScreenFixture
