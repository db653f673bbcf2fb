/*
 * Reads a conversation file as raw bytes and splits its top-level JSON array into elements without
 * building a document. `search` and `walk` both run `scan`, a state machine over a sliding buffer:
 * it parses what it holds, hands elements to the visitor, and reads more when a step runs short.
 * `elementAt` fetches one element again by its offset and length, and `decode` turns an element
 * into sender, type and contents. Scans and `elementAt` share the same buffer, so a visitor must
 * not call either on the scanner that is calling it.
 */
#include "chat/conversationscanner.h"

#include "base/fd.h"
#include "chat/conversationturn.h"
#include "chat/scancursor.h"
#include "chat/searchbytes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

using namespace ScanCursor;

constexpr qsizetype DefaultChunk = 1 << 20;
/// Bytes after the data that vector loads may touch.
constexpr qsizetype Padding = 64;

QString damage(qint64 at)
{
    return QStringLiteral("聊天记录不是 JSON 数组（第 %1 字节）").arg(at);
}

} // namespace

/// The bytes read so far that are not yet taken, with room for vector loads past them.
class ConversationScanner::Buffer
{
public:
    // Its size counts the padding, while `capacity` leaves it out: an empty vector has capacity
    // -64, so the first `reserve` allocates.
    std::vector<char> bytes;
    qsizetype chunk = DefaultChunk;
    qsizetype length = 0; ///< bytes of data held
    qint64 base = 0; ///< file offset of the first byte held
    QByteArray lastName; ///< see `Cursor::name`

    char *data() { return bytes.data(); }
    qsizetype capacity() const { return qsizetype(bytes.size()) - Padding; }

    // Growing may move the bytes, so pointers into the buffer must be made anew afterwards.
    void reserve(qsizetype size)
    {
        if (capacity() < size)
            bytes.resize(size_t(size + Padding));
    }

    // Needed after every change of `length`, as the bytes behind the data may be left from earlier
    // reads.
    void pad() { std::memset(data() + length, 0, size_t(Padding)); }

    /// After a scan: a buffer grown for one long element is given back.
    void trim()
    {
        // With the default chunk, capacities up to 4 MiB are kept and one of 8 MiB goes back to 1
        // MiB. Held data may be cut off, so this runs only as a scan returns.
        if (capacity() > 4 * chunk) {
            bytes.resize(size_t(chunk + Padding));
            bytes.shrink_to_fit();
        }
    }
};

ConversationScanner::ConversationScanner()
    : m_buffer(std::make_unique<Buffer>())
{
}

ConversationScanner::~ConversationScanner() = default;

void ConversationScanner::setChunkSize(qsizetype bytes)
{
    // A chunk of 0 would ask for reads of no bytes, and their result 0 would pass for the end of
    // the file.
    m_buffer->chunk = std::max<qsizetype>(bytes, 1);
}

namespace {

ConversationScanner::Source fileSource(int fd)
{
    return [fd](char *to, qint64 max) -> qint64 {
        for (;;) {
            const ssize_t n = ::read(fd, to, size_t(max));
            // A read interrupted by a signal is repeated; other failures return -1 with `errno`
            // set, which `scan` turns into its error text.
            if (n >= 0 || errno != EINTR)
                return n;
        }
    };
}

} // namespace

ConversationScanner::Outcome ConversationScanner::search(
    int fd, const ByteAnchor &anchor, const Visit &visit, const std::atomic<bool> *cancel)
{
    return scan(fileSource(fd), &anchor, visit, cancel);
}

ConversationScanner::Outcome ConversationScanner::walk(
    int fd, const Visit &visit, const std::atomic<bool> *cancel)
{
    return scan(fileSource(fd), nullptr, visit, cancel);
}

ConversationScanner::Outcome ConversationScanner::scan(const Source &source,
    const ByteAnchor *anchor, const Visit &visit, const std::atomic<bool> *cancel)
{
    // "[1,2]" passes through Start, Open, Element, After, Element, After and Tail. Open differs
    // from Element in accepting "]", which makes "[]" an empty array.
    enum class State { Start, Open, Element, After, Tail };
    Buffer &b = *m_buffer;
    b.reserve(b.chunk);
    b.length = 0;
    b.base = 0;
    b.pad();
    m_error.clear();
    const Probe probe(anchor);
    const Probe plain(nullptr);
    qsizetype pos = 0;
    bool eof = false;
    State state = State::Start;
    int index = 0;

    const auto finish = [&](Outcome outcome) {
        b.trim();
        return outcome;
    };

    for (;;) {
        // Looked at once per round of reading, not per element, so a cancelled scan still finishes
        // the bytes it holds.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return finish(Outcome::Cancelled);
        // Made anew each round because the buffer may have moved or grown; it resumes at `pos`,
        // the start of the first step not completed.
        Cursor c { b.data() + pos, b.data() + b.length, anchor, &probe, &plain, &b.lastName };
        Parse r = Parse::Ok;
        while (r == Parse::Ok) {
            switch (state) {
            case State::Start:
                if (b.base + pos == 0) {
                    // A byte order mark can only be ruled out with three bytes or at the end of
                    // the file. The two-byte file "[]" therefore waits until a read returns 0.
                    if (c.end - c.p < 3 && !eof) {
                        r = Parse::Short;
                        break;
                    }
                    if (c.end - c.p >= 3 && std::memcmp(c.p, "\xEF\xBB\xBF", 3) == 0)
                        c.p += 3;
                }
                if (!c.space()) {
                    // Nothing but white space: an empty conversation.
                    if (eof)
                        return finish(Outcome::Finished);
                    r = Parse::Short;
                    break;
                }
                if (*c.p != '[') {
                    r = Parse::Bad;
                    break;
                }
                ++c.p;
                state = State::Open;
                break;
            case State::Open:
                if (!c.space()) {
                    r = Parse::Short;
                    break;
                }
                if (*c.p == ']') {
                    ++c.p;
                    state = State::Tail;
                } else {
                    state = State::Element;
                }
                break;
            case State::Element: {
                if (!c.space()) {
                    r = Parse::Short;
                    break;
                }
                ScannedElement e;
                const char *start = c.p;
                // An element cut off by the end of the data is parsed again from its start after
                // the next read; it has not been counted or visited yet.
                if ((r = c.element(&e)) != Parse::Ok)
                    break;
                e.index = index++;
                e.offset = b.base + (start - b.data());
                // Elements ruled out by the anchor are skipped but have still taken an index, so
                // indexes are positions in the whole array. A visitor returning false ends the
                // scan, and the rest of the file is not checked.
                if ((!anchor || e.verdict != Verdict::No) && !visit(e))
                    return finish(Outcome::Stopped);
                state = State::After;
                break;
            }
            case State::After:
                if (!c.space()) {
                    r = Parse::Short;
                    break;
                }
                if (*c.p == ',') {
                    state = State::Element;
                } else if (*c.p == ']') {
                    state = State::Tail;
                } else {
                    // This leaves the switch before the increment below, so the error names the
                    // offending byte.
                    r = Parse::Bad;
                    break;
                }
                ++c.p;
                break;
            case State::Tail:
                if (!c.space()) {
                    if (eof)
                        return finish(Outcome::Finished);
                    r = Parse::Short;
                    break;
                }
                r = Parse::Bad;
                break;
            }
            // Only completed steps are taken; a short one keeps its bytes for the next round.
            if (r == Parse::Ok)
                pos = c.p - b.data();
        }
        // Running short after the end of the file means the array was cut off. Elements visited
        // before the damage have already been delivered.
        if (r != Parse::Short || eof) {
            m_error = damage(b.base + (c.p - b.data()));
            return finish(Outcome::Damaged);
        }
        // What is not taken yet moves to the front, and the buffer grows only when one
        // element fills it.
        if (pos > 0) {
            std::memmove(b.data(), b.data() + pos, size_t(b.length - pos));
            // Keeps `base` plus a buffer position equal to the file offset: with 100 bytes held
            // and 70 taken, 30 remain and `base` rises by 70.
            b.base += pos;
            b.length -= pos;
            pos = 0;
        }
        // Without free room the read would ask for 0 bytes and be mistaken for the end of the
        // file.
        if (b.length == b.capacity())
            b.reserve(b.capacity() * 2);
        const qint64 n
            = source(b.data() + b.length, std::min<qint64>(b.capacity() - b.length, b.chunk));
        if (n < 0) {
            m_error = FdIo::errnoText(errno);
            return finish(Outcome::ReadFailed);
        }
        // One more round follows, in which the state decides whether the file may end here.
        if (n == 0)
            eof = true;
        b.length += n;
        b.pad();
    }
}

std::optional<ScannedElement> ConversationScanner::elementAt(int fd, qint64 offset, qint64 length)
{
    Buffer &b = *m_buffer;
    if (length <= 0 || offset < 0)
        return std::nullopt;
    // The padding behind `length` also gives room for the bracket added below.
    b.reserve(length);
    qint64 got = 0;
    while (got < length) {
        // `pread` leaves the descriptor's position alone. A result of 0 means the file is now too
        // short to hold the element.
        const ssize_t n = ::pread(fd, b.data() + got, size_t(length - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    b.length = length;
    b.base = offset;
    b.pad();
    const Probe plain(nullptr);
    Cursor c { b.data(), b.data() + length, nullptr, &plain, &plain, &b.lastName };
    ScannedElement e;
    e.index = -1;
    e.offset = offset;
    // The element is followed by at least "]" in its file, so a token it ends with is
    // complete here only if the text has one more byte: a closing bracket is added.
    b.data()[length] = ']';
    c.end = b.data() + length + 1;
    // The element must fill the range exactly: if 120 bytes were asked for and an element ends
    // after 100, the file has changed and nothing is returned.
    if (c.element(&e) != Parse::Ok || c.p != b.data() + length)
        return std::nullopt;
    return e;
}

std::optional<ScannedTurn> ConversationScanner::decode(const ScannedElement &element)
{
    // The usual form has a single content string, which is decoded straight from its bytes without
    // a JSON document.
    if (element.usual) {
        ScannedTurn turn { element.senderId, element.messageType, {} };
        turn.contents.append(SearchBytes::decodeString(
            element.content.data(), element.content.data() + element.content.size()));
        return turn;
    }
    // Any other form is read the way the conversation reads it.
    QByteArray wrapped;
    // The brackets let an element of any JSON type be parsed as a document, and the size check
    // refuses text that holds more than one element.
    wrapped.reserve(element.text.size() + 2);
    wrapped += '[';
    wrapped += element.text;
    wrapped += ']';
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()
        || document.array().size() != 1)
        return std::nullopt;
    const Result<ChatMessage> message
        = ConversationTurn::fromJson(document.array().at(0)).message();
    if (!message)
        return std::nullopt;
    return ScannedTurn { message->senderId, message->messageType, message->messageContentList };
}
