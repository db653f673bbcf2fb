#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantList>

class StudentCatalogue;

/// The panels of the nickname page: one per student id of the nickname file, in the file's
/// order, each with the student's name (skin 0) and its nicknames in order. Only one panel
/// is open at a time.
class NicknameListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    /// The id whose panel is open, -1 for none.
    Q_PROPERTY(qint64 openId READ openId NOTIFY openIdChanged)
public:
    enum Role {
        StudentIdRole = Qt::UserRole + 1,
        NameRole,
        /// [{"skin": index, "skinName": the skin's text or "普通", "text": nickname}, …]
        NicknamesRole,
        OpenRole,
    };
    Q_ENUM(Role)

    NicknameListModel(StudentCatalogue &catalogue, QObject *parent = nullptr);

    int count() const { return int(m_entries.size()); }
    qint64 openId() const { return m_openId; }
    /// A tap on a header: opens that panel (closing any other), or closes it when it is
    /// the open one.
    Q_INVOKABLE void toggle(qint64 id);
    /// Opens the panel of `id` (after a nickname was added to it).
    Q_INVOKABLE void open(qint64 id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    void openIdChanged();

private:
    struct Entry {
        qint64 id = 0;
        QString name;
        QVariantList nicknames;
    };
    void rebuild();
    void setOpenId(qint64 id);

    StudentCatalogue &m_catalogue;
    QList<Entry> m_entries;
    qint64 m_openId = -1;
};
