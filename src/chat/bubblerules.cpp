/*
 * Turns a chat turn into the plain values a bubble view draws. The sender id picks the layout, and
 * each content's prefix, the message type and the markdown switch pick its fill; arrow, frame and
 * picture address follow from those. describe() runs this chain for every content and gathers the
 * results in one map, and spokenText() repeats the fill decision so that the spoken words match
 * what is drawn. The functions keep no state between calls, and the two box functions work on
 * sizes alone.
 */
#include "chat/bubblerules.h"

#include "students/studentcatalogue.h"

#include <QDir>
#include <QTextDocument>
#include <QVariantList>

#include <algorithm>

namespace BubbleRules {

namespace {

bool isLocalKind(QStringView kind)
{
    return kind == ImageRef::Local || kind == ImageRef::Stored;
}

/// An http or https address, or an empty URL.
QUrl webAddress(const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

/// The text of a markdown content, without its marks.
QString markdownText(const QString &markdown)
{
    QTextDocument document;
    // Nothing is laid out or drawn, so no picture is loaded; raw HTML stays text.
    document.setMarkdown(markdown, QTextDocument::MarkdownNoHTML);
    QString text = document.toPlainText();
    // A picture in the markdown leaves one object replacement character in the plain text; it is
    // removed because it has no words to read out.
    text.remove(QChar::ObjectReplacementCharacter);
    return text.trimmed();
}

} // namespace

// An id without its own case falls to the student layout, so 5 is drawn as a student just like 7
// or 10000.
Layout layoutFor(qint64 senderId)
{
    switch (senderId) {
    case 1:
        return Layout::Teacher;
    case 2:
        return Layout::Notice;
    case 3:
        return Layout::Narration;
    case 4:
        return Layout::Choices;
    case 6:
        return Layout::Card;
    default:
        return Layout::Student;
    }
}

QString layoutName(Layout layout)
{
    // There is no default label, so a compiler can warn when a new layout has no name here.
    // Student leaves the switch and takes the final return.
    switch (layout) {
    case Layout::Teacher:
        return QStringLiteral("teacher");
    case Layout::Notice:
        return QStringLiteral("notice");
    case Layout::Narration:
        return QStringLiteral("narration");
    case Layout::Choices:
        return QStringLiteral("choices");
    case Layout::Card:
        return QStringLiteral("card");
    case Layout::Student:
        break;
    }
    return QStringLiteral("student");
}

// Judges the frame by the content alone. describe() calls arrowForFramed() directly, because there
// the frame also depends on the fill that was chosen.
Arrow arrowFor(qint64 senderId, bool boxAlign, int index, QStringView content)
{
    return arrowForFramed(senderId, boxAlign, index, ChatMessage::isImageContent(content));
}

Arrow arrowForFramed(qint64 senderId, bool boxAlign, int index, bool framed)
{
    if (index != 0 || framed)
        return Arrow::None;
    // boxAlign is read for students only: a teacher has one arrow whichever way it is set, and the
    // other layouts have none.
    switch (layoutFor(senderId)) {
    case Layout::Teacher:
        return Arrow::Teacher;
    case Layout::Student:
        return boxAlign ? Arrow::Right : Arrow::Left;
    default:
        return Arrow::None;
    }
}

QString arrowSource(Arrow arrow)
{
    switch (arrow) {
    case Arrow::Teacher:
        return QStringLiteral("qrc:/assets/images/chatres/arrow_teacher.webp");
    case Arrow::Left:
        return QStringLiteral("qrc:/assets/images/chatres/arrow_left.webp");
    case Arrow::Right:
        return QStringLiteral("qrc:/assets/images/chatres/arrow_right.webp");
    case Arrow::None:
        break;
    }
    return {};
}

Fill fillFor(QStringView content, qint64 messageType, bool markdownSwitch)
{
    const bool rich = messageType == ChatMessage::RichType;
    if (ChatMessage::isImageReference(content)) {
        // The kind is the seven-character prefix, such as "IMG:://". first(7) needs at least seven
        // characters, so the isImageReference() test has to come before it.
        const QStringView kind = content.first(7);
        if (kind == ImageRef::Stored)
            return Fill::FittedImage;
        // The model's words never make the application download anything by themselves.
        if (!rich || isLocalKind(kind))
            return Fill::SizedImage;
    }
    // A rich turn with a web reference reaches this point. Content starting with one of these
    // three prefixes stays plain text even when markdown is on, so a reference is not parsed for
    // markdown marks; anything else follows the switch or the rich type.
    const bool plainPrefix = content.startsWith(ImageRef::Local)
        || content.startsWith(ImageRef::Stored) || content.startsWith(ImageRef::Web);
    if ((markdownSwitch || rich) && !plainPrefix)
        return Fill::Markdown;
    return Fill::Text;
}

QString fillName(Fill fill)
{
    switch (fill) {
    case Fill::Markdown:
        return QStringLiteral("markdown");
    case Fill::SizedImage:
        return QStringLiteral("image");
    case Fill::FittedImage:
        return QStringLiteral("fitted");
    case Fill::Text:
        break;
    }
    return QStringLiteral("text");
}

// The prefix selects the rule for the rest of the content: an absolute local path, a path below
// the picture folder, or a web address for every remaining kind. An empty result does not change
// the fill, so the view still knows that a picture belongs there.
QUrl pictureSource(QStringView content, const QString &pictureFolder)
{
    if (!ChatMessage::isImageReference(content))
        return {};
    const QStringView kind = content.first(7);
    const QString target = content.sliced(7).toString();
    if (kind == ImageRef::Local)
        return QDir::isAbsolutePath(target) ? QUrl::fromLocalFile(target) : QUrl();
    if (kind == ImageRef::Stored) {
        if (pictureFolder.isEmpty())
            return {};
        // Both paths are cleaned before they are compared, so ".." steps are resolved first. With
        // the folder "/p/c", the target "a/../b.png" becomes "/p/c/b.png" and passes, while
        // "../c2/x.png" becomes "/p/c2/x.png" and fails. The slash in the comparison matters:
        // without it "/p/c2" would count as lying inside "/p/c". An empty target cleans to the
        // folder itself and fails too.
        const QString folder = QDir::cleanPath(pictureFolder);
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + target);
        if (!path.startsWith(folder + QLatin1Char('/')))
            return {};
        return QUrl::fromLocalFile(path);
    }
    return webAddress(target);
}

QUrl cardSource(QStringView content)
{
    if (!ChatMessage::isImageReference(content))
        return {};
    const QStringView kind = content.first(7);
    // The folder argument can be empty because a stored reference, the one kind that reads it,
    // does not get this far.
    if (kind == ImageRef::Local || kind == ImageRef::Framed)
        return pictureSource(content, QString());
    return {};
}

QSizeF sizedImageBox(double emojiSize, QSize pictureSize, bool waitedOut, double maxHeight)
{
    // The side is at least 1, so a zero or negative image size still gives a visible box.
    const double s = std::max(1.0, emojiSize);
    QSizeF box(s, s);
    // isEmpty() is true when either side is zero or less, which also guards the division below.
    // With S = 100, a 400 × 200 picture has aspect 2 and gets 200 × 100, or 100 × 50 once the wait
    // is over; a 200 × 400 picture gets 100 × 200 in both cases.
    if (!pictureSize.isEmpty()) {
        const double aspect = double(pictureSize.width()) / double(pictureSize.height());
        if (waitedOut)
            box = QSizeF(s, s / aspect);
        else if (aspect >= 1)
            box = QSizeF(s * aspect, s);
        else
            box = QSizeF(s, s / aspect);
    }
    // A limit of zero or less means no limit. A 100 × 200 box under a limit of 150 becomes 75 ×
    // 150.
    if (maxHeight > 0 && box.height() > maxHeight)
        box = QSizeF(box.width() * maxHeight / box.height(), maxHeight);
    return box;
}

QSizeF fittedImageBox(double emojiSize, QSize pictureSize, double maxWidth, double maxHeight)
{
    if (pictureSize.isEmpty())
        return QSizeF(emojiSize, emojiSize);
    QSizeF box(pictureSize);
    // Scaling happens only when a side is too long, which keeps small pictures at their own size.
    // A 1000 × 500 picture in 300 × 400 becomes 300 × 150. The limits are raised to at least 1 so
    // that a view not yet laid out cannot produce an empty or negative box.
    if (box.width() > maxWidth || box.height() > maxHeight)
        box.scale(QSizeF(std::max(1.0, maxWidth), std::max(1.0, maxHeight)), Qt::KeepAspectRatio);
    return box;
}

QVariantMap describe(const ChatMessage &turn, const Options &options)
{
    const Layout layout = layoutFor(turn.senderId);
    QVariantList items;
    items.reserve(turn.messageContentList.size());
    for (int i = 0; i < turn.messageContentList.size(); ++i) {
        const QString &content = turn.messageContentList.at(i);
        const Fill fill = fillFor(content, turn.messageType, options.markdown);
        const bool picture = fill == Fill::SizedImage || fill == Fill::FittedImage;
        QVariantMap item;
        item.insert(QStringLiteral("text"), content);
        // A picture reference the model wrote is shown as its text, so it is drawn like
        // text: in the coloured bubble, with its arrow.
        const bool framed = picture && ChatMessage::isImageContent(content);
        item.insert(QStringLiteral("framed"), framed);
        item.insert(QStringLiteral("arrow"),
            arrowSource(arrowForFramed(turn.senderId, turn.boxAlign, i, framed)));
        item.insert(QStringLiteral("fill"), fillName(fill));
        item.insert(QStringLiteral("source"),
            picture ? pictureSource(content, options.pictureFolder).toString() : QString());
        items.append(item);
    }
    // The stored name wins. The catalogue is asked only for students, and without a catalogue the
    // name stays empty. The resolved name, not the stored one, is passed to spokenText() below, so
    // the label and the spoken text agree.
    QString name = turn.sendMessageName;
    if (name.isEmpty() && layout == Layout::Student && options.catalogue)
        name = options.catalogue->displayName(turn.senderId, turn.senderSkinIndex);
    // value(0) gives an empty string for a turn without contents, where at(0) would be out of
    // range.
    const QString first = turn.messageContentList.value(0);

    QVariantMap out;
    out.insert(QStringLiteral("layout"), layoutName(layout));
    out.insert(QStringLiteral("senderId"), turn.senderId);
    out.insert(QStringLiteral("skinIndex"), turn.senderSkinIndex);
    out.insert(QStringLiteral("name"), name);
    out.insert(QStringLiteral("boxAlign"), turn.boxAlign);
    out.insert(QStringLiteral("items"), items);
    out.insert(QStringLiteral("first"), first);
    out.insert(QStringLiteral("cardSource"),
        layout == Layout::Card ? cardSource(first).toString() : QString());
    out.insert(QStringLiteral("spoken"), spokenText(turn, name, options.markdown));
    return out;
}

QString spokenText(const ChatMessage &turn, const QString &name, bool markdownSwitch)
{
    const Layout layout = layoutFor(turn.senderId);
    const QStringList &contents = turn.messageContentList;
    switch (layout) {
    case Layout::Notice:
    case Layout::Narration:
        return contents.value(0);
    case Layout::Choices:
        return QStringLiteral("回复选项：") + contents.join(QStringLiteral("，"));
    case Layout::Card:
        return QStringLiteral("图片");
    case Layout::Teacher:
    case Layout::Student:
        break;
    }
    // The given name is ignored for the teacher, who is always announced by the fixed word.
    const QString speaker = layout == Layout::Teacher ? QStringLiteral("老师") : name;
    QStringList parts;
    int pictures = 0;
    for (const QString &content : contents) {
        const Fill fill = fillFor(content, turn.messageType, markdownSwitch);
        if (fill == Fill::SizedImage || fill == Fill::FittedImage) {
            ++pictures;
            parts.append(QStringLiteral("图片"));
        } else if (fill == Fill::Markdown) {
            parts.append(markdownText(content));
        } else {
            parts.append(content);
        }
    }
    // The short sentence is used only when every part is a picture; the test for more than zero
    // keeps a turn without contents out of it. Two pictures from 千空 give "千空发送了 2 张图片", while a
    // text and a picture give the text and "图片" on separate lines after "千空：".
    if (pictures > 0 && pictures == parts.size()) {
        const QString sent = pictures == 1 ? QStringLiteral("发送了一张图片")
                                           : QStringLiteral("发送了 %1 张图片").arg(pictures);
        return speaker + sent;
    }
    const QString text = parts.join(QLatin1Char('\n'));
    return speaker.isEmpty() ? text : speaker + QStringLiteral("：") + text;
}

} // namespace BubbleRules
