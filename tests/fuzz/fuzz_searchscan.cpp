// The search's byte scanner over a conversation file as it may be found on disk: the first
// line of the input is the query, the rest the file. The scanner must take the file as a
// conversation exactly when the conversation reader does, find exactly the turns that the
// reader's turns hold the query in, whatever the size of the chunks it reads, and point at
// bytes that read again as the same turn.
#include "fuzzsupport.h"

#include "chat/chatmessage.h"
#include "chat/conversationscanner.h"
#include "chat/conversationturn.h"
#include "chat/searchfold.h"
#include "chat/searchquery.h"

#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList folded(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        out.append(SearchFold::foldText(t));
    return out;
}

struct Found {
    QList<int> indices;
    QList<QPair<qint64, qint64>> places;
    bool readable = false;
};

Found scan(const QByteArray &text, const SearchQuery &query, qsizetype chunk)
{
    ConversationScanner scanner;
    scanner.setChunkSize(chunk);
    qsizetype at = 0;
    const auto source = [&](char *to, qint64 max) -> qint64 {
        const qint64 n = std::min<qint64>(max, text.size() - at);
        std::memcpy(to, text.constData() + at, size_t(n));
        at += n;
        return n;
    };
    Found found;
    const auto outcome = scanner.scan(source, &query.anchor(), [&](const ScannedElement &e) {
        if (e.verdict != ByteAnchor::Verdict::Certain || !query.anchorDecides()) {
            const auto turn = ConversationScanner::decode(e);
            if (!turn || !query.find(folded(turn->contents)))
                return true;
        }
        found.indices.append(e.index);
        found.places.append({ e.offset, e.text.size() });
        return true;
    });
    found.readable = outcome == ConversationScanner::Outcome::Finished;
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray input = Fuzz::bytesOf(data, size);
    const qsizetype line = input.indexOf('\n');
    if (line < 0)
        return 0;
    const SearchQuery query(QString::fromUtf8(input.left(line)));
    if (query.isEmpty())
        return 0;
    const QByteArray text = input.mid(line + 1);

    const Result<ConversationTurns> turns = ConversationFile::decodeTurns(text);
    const Found whole = scan(text, query, 1 << 20);
    if (whole.readable != turns.ok())
        std::abort(); // the scanner and the reader disagree on whether the file is readable
    if (!turns)
        return 0;
    QList<int> expected;
    for (int i = 0; i < turns->size(); ++i) {
        const Result<ChatMessage> m = turns->at(i).message();
        if (m && query.find(folded(m->messageContentList)))
            expected.append(i);
    }
    if (whole.indices != expected)
        std::abort(); // the scanner finds other turns than the reader's turns hold
    const Found chunked = scan(text, query, qsizetype(1 + size % 13));
    if (chunked.indices != expected || chunked.places != whole.places)
        std::abort(); // the chunks the file is read in change what is found

    const QString path = Fuzz::paths().conversationFile(QStringLiteral("FUZZ"));
    Fuzz::writeFile(path, text);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ConversationScanner scanner;
    for (qsizetype i = 0; i < whole.places.size(); ++i) {
        const auto element = scanner.elementAt(fd, whole.places[i].first, whole.places[i].second);
        const Result<ChatMessage> m = turns->at(whole.indices[i]).message();
        const auto turn = element ? ConversationScanner::decode(*element) : std::nullopt;
        if (!turn || turn->contents != m->messageContentList || turn->senderId != m->senderId)
            std::abort(); // the bytes found do not read as the turn they stand for
    }
    ::close(fd);
    return 0;
}
