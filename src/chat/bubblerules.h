#pragma once

#include "chat/chatmessage.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class StudentCatalogue;

/// How a turn is drawn: the layout of its speaker and, for each content, the bubble around
/// it, the arrow beside it and what fills it. The bubble view only shows what these say.
namespace BubbleRules {

/// Layouts by sender id: 1 teacher, 2 system notice, 3 narration, 4 reply choices, 6 image
/// card, every other id a student.
enum class Layout { Teacher, Notice, Narration, Choices, Card, Student };
Layout layoutFor(qint64 senderId);
/// "teacher", "notice", "narration", "choices", "card" or "student".
QString layoutName(Layout layout);

/// The small arrow beside a bubble. Only the first content of a teacher or student turn
/// has one, and only when it is not drawn in the white picture frame.
enum class Arrow { None, Teacher, Left, Right };
Arrow arrowFor(qint64 senderId, bool boxAlign, int index, QStringView content);
/// The same for a content known to be drawn in the white picture frame or not.
Arrow arrowForFramed(qint64 senderId, bool boxAlign, int index, bool framed);
/// The asset of an arrow ("" for none).
QString arrowSource(Arrow arrow);

/// What fills a bubble: text, markdown, a picture sized by the chat style's image size,
/// or a picture of the chats' picture folder scaled down to fit.
enum class Fill { Text, Markdown, SizedImage, FittedImage };
/// `markdownSwitch` is on in the conversation list and off in the style preview; rich
/// turns (type 100) are markdown either way. A rich turn is the model's own words, so a
/// web picture reference in it is shown as its text and never downloaded.
Fill fillFor(QStringView content, qint64 messageType, bool markdownSwitch);
QString fillName(Fill fill);

/// Where the picture of an image reference comes from. Empty when it cannot be loaded
/// (the view then shows the lost-picture placeholder): a relative local path, a folder
/// reference that leaves the chats' picture folder, or a web target that is not an http
/// or https address.
QUrl pictureSource(QStringView content, const QString &pictureFolder);
/// The picture of an image card: a local "IMG:://" file or a "URL:://" download; anything
/// else is the placeholder (empty).
QUrl cardSource(QStringView content);

/// The box of a picture whose shorter side is `emojiSize`: S × S·A for a wide picture
/// (aspect A = width / height ≥ 1), S × S/A for a tall one. Until the picture's size is
/// known it is S wide (and S high); once the wait for the size has run out (`waitedOut`)
/// the picture keeps S as its width. A box higher than `maxHeight` shrinks, keeping its
/// aspect.
QSizeF sizedImageBox(double emojiSize, QSize pictureSize, bool waitedOut, double maxHeight);
/// A picture scaled down (never up) to fit `maxWidth` × `maxHeight`; S × S until known.
QSizeF fittedImageBox(double emojiSize, QSize pictureSize, double maxWidth, double maxHeight);

/// The height limit of a bubble holding a picture, padding included.
constexpr double FramedMaxHeight = 500;
/// The bubble's inner padding: 10 left and right, 7 top and bottom.
constexpr double PaddingH = 10;
constexpr double PaddingV = 7;

struct Options {
    bool markdown = true; ///< the markdown switch
    QString pictureFolder; ///< the chats' picture folder, for "DOC:://" references
    const StudentCatalogue *catalogue = nullptr; ///< names of students without a stored one
};

/// Everything a bubble view needs for one turn:
/// | key        | value |
/// |------------|-----------------------------------------------------------------------|
/// | layout     | `layoutName`                                                          |
/// | senderId   | the speaker's id; skinIndex its skin                                  |
/// | name       | the stored name, else the catalogue's display name for the skin      |
/// | boxAlign   | true: a student's avatar on the right                                 |
/// | items      | per content: {text, framed, arrow, fill, source}                      |
/// | first      | the first content ("" when none): notices and narration show only it |
/// | cardSource | the image card's picture ("" shows the placeholder)                   |
/// | spoken     | what a screen reader says for the turn (`spokenText`)                 |
QVariantMap describe(const ChatMessage &turn, const Options &options);

/// The turn as a screen reader says it, from what the bubble shows: the speaker's `name`
/// (the teacher is "老师") and the texts, "千空：老师好"; a turn of pictures only is
/// "千空发送了一张图片"
/// ("发送了 N 张图片" for more); a picture among texts is read as "图片". Markdown is read as
/// its text. Notices and narration are their first content, reply choices "回复选项：" and the
/// options, an image card "图片".
QString spokenText(const ChatMessage &turn, const QString &name, bool markdownSwitch);

} // namespace BubbleRules
