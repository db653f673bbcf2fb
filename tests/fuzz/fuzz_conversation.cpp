// A conversation file as it may be found on disk: read, every element read as a message,
// and the messages written back must read again to the same messages. Read into compact
// turns, the file gives the same turns, records and text as read as JSON.
#include "fuzzsupport.h"

#include "chat/chatmessage.h"
#include "chat/conversationturn.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QString path = Fuzz::paths().conversationFile(QStringLiteral("FUZZ"));
    Fuzz::writeFile(path, Fuzz::bytesOf(data, size));
    const Result<QJsonArray> read = ConversationFile::read(path);
    const Result<ConversationTurns> turns = ConversationFile::readTurns(path);
    if (turns.ok() != read.ok())
        std::abort(); // the two readers disagree on whether the file is readable
    if (!read)
        return 0;
    if (turns->size() != read->size()
        || ConversationFile::encode(*turns) != ConversationFile::encode(*read))
        std::abort(); // compact turns would be written otherwise than they were read
    for (qsizetype i = 0; i < read->size(); ++i) {
        const Result<ChatMessage> shown = ChatMessage::fromJson(read->at(i).toObject());
        const Result<ChatMessage> message = turns->at(i).message();
        if (shown.ok() != message.ok() || (shown.ok() && *shown != *message))
            std::abort(); // a compact turn shows another record
    }
    QJsonArray kept;
    for (const QJsonValue &element : *read) {
        const Result<ChatMessage> message = ChatMessage::fromJson(element.toObject());
        if (message)
            kept.append(message->toJson());
    }
    Fuzz::writeFile(path, ConversationFile::encode(kept));
    const Result<QJsonArray> again = ConversationFile::read(path);
    if (!again || *again != kept)
        std::abort(); // what we wrote does not read back as written
    return 0;
}
