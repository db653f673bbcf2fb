// The chat list file as it may be found on disk, loaded by the chat list store; the groups
// it keeps must survive being written back and loaded again.
#include "fuzzsupport.h"

#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "storage/safewriter.h"
#include "students/studentcatalogue.h"

#include <QCoroTask>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static SafeWriter writer;
    static Interaction ui;
    static StudentCatalogue catalogue(Fuzz::paths(), nullptr, nullptr);
    Fuzz::writeFile(Fuzz::paths().chatListFile(), Fuzz::bytesOf(data, size));
    ChatListStore store(Fuzz::paths(), writer, ui, catalogue);
    if (!store.loadChatList())
        return 0;
    const QList<ChatTileGroup> groups = store.groups();
    QJsonArray written;
    for (const ChatTileGroup &group : groups)
        written.append(group.toJson());
    for (const QJsonValue &value : std::as_const(written)) {
        const Result<ChatTileGroup> group = ChatTileGroup::fromJson(value.toObject());
        if (!group || group->toJson() != value.toObject())
            std::abort(); // a kept group does not read back as written
    }
    return 0;
}
