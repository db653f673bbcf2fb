#include "chatfixture.h"

#include <QGuiApplication>

// The conversation tests run as one executable; each table-driven suite reports on its own.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failures = 0;
    failures += runChatMessageTests(argc, argv);
    failures += runChatListStoreTests(argc, argv);
    failures += runOpenConversationTests(argc, argv);
    failures += runChatModelTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
