#include "chat/conversationturn.h"

#include "storage/storefiles.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>

#include <atomic>
#include <limits>

namespace {

bool fitsInt32(qint64 n)
{
    return n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max();
}

} // namespace

quint64 ConversationTurn::newKey()
{
    static std::atomic<quint64> next { 1 };
    return next.fetch_add(1, std::memory_order_relaxed);
}

ConversationTurn ConversationTurn::fromJson(const QJsonValue &element)
{
    ConversationTurn turn;
    if (element.isObject() && turn.takeUsual(element.toObject()))
        return turn;
    turn = ConversationTurn();
    turn.m_other.append(element);
    return turn;
}

ConversationTurn ConversationTurn::fromMessage(const ChatMessage &message)
{
    if (!message.storageInfo.isEmpty() || message.messageContentList.size() != 1
        || !fitsInt32(message.senderSkinIndex) || !fitsInt32(message.messageType))
        return fromJson(message.toJson());
    ConversationTurn turn;
    turn.m_senderId = message.senderId;
    turn.m_skin = qint32(message.senderSkinIndex);
    turn.m_type = qint32(message.messageType);
    turn.m_name = message.sendMessageName;
    turn.m_content = message.messageContentList.first();
    turn.m_boxAlign = message.boxAlign;
    return turn;
}

bool ConversationTurn::takeUsual(const QJsonObject &object)
{
    // Seven members and the seven keys present: nothing else is there.
    if (object.size() != 7)
        return false;
    const std::optional<qint64> sender = Json::integer(object.value(TurnKey::SenderId));
    const std::optional<qint64> skin = Json::integer(object.value(TurnKey::Skin));
    const std::optional<qint64> type = Json::integer(object.value(TurnKey::Type));
    const QJsonValue name = object.value(TurnKey::Name);
    const QJsonValue contents = object.value(TurnKey::Contents);
    const QJsonValue align = object.value(TurnKey::Align);
    const QJsonValue storage = object.value(TurnKey::Storage);
    if (!sender || !skin || !type || !fitsInt32(*skin) || !fitsInt32(*type) || !name.isString()
        || !contents.isArray() || !align.isBool() || !storage.isObject()
        || !storage.toObject().isEmpty())
        return false;
    const QJsonArray list = contents.toArray();
    if (list.size() != 1 || !list.at(0).isString())
        return false;
    m_senderId = *sender;
    m_skin = qint32(*skin);
    m_type = qint32(*type);
    m_name = name.toString();
    m_content = list.at(0).toString();
    m_boxAlign = align.toBool();
    // A number Qt holds as a fraction-free double may be written otherwise than the whole
    // number it stands for; such a turn keeps its JSON form.
    QByteArray plain;
    appendTo(plain);
    QByteArray stored;
    ConversationFile::appendElement(stored, object);
    return plain == stored;
}

QJsonValue ConversationTurn::toJson() const
{
    if (!isUsual())
        return m_other.at(0);
    return message().value().toJson();
}

Result<ChatMessage> ConversationTurn::message() const
{
    if (!isUsual())
        return ChatMessage::fromJson(m_other.at(0).toObject());
    ChatMessage m;
    m.senderId = m_senderId;
    m.senderSkinIndex = m_skin;
    m.messageType = m_type;
    m.sendMessageName = m_name;
    m.messageContentList = QStringList { m_content };
    m.boxAlign = m_boxAlign;
    return m;
}

std::optional<qint64> ConversationTurn::senderId() const
{
    if (!isUsual())
        return Json::integer(m_other.at(0).toObject().value(TurnKey::SenderId));
    return m_senderId;
}

void ConversationTurn::appendTo(QByteArray &out) const
{
    if (!isUsual()) {
        ConversationFile::appendElement(out, m_other.at(0));
        return;
    }
    out += R"({"senderId":)";
    out += QByteArray::number(m_senderId);
    out += R"(,"senderSkinIndex":)";
    out += QByteArray::number(m_skin);
    out += R"(,"messageType":)";
    out += QByteArray::number(m_type);
    out += R"(,"sendMessageName":)";
    Json::appendString(out, m_name);
    out += R"(,"messageContentList":[)";
    Json::appendString(out, m_content);
    out += ']';
    out += m_boxAlign ? R"(,"boxAlign":true)" : R"(,"boxAlign":false)";
    out += R"(,"storageInfo":{}})";
}

/// Reads conversation text of the form this program writes straight into turns. Elements
/// of any other form are handed to Qt's parser one by one; whenever the text is not an
/// array of well-formed elements the reader gives up and the whole text goes the usual way,
/// so failures and their messages stay those of the JSON parser.
class ConversationReader
{
public:
    explicit ConversationReader(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    /// The turns, or nothing when the text is to be read by the JSON parser.
    std::optional<ConversationTurns> read()
    {
        ConversationTurns turns;
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (take(']'))
            return atEnd() ? std::optional(std::move(turns)) : std::nullopt;
        // Each turn of the usual form starts with its sender (inside strings the quotes are
        // escaped); the list is made the right size at once, without growing or trimming.
        turns.reserve(QByteArrayView(m_at, m_end).count(R"({"senderId":)"));
        for (;;) {
            const char *start = m_at;
            ConversationTurn turn;
            if (!usualTurn(&turn)) {
                m_at = start;
                if (!otherTurn(&turn))
                    return std::nullopt;
            }
            turns.append(std::move(turn));
            skipSpace();
            if (take(']'))
                break;
            if (!take(','))
                return std::nullopt;
            skipSpace();
        }
        skipSpace();
        if (!atEnd())
            return std::nullopt;
        if (turns.capacity() > turns.size() + turns.size() / 8 + 16)
            turns.squeeze();
        return turns;
    }

private:
    bool atEnd() const { return m_at == m_end; }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool literal(QByteArrayView text)
    {
        if (m_end - m_at < text.size() || QByteArrayView(m_at, text.size()) != text)
            return false;
        m_at += text.size();
        return true;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipSpace()
    {
        while (m_at != m_end && isSpace(*m_at))
            ++m_at;
    }

    /// A whole number without fraction, exponent or leading zeros, of at most 18 digits.
    bool integer(qint64 *out)
    {
        const bool negative = take('-');
        const char *digits = m_at;
        qint64 n = 0;
        const auto isDigit = [this] { return m_at != m_end && *m_at >= '0' && *m_at <= '9'; };
        while (isDigit() && m_at - digits < 18) {
            n = n * 10 + (*m_at - '0');
            ++m_at;
        }
        const qsizetype count = m_at - digits;
        if (count == 0 || isDigit() || (count > 1 && *digits == '0'))
            return false;
        *out = negative ? -n : n;
        return true;
    }

    bool integer32(qint32 *out)
    {
        qint64 n = 0;
        if (!integer(&n) || !fitsInt32(n))
            return false;
        *out = qint32(n);
        return true;
    }

    /// The length of the well-formed UTF-8 sequence at `m_at` (not ASCII), 0 when it is not.
    qsizetype sequenceLength() const
    {
        const auto byte = [this](qsizetype i) {
            return m_end - m_at > i ? static_cast<unsigned char>(m_at[i]) : 0u;
        };
        const auto follows = [&](qsizetype i, unsigned low = 0x80, unsigned high = 0xBF) {
            const unsigned b = byte(i);
            return b >= low && b <= high;
        };
        const unsigned lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF)
            return follows(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            return follows(1, low, high) && follows(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
        }
        return 0;
    }

    /// A string of well-formed UTF-8 without control characters or \u escapes. Names are
    /// shared: a speaker's name is one string however many turns name it.
    bool string(QString *out, bool shared)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        bool escaped = false;
        for (;;) {
            if (m_at == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"')
                break;
            if (c == '\\') {
                if (m_end - m_at < 2 || !isSimpleEscape(m_at[1]))
                    return false;
                escaped = true;
                m_at += 2;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++m_at;
            } else {
                const qsizetype n = sequenceLength();
                if (n == 0)
                    return false;
                m_at += n;
            }
        }
        const QByteArrayView raw(start, m_at);
        ++m_at;
        if (shared) {
            const auto known = m_names.constFind(raw);
            if (known != m_names.constEnd()) {
                *out = known.value();
                return true;
            }
        }
        *out = escaped ? QString::fromUtf8(unescape(raw)) : QString::fromUtf8(raw);
        // The decoder makes room for one character per byte; Chinese text takes a third of
        // it, and the turns are kept for as long as the chat is open.
        if (out->capacity() - out->size() > 8)
            out->squeeze();
        if (shared)
            m_names.insert(raw, *out);
        return true;
    }

    static bool isSimpleEscape(char c)
    {
        switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
        }
    }

    static QByteArray unescape(QByteArrayView raw)
    {
        QByteArray text;
        text.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '\\') {
                switch (raw[++i]) {
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    c = raw[i];
                }
            }
            text += c;
        }
        return text;
    }

    /// A turn exactly as `ConversationTurn::appendTo` writes one of the usual form.
    bool usualTurn(ConversationTurn *turn)
    {
        if (!literal(R"({"senderId":)") || !integer(&turn->m_senderId)
            || !literal(R"(,"senderSkinIndex":)") || !integer32(&turn->m_skin)
            || !literal(R"(,"messageType":)") || !integer32(&turn->m_type)
            || !literal(R"(,"sendMessageName":)") || !string(&turn->m_name, true)
            || !literal(R"(,"messageContentList":[)") || !string(&turn->m_content, false)
            || !take(']'))
            return false;
        if (literal(R"(,"boxAlign":true)"))
            turn->m_boxAlign = true;
        else if (!literal(R"(,"boxAlign":false)"))
            return false;
        return literal(R"(,"storageInfo":{}})");
    }

    /// Any other element: found by its brackets and quotes, then parsed by Qt's parser.
    bool otherTurn(ConversationTurn *turn)
    {
        const char *start = m_at;
        if (!skipValue())
            return false;
        QByteArray wrapped;
        wrapped.reserve(m_at - start + 2);
        wrapped += '[';
        wrapped += QByteArrayView(start, m_at);
        wrapped += ']';
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()
            || document.array().size() != 1)
            return false;
        *turn = ConversationTurn::fromJson(document.array().at(0));
        return true;
    }

    /// Moves past one value without checking it.
    bool skipValue()
    {
        if (atEnd())
            return false;
        if (*m_at == '"')
            return skipString();
        if (*m_at == '{' || *m_at == '[') {
            int depth = 0;
            while (m_at != m_end) {
                const char c = *m_at;
                if (c == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                ++m_at;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
            return false;
        }
        const char *start = m_at;
        while (m_at != m_end && !isSpace(*m_at) && *m_at != ',' && *m_at != ']' && *m_at != '}')
            ++m_at;
        return m_at != start;
    }

    bool skipString()
    {
        ++m_at;
        while (m_at != m_end) {
            if (*m_at == '\\') {
                m_at += std::min<qsizetype>(2, m_end - m_at);
                continue;
            }
            if (*m_at++ == '"')
                return true;
        }
        return false;
    }

    const char *m_at;
    const char *m_end;
    QHash<QByteArrayView, QString> m_names;
};

namespace ConversationFile {

QByteArray encode(const ConversationTurns &turns)
{
    QByteArray out;
    // Roughly the size of the text, so the buffer grows a few times at most.
    out.reserve(turns.size() * 256 + 2);
    Json::appendArray(
        out, turns, [](QByteArray &o, const ConversationTurn &turn) { turn.appendTo(o); });
    return out;
}

Result<ConversationTurns> decodeTurns(const QByteArray &bytes)
{
    // The text the JSON reader would see: without a byte-order mark and surrounding space.
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    if (std::optional<ConversationTurns> turns = ConversationReader(text).read())
        return std::move(*turns);
    const Result<QJsonArray> elements = decode(bytes);
    if (!elements)
        return elements.error();
    return turnsFrom(*elements);
}

Result<ConversationTurns> readTurns(const QString &path)
{
    if (!QFile::exists(path))
        return ConversationTurns();
    const Result<QByteArray> bytes = StoreFiles::readFile(path);
    if (!bytes)
        return bytes.error();
    return decodeTurns(*bytes);
}

ConversationTurns turnsFrom(const QJsonArray &elements)
{
    ConversationTurns turns;
    turns.reserve(elements.size());
    for (const QJsonValue &element : elements)
        turns.append(ConversationTurn::fromJson(element));
    return turns;
}

QJsonArray toJson(const ConversationTurns &turns)
{
    QJsonArray elements;
    for (const ConversationTurn &turn : turns)
        elements.append(turn.toJson());
    return elements;
}

} // namespace ConversationFile
