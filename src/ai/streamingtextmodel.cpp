/*
 * Shows growing text as list rows: finished blocks first, then the one still growing. `append`
 * only adds to the pending text and starts the timer; `flush` moves that text into the tail,
 * splits off finished blocks and tells the views. `clear` drops all three stores and the waiting
 * flush.
 */
#include "ai/streamingtextmodel.h"

StreamingTextModel::StreamingTextModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &StreamingTextModel::flush);
}

int StreamingTextModel::rowCount(const QModelIndex &parent) const
{
    // Counts the tail by its flag, not its text, so the number of rows changes only where views
    // are told of it.
    return parent.isValid() ? 0 : int(m_blocks.size()) + (m_tailShown ? 1 : 0);
}

QVariant StreamingTextModel::data(const QModelIndex &index, int role) const
{
    if (role != TextRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return index.row() < m_blocks.size() ? m_blocks.at(index.row()) : m_tail;
}

QHash<int, QByteArray> StreamingTextModel::roleNames() const
{
    return { { TextRole, "text" } };
}

QString StreamingTextModel::text() const
{
    QString all = m_blocks.join(QLatin1Char('\n'));
    if (!m_blocks.isEmpty())
        all += QLatin1Char('\n');
    return all + m_tail + m_pending;
}

void StreamingTextModel::append(const QString &piece)
{
    if (piece.isEmpty())
        return;
    // Read before the piece is added, so `emptyChanged` is sent only for the first piece.
    const bool wasEmpty = isEmpty();
    m_pending += piece;
    if (wasEmpty)
        Q_EMIT emptyChanged();
    if (!m_flush.isActive())
        m_flush.start();
}

void StreamingTextModel::flush()
{
    m_flush.stop();
    if (m_pending.isEmpty())
        return;
    m_tail += std::exchange(m_pending, {});
    // Finished blocks go in before the growing one and never change again.
    for (;;) {
        qsizetype cut = -1;
        qsizetype rest = -1;
        if (m_tail.size() >= BlockLength) {
            // The line end itself is dropped: 700 characters with one at 650 give a block of 650
            // and a tail of 49. One at position 0 is passed over, as it would make an empty block.
            const qsizetype lineEnd = m_tail.lastIndexOf(QLatin1Char('\n'));
            if (lineEnd > 0) {
                cut = lineEnd;
                rest = lineEnd + 1;
            }
        }
        if (cut < 0 && m_tail.size() >= LongestBlock) {
            // A tail of 1600 characters without a line end gives a block of 600 and keeps 1000,
            // which is under the limit.
            cut = BlockLength;
            // Never between the two halves of a surrogate pair.
            if (m_tail.at(cut - 1).isHighSurrogate())
                ++cut;
            rest = cut;
        }
        if (cut < 0)
            break;
        // The new block takes the tail's row number and pushes the tail down by one.
        const int row = int(m_blocks.size());
        beginInsertRows({}, row, row);
        m_blocks.append(m_tail.left(cut));
        m_tail = m_tail.mid(rest);
        endInsertRows();
    }
    const int tailRow = int(m_blocks.size());
    if (!m_tailShown) {
        beginInsertRows({}, tailRow, tailRow);
        m_tailShown = true;
        endInsertRows();
    } else {
        Q_EMIT dataChanged(index(tailRow), index(tailRow), { TextRole });
    }
    Q_EMIT flushed();
}

void StreamingTextModel::clear()
{
    m_flush.stop();
    if (isEmpty())
        return;
    beginResetModel();
    m_blocks.clear();
    m_tail.clear();
    m_pending.clear();
    m_tailShown = false;
    endResetModel();
    Q_EMIT emptyChanged();
}
