#pragma once

#include <QCborMap>
#include <QHash>
#include <QString>
#include <QStringList>

/// The labels one AI conversation gave its expression images: tag → label (`imageTags`).
///
/// Loaded when the conversation opens and saved into the member `imageTags` of the
/// conversation's settings file ("<chatTileUID>_key.json"); the file's other members are
/// kept as they are, in their order. Nothing removes a label.
class ImageTagStore
{
public:
    ImageTagStore() = default;
    /// `file`: the conversation's settings file ("" keeps labels in memory only).
    explicit ImageTagStore(QString file)
        : m_file(std::move(file))
    {
    }

    const QString &file() const { return m_file; }
    void setFile(QString file) { m_file = std::move(file); }
    /// Members a file that saving creates gets after `imageTags` (the conversation's
    /// switches, so that a new chat's file says what the chat uses).
    void setNewFileMembers(QCborMap members) { m_newFileMembers = std::move(members); }

    /// The label of `tag`, "" when none.
    QString label(const QString &tag) const { return m_labels.value(tag); }
    bool contains(const QString &tag) const { return m_labels.contains(tag); }
    void setLabel(const QString &tag, const QString &label);
    /// Replaces every label (loading); `labels` values are taken as text.
    void replaceAll(const QCborMap &labels);
    void clear();
    qsizetype size() const { return m_order.size(); }
    /// tag → label in the order labels were first given.
    QCborMap toMap() const;

    /// Saves every label held here on top of the labels the file holds.
    bool saveAll() const;
    /// Saves one label on top of the labels the file holds.
    bool saveOne(const QString &tag, const QString &label) const;

private:
    bool save(const QCborMap &additions) const;

    QString m_file;
    QCborMap m_newFileMembers;
    QHash<QString, QString> m_labels;
    QStringList m_order;
};
