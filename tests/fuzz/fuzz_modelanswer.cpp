// A chat-completions answer as a model service may send it: the body decoded, the choice
// read, and the arguments of every tool call decoded.
#include "fuzzsupport.h"

#include "ai/aiturn.h"
#include "ai/chatcompletionsclient.h"

#include <QJsonArray>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QJsonValue body = ChatCompletionsClient::decodeBody(Fuzz::bytesOf(data, size));
    const AiTurn::Choice choice = AiTurn::readChoice(body);
    for (const QJsonValue &call : choice.toolCalls.toArray()) {
        const QJsonObject function = call.toObject().value(QStringLiteral("function")).toObject();
        AiTurn::normalisedToolName(function.value(QStringLiteral("name")).toString());
        AiTurn::decodedArguments(function.value(QStringLiteral("arguments")));
    }
    AiTurn::scrubDataUrls(choice.content);
    AiTurn::failureText(choice.problem);
    return 0;
}
