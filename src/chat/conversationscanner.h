#pragma once

#include "chat/searchquery.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

/// One element of a conversation file as the scanner found it; its bytes are valid only
/// during the visit.
struct ScannedElement {
    int index = 0; ///< position in the conversation
    qint64 offset = 0; ///< of its first byte in the file
    QByteArrayView text; ///< the element's bytes
    /// Of the form this program writes (seven keys in order, whole numbers, one content):
    /// `content` holds the raw bytes between the quotes of that content.
    bool usual = false;
    qint64 senderId = 100;
    qint64 messageType = 0;
    QByteArrayView content;
    ByteAnchor::Verdict verdict = ByteAnchor::Verdict::No;
};

/// The contents of an element, as the conversation shows them.
struct ScannedTurn {
    qint64 senderId = 100;
    qint64 messageType = 0;
    QStringList contents;
};

/// Reads a conversation file as bytes, element by element, without decoding it: it checks
/// that the text is a JSON array (as the conversation reader would accept it), counts its
/// elements and, in a search, stops at the elements whose content strings may hold the
/// query's anchor word. Only those are decoded, by whoever visits them.
///
/// What counts as JSON is what the conversation reader accepts, so a file the conversation
/// would open as damaged is damaged here too (its strings must be well-formed UTF-8).
///
/// The file is read in chunks into one buffer that is kept between files (it grows only
/// when one element is longer than a chunk), so memory stays flat however long a
/// conversation is.
///
/// One scanner serves one thread at a time.
class ConversationScanner
{
public:
    enum class Outcome {
        Finished, ///< the whole text was read and is a JSON array
        Stopped, ///< the visitor asked to stop
        Damaged, ///< the text is not a JSON array (`error` says where)
        ReadFailed, ///< the file could not be read (`error` says why)
        Cancelled,
    };
    /// Sees one element; returns false to stop the scan.
    using Visit = std::function<bool(const ScannedElement &)>;
    /// Reads up to `max` bytes into `to`: the count, 0 at the end, -1 on failure (errno).
    using Source = std::function<qint64(char *to, qint64 max)>;

    ConversationScanner();
    ~ConversationScanner();
    ConversationScanner(const ConversationScanner &) = delete;
    ConversationScanner &operator=(const ConversationScanner &) = delete;

    /// Visits the elements that may hold the anchor (a `Maybe` or `Certain` verdict). An
    /// empty anchor stops at every element with a string.
    Outcome search(int fd, const ByteAnchor &anchor, const Visit &visit,
        const std::atomic<bool> *cancel = nullptr);
    /// Visits every element.
    Outcome walk(int fd, const Visit &visit, const std::atomic<bool> *cancel = nullptr);
    /// `search` (with an anchor) or `walk` (without) over any source.
    Outcome scan(const Source &source, const ByteAnchor *anchor, const Visit &visit,
        const std::atomic<bool> *cancel = nullptr);

    /// The element of `length` bytes at `offset` of the file (index -1), or nothing when
    /// those bytes are not one element.
    std::optional<ScannedElement> elementAt(int fd, qint64 offset, qint64 length);

    /// Why the last scan found damage or failed to read.
    const QString &error() const { return m_error; }

    /// The size of the chunks read (tests use small chunks to cut elements anywhere).
    void setChunkSize(qsizetype bytes);

    /// The contents of a scanned element; nothing when the conversation could not show it
    /// as a message (a member of the wrong type).
    static std::optional<ScannedTurn> decode(const ScannedElement &element);

private:
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
    QString m_error;
};
