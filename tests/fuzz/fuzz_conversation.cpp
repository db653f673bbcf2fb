// A conversation file as it may be found on disk: read, every element read as a message,
// and the messages written back must read again to the same messages.
#include "fuzzsupport.h"

#include "chat/chatmessage.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QString path = Fuzz::paths().conversationFile(QStringLiteral("FUZZ"));
    Fuzz::writeFile(path, Fuzz::bytesOf(data, size));
    const Result<QJsonArray> read = ConversationFile::read(path);
    if (!read)
        return 0;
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
