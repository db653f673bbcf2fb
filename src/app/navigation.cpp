#include "app/navigation.h"

#include "base/async.h"
#include "base/log.h"
#include "chat/chatliststore.h"
#include "chat/openconversation.h"
#include "storage/appsettings.h"

Navigation::Navigation(
    AppSettings &settings, ChatListStore &chatList, OpenConversation &conversation, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_chatList(chatList)
    , m_conversation(conversation)
{
}

bool Navigation::landscape() const
{
    return m_settings.applyLandscape();
}

const QList<Navigation::Entry> &Navigation::entries(Stack stack) const
{
    return stack == Stack::Panel ? m_panel : m_root;
}

QList<Navigation::Entry> &Navigation::entriesOf(Stack stack)
{
    return stack == Stack::Panel ? m_panel : m_root;
}

void Navigation::showRoot(Page page)
{
    const Pages::Hosting hosting = Pages::hosting(page);
    if (!Pages::known(page) || hosting == Pages::Hosting::Part
        || hosting == Pages::Hosting::OwnPage) {
        Log::fault(QStringLiteral("这个页面不能作为根页面: ") + Pages::name(page));
        return;
    }
    if (rootPage() == page)
        return;
    m_root = { { page, {} } };
    m_panel.clear();
    Q_EMIT rootChanged();
    Q_EMIT replaced(Stack::Root, Pages::source(page), {});
}

bool Navigation::inPanel(Page page) const
{
    return Pages::hosting(page) == Pages::Hosting::Panel && landscape() && rootPage() == mainPage();
}

void Navigation::open(Page page, const QVariantMap &arguments)
{
    if (!Pages::known(page) || Pages::hosting(page) == Pages::Hosting::Part
        || Pages::hosting(page) == Pages::Hosting::Root) {
        Log::fault(QStringLiteral("没有这个页面: ") + Pages::name(page));
        return;
    }
    if (inPanel(page)) {
        m_panel = { { page, arguments } };
        Q_EMIT replaced(Stack::Panel, Pages::source(page), arguments);
        return;
    }
    push(Stack::Root, { page, arguments });
}

void Navigation::openOnTop(Page page, const QVariantMap &arguments)
{
    if (!Pages::known(page) || Pages::hosting(page) == Pages::Hosting::Part
        || Pages::hosting(page) == Pages::Hosting::Root) {
        Log::fault(QStringLiteral("没有这个页面: ") + Pages::name(page));
        return;
    }
    push(inPanel(page) ? Stack::Panel : Stack::Root, { page, arguments });
}

void Navigation::push(Stack stack, Entry entry)
{
    const QUrl source = Pages::source(entry.page);
    const QVariantMap arguments = entry.arguments;
    entriesOf(stack).append(std::move(entry));
    Q_EMIT pushed(stack, source, arguments);
}

void Navigation::popTo(Stack stack, int depth)
{
    QList<Entry> &entries = entriesOf(stack);
    if (depth >= entries.size())
        return;
    entries.resize(depth);
    Q_EMIT popped(stack, depth);
}

void Navigation::close(Page page)
{
    if (!Pages::known(page)) {
        Log::fault(QStringLiteral("没有这个页面: ") + Pages::name(page));
        return;
    }
    for (qsizetype i = m_panel.size() - 1; i >= 0; --i) {
        if (m_panel.at(i).page == page) {
            popTo(Stack::Panel, int(i));
            return;
        }
    }
    // The bottom of the root stack is never closed: it is replaced.
    for (qsizetype i = m_root.size() - 1; i > 0; --i) {
        if (m_root.at(i).page == page) {
            popTo(Stack::Root, int(i));
            return;
        }
    }
}

bool Navigation::back()
{
    if (m_root.size() > 1) {
        popTo(Stack::Root, int(m_root.size()) - 1);
        return true;
    }
    if (m_panel.size() > 1) {
        popTo(Stack::Panel, int(m_panel.size()) - 1);
        return true;
    }
    if (rootPage() == Page::Portrait) {
        Q_EMIT backFromMainPage();
        return true;
    }
    return false;
}

QUrl Navigation::source(Page page) const
{
    return Pages::source(page);
}

void Navigation::showSection(Section section)
{
    if (section != Section::Conversations && section != Section::Settings) {
        Log::fault(QStringLiteral("没有这个栏目: ") + QString::number(int(section)));
        return;
    }
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

void Navigation::openChat(const QString &chatId, int messageIndex)
{
    const std::optional<ChatTile> tile = m_chatList.findChat(chatId);
    if (!tile) {
        Log::line(QStringLiteral("要打开的聊天已不存在: ") + chatId);
        return;
    }
    m_targetChat = chatId;
    m_targetMessage = messageIndex;
    Async::start(
        m_conversation.openChat(*tile,
            landscape() ? OpenConversation::Layout::Landscape : OpenConversation::Layout::Portrait),
        QStringLiteral("打开聊天"));
}

void Navigation::showOpenChat()
{
    QVariantMap arguments;
    if (!m_targetChat.isEmpty() && m_targetChat == m_conversation.chatId() && m_targetMessage >= 0)
        arguments.insert(QStringLiteral("messageIndex"), m_targetMessage);
    m_targetChat.clear();
    m_targetMessage = -1;
    // A page of its own still showing another chat (one opened from a notification) goes
    // first, so conversation screens do not stack.
    if (!inPanel(Pages::conversationScreen()))
        close(Pages::conversationScreen());
    open(Pages::conversationScreen(), arguments);
}
