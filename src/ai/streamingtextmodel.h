#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QTimer>

/// The answer streamed so far, for the student's typing bubble: the text cut into blocks at
/// line ends, so the bubble lays out only its last block while the text grows, however long
/// the answer becomes. The last row is the block still growing.
///
/// Pieces are taken as they arrive and shown together on the next pass of the event loop:
/// every piece read is on screen by the next frame, and a burst of pieces costs one layout.
///
/// Roles: text (the block's text).
class StreamingTextModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1 };
    Q_ENUM(Role)

    /// A block ends at the last line end once it is this long, or at this length when it
    /// holds no line end long after it.
    static constexpr int BlockLength = 600;
    static constexpr int LongestBlock = 1500;

    explicit StreamingTextModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(const QString &piece);
    void clear();
    bool isEmpty() const { return m_blocks.isEmpty() && m_tail.isEmpty() && m_pending.isEmpty(); }
    /// The whole text, shown or not yet.
    QString text() const;
    /// Shows what was appended (the event loop does it on its next pass).
    void flush();

Q_SIGNALS:
    void emptyChanged();
    /// Pieces appended earlier are on their way to the screen now.
    void flushed();

private:
    QStringList m_blocks;
    QString m_tail;
    QString m_pending;
    bool m_tailShown = false; ///< the growing block has its row
    QTimer m_flush;
};
