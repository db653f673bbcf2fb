/*
 * Prepares the material a conversation screen shows: painted PNG files, custom students, JSON
 * turns and the chat files on disk. The turns come from showcase or longConversation, and
 * writeChat stores them beside a chat list whose one tile refers to them by id. Call addStudents
 * before writeChat when that tile is to carry a fixture student's name, because the name is looked
 * up in the catalogue at that moment.
 */
#include "conversationfixture.h"

#include "app/appcontext.h"
#include "chat/chatmessage.h"
#include "chat/chattile.h"
#include "students/estudent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ConversationFixture {

// The gradient runs from corner to corner between two hues 40 degrees apart. Both wrap at 360, so
// a hue of 330 goes from 330 to 10. The hue must not be negative, as % keeps the sign.
QString writePicture(const QString &path, const QSize &size, int hue)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv(hue % 360, 90, 250));
    gradient.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 220));
    p.fillRect(image.rect(), gradient);
    // A few soft circles, so pictures differ and their scaling shows.
    const int side = std::min(size.width(), size.height());
    // The circles grow and turn more opaque from left to right, sized by the shorter side so that
    // a long picture does not inflate them. For 600 x 200 the radii are 36, 50, 64 and 78, with
    // alpha 60, 85, 110 and 135.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(QColor(255, 255, 255, 60 + i * 25));
        p.setPen(Qt::NoPen);
        const double r = side * (0.18 + 0.07 * i);
        const QPointF centre(
            size.width() * (0.2 + 0.22 * i), size.height() * (0.35 + 0.1 * (i % 2)));
        p.drawEllipse(centre, r, r);
    }
    p.end();
    image.save(path);
    return path;
}

namespace {

QString avatarPicture(const QString &path, int hue, const QString &letter)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(QSize(160, 160), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv(hue, 70, 245));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv(hue, 140, 200));
    // The centre lies below the 160 pixel picture, so only the top of the circle shows, from y 105
    // down; the head ends at y 108 and just overlaps it.
    p.drawEllipse(QPointF(80, 175), 70, 70); // shoulders
    p.setBrush(QColor::fromHsv(hue, 110, 225));
    p.drawEllipse(QPointF(80, 70), 38, 38); // head
    QFont font;
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The box is the square around the head circle (80 - 38 = 42, 70 - 38 = 32), so the letter
    // sits in the middle of the head.
    p.drawText(QRectF(42, 32, 76, 76), Qt::AlignCenter, letter);
    p.end();
    image.save(path);
    return path;
}

} // namespace

void addStudents(AppContext &context)
{
    const QString folder = context.paths().customAvatarFolder();
    struct Entry {
        qint64 id;
        const char *family;
        const char *given;
        int hue;
        const char *letter;
    };
    const Entry entries[] = {
        { Alice, "天童", "爱丽丝", 200, "A" },
        { Momo, "才羽", "桃井", 330, "M" },
        { Yuzu, "花冈", "柚子", 40, "Y" },
    };
    QList<EStudent> custom;
    for (const Entry &e : entries) {
        const QString file = QStringLiteral("fixture_%1.png").arg(e.id);
        // Drawn once per data folder: writing a picture loads every picture format plugin,
        // which a benchmark re-opening a prepared folder must not count.
        if (!QFileInfo::exists(folder + QLatin1Char('/') + file))
            avatarPicture(folder + QLatin1Char('/') + file, e.hue, QString::fromUtf8(e.letter));
        custom.append(EStudent::custom(e.id, QString::fromUtf8(e.family),
            QString::fromUtf8(e.given), QStringLiteral("NIY:://") + file));
    }
    context.catalogue().insertCustomStudents(custom);
}

QJsonArray showcase(const QString &pictureFolder, const QString &chatPictureFolder)
{
    writePicture(chatPictureFolder + QStringLiteral("/fixture/doc.png"), QSize(320, 200), 120);
    writePicture(pictureFolder + QStringLiteral("/wide.png"), QSize(600, 200), 190);
    writePicture(pictureFolder + QStringLiteral("/tall.png"), QSize(200, 400), 280);
    writePicture(pictureFolder + QStringLiteral("/card.png"), QSize(360, 240), 20);
    QFile file(QStringLiteral(TEST_SUPPORT_DATA "/showcase.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the showcase fixture");
    // The placeholder is replaced in the raw text before parsing, so it works at any depth of the
    // JSON. The folder's path must hold no character that a JSON string would need escaped.
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("%PICTURES%"), pictureFolder);
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QJsonArray longConversation(int turns, qint64 studentId)
{
    QJsonArray out;
    for (int i = 0; i < turns; ++i) {
        ChatMessage m;
        // Even turns come from sender 1, the teacher, and odd ones from the student: three turns
        // give teacher, student, teacher, and zero turns give an empty array.
        if (i % 2 == 0) {
            m = ChatMessage::make(1, QStringLiteral("老师的第 %1 条消息：今天也辛苦了。").arg(i));
        } else {
            m = ChatMessage::make(studentId,
                QStringLiteral("第 %1 条回复，**谢谢老师**！\n\n- 整理报告\n- 准备 `茶点`").arg(i),
                ChatMessage::RichType);
        }
        out.append(m.toJson());
    }
    return out;
}

QString writeChat(AppContext &context, qint64 studentId, const QJsonArray &turns)
{
    // The id is fixed, so a second call with the same context replaces the first chat and its
    // conversation.
    const QString uid = QStringLiteral("WREND1HAM1S1S1ML1");
    ChatTile tile;
    tile.senderId = studentId;
    tile.chatTileUID = uid;
    tile.chatTileName = context.catalogue().displayName(studentId);
    tile.tileTitle = QStringLiteral("放学后的夏莱");
    tile.tileSubtitle = QStringLiteral("老师，早上好");
    tile.storageInfo.insert(QStringLiteral("isAI"), true);
    ChatTileGroup group;
    group.groupName = QStringLiteral("默认分组");
    group.chatTiles.append(tile);
    const QString listFile = context.paths().chatListFile();
    QDir().mkpath(QFileInfo(listFile).absolutePath());
    QFile list(listFile);
    if (list.open(QIODevice::WriteOnly))
        list.write(ChatListFile::encode({ group }));
    const QString conversation = context.paths().conversationFile(uid);
    QDir().mkpath(QFileInfo(conversation).absolutePath());
    QFile out(conversation);
    if (out.open(QIODevice::WriteOnly))
        out.write(ConversationFile::encode(turns));
    return uid;
}

} // namespace ConversationFixture
