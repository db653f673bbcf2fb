#pragma once

#include "app/pages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class AppSettings;
class ChatListStore;
class OpenConversation;

/// Where the window is, and the one way to go anywhere or back.
///
/// Two stacks of pages, each entry a page and its arguments: the root stack, whose bottom
/// is the start screen, the main page of the layout or an emergency page and above which
/// pages of their own are pushed; and the landscape main page's right panel, which reads
/// "请选择学生" while it is empty. Then the section the main page shows (conversations or
/// settings: the rail of the landscape page, the tabs of the portrait one).
///
/// The views draw this: a stack view follows `replaced`, `pushed` and `popped` of its
/// stack, and forwards taps to `open`, `close` and `back`; it keeps no record of its own of
/// what it shows.
class Navigation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Pages::Page rootPage READ rootPage NOTIFY rootChanged)
    Q_PROPERTY(Pages::Page mainPage READ mainPage CONSTANT)
    Q_PROPERTY(Section section READ section WRITE showSection NOTIFY sectionChanged)

public:
    enum class Stack { Root = 1, Panel };
    Q_ENUM(Stack)
    /// What the main page shows: the chat list with its tools, or the settings root page.
    enum class Section { Conversations = 1, Settings };
    Q_ENUM(Section)

    /// One page on a stack.
    struct Entry {
        Page page;
        QVariantMap arguments;
    };

    Navigation(AppSettings &settings, ChatListStore &chatList, OpenConversation &conversation,
        QObject *parent = nullptr);

    /// Chosen from `applyLandscape`, which no screen changes while the application runs.
    bool landscape() const;
    /// The main page of the layout: `Landscape` or `Portrait`.
    Page mainPage() const { return landscape() ? Page::Landscape : Page::Portrait; }
    /// The page at the bottom of the root stack.
    Page rootPage() const { return m_root.first().page; }
    const QList<Entry> &entries(Stack stack) const;

    /// Makes `page` the only page of the root stack (the shell: the start screen gives way
    /// to the main page or an emergency page). Nothing happens when it is there already.
    void showRoot(Page page);

    /// Opens `page` where it belongs: a page of the right panel replaces what the panel
    /// shows while the landscape main page is in front, and any other page is pushed as a
    /// page of its own. `arguments` are the page's properties.
    Q_INVOKABLE void open(Pages::Page page, const QVariantMap &arguments = {});
    /// `open`, but a page of the right panel goes on top of what the panel shows (a page
    /// opened from another one, which goes back to it).
    Q_INVOKABLE void openOnTop(Pages::Page page, const QVariantMap &arguments = {});
    /// Closes the top-most `page` wherever it shows, with what was opened above it; the
    /// page below shows again (in the right panel, its placeholder after the last page).
    /// Nothing happens when it is not open.
    Q_INVOKABLE void close(Pages::Page page);
    /// Back, from whatever asks (a page's back button, Escape, Alt+Left once the dialogs
    /// are closed): the top-most page of its own goes, else the top page of the right panel
    /// when another is below it. On the portrait main page nothing goes and
    /// `backFromMainPage` is emitted (the shell's press-twice-to-leave rule). False when
    /// there was nothing to go back from.
    Q_INVOKABLE bool back();

    /// The QML file of `page`, for the views that place pages and parts themselves.
    Q_INVOKABLE QUrl source(Pages::Page page) const;

    Section section() const { return m_section; }
    Q_INVOKABLE void showSection(Section section);

    /// Opens a chat by its id, as a tap on its row does (the open chat is saved first) and
    /// shows the conversation screen with `messageIndex` (the turn to bring into view, -1
    /// for the newest) as its `messageIndex` argument. A chat that is no longer in the chat
    /// list opens nothing and is logged.
    Q_INVOKABLE void openChat(const QString &chatId, int messageIndex = -1);
    /// Shows the conversation screen of the chat that has just opened (`opened` of the
    /// open conversation), with the turn `openChat` asked for when it is that chat.
    void showOpenChat();

Q_SIGNALS:
    void rootChanged();
    void sectionChanged();
    /// `stack` now holds only the page of `source`; views replace everything they show.
    void replaced(Navigation::Stack stack, const QUrl &source, const QVariantMap &arguments);
    void pushed(Navigation::Stack stack, const QUrl &source, const QVariantMap &arguments);
    /// `stack` keeps its first `depth` pages (for the right panel, 0: its placeholder).
    void popped(Navigation::Stack stack, int depth);
    /// Back on the portrait main page, with nothing to close.
    void backFromMainPage();

private:
    bool inPanel(Page page) const;
    void push(Stack stack, Entry entry);
    void popTo(Stack stack, int depth);
    QList<Entry> &entriesOf(Stack stack);

    AppSettings &m_settings;
    ChatListStore &m_chatList;
    OpenConversation &m_conversation;
    QList<Entry> m_root { { Page::Start, {} } };
    QList<Entry> m_panel;
    Section m_section = Section::Conversations;
    /// The chat `openChat` is opening and the turn to show there.
    QString m_targetChat;
    int m_targetMessage = -1;
};
