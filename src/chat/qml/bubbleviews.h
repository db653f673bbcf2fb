#pragma once

#include <QCache>
#include <QColor>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QVariantMap>
#include <qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class StudentCatalogue;

/// The bubble view's questions to the core (QML singleton `Bubbles`): how a turn given as
/// an object is drawn, the rich text of a markdown content, and the boxes of pictures.
class BubbleViews : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Bubbles)
    QML_SINGLETON
public:
    BubbleViews(
        QString pictureFolder, const StudentCatalogue *catalogue, QObject *parent = nullptr);

    static BubbleViews *create(QQmlEngine *, QJSEngine *);

    /// `BubbleRules::describe` of a turn object (an absent or unreadable turn reads as an
    /// empty record).
    Q_INVOKABLE QVariantMap describe(const QVariant &turn, bool markdown) const;
    /// `MarkdownHtml::render`, remembered for the contents shown recently.
    Q_INVOKABLE QString markdownHtml(const QString &markdown, const QColor &colour);
    /// The sized picture's box, within a bubble's height limit.
    Q_INVOKABLE QSizeF sizedImageBox(double emojiSize, QSize pictureSize, bool waitedOut) const;
    /// A picture scaled down to fit `maxWidth` × `maxHeight`.
    Q_INVOKABLE QSizeF fittedImageBox(
        double emojiSize, QSize pictureSize, double maxWidth, double maxHeight) const;

private:
    /// The faces of code in markdown: the system's monospace face, then the views' own
    /// family (the application font) for what it lacks, such as Chinese. Without the
    /// second, the system picks a fallback of its own for those characters (here the
    /// Japanese cut of the full CJK collection), which looks different and maps a second
    /// 19 MB face. Worked out once, at the first code shown.
    const QString &codeFamilies();

    QString m_pictureFolder;
    QString m_codeFamilies;
    const StudentCatalogue *m_catalogue;
    QCache<QString, QString> m_html { 300 };
};
