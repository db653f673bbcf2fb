#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

class AppSettings;
class ChatListStore;
class DataPaths;
class Interaction;
class StudentCatalogue;

/// What the chat list screen asks for: the birthday rows, the group and chat menus with
/// their questions, the new-group dialog, a new AI chat in either layout, and the portrait
/// page's celebration code.
///
/// The screen only shows its own dialogs (the two menus, the group list) and hands their
/// answers here; questions, toasts, the busy overlay and the student picker go through
/// `Interaction`, so every flow also runs without a screen. Each `Q_INVOKABLE` action
/// starts its flow and returns at once; the awaitable form is beside it.
class ChatListController : public QObject
{
    Q_OBJECT
    /// The students whose birthday is near, in the catalogue's order:
    /// [{studentId, name (display name, skin 0), text ("距离她的生日还有N天" or
    /// "今天是她的生日哦！"), today (the birthday is today)}].
    Q_PROPERTY(QVariantList birthdays READ birthdays NOTIFY birthdaysChanged)
public:
    ChatListController(ChatListStore &store, StudentCatalogue &catalogue, Interaction &ui,
        const DataPaths &paths, const AppSettings &settings, QObject *parent = nullptr);

    QVariantList birthdays() const;
    /// The second line of a birthday row for `days` left (0 is today).
    static QString birthdayText(int days);

    /// The chat menu's "未读消息数" field as a count: a decimal integer, 0 when the text
    /// is empty or no number.
    static qint64 unreadCountFrom(const QString &text);
    /// The chat menu's "故事名" field as a title: "未输入标题" when empty.
    static QString chatTitleFrom(const QString &text);

    /// The chat menu's "确认": the chat gets the title and unread count of the fields.
    Q_INVOKABLE void applyChatMenu(
        int groupIndex, int tileIndex, const QString &unreadText, const QString &titleText);
    /// The chat menu's "删除": asks, then deletes the chat with its conversation files and
    /// the files of its picture folder.
    Q_INVOKABLE void deleteChatAsked(int groupIndex, int tileIndex);
    /// True when the chat was deleted.
    QCoro::Task<bool> deleteChatWithQuestion(int groupIndex, int tileIndex);
    /// "更改分组": moves the chat to the end of `targetGroup` and says so.
    Q_INVOKABLE void moveChatTo(int groupIndex, int tileIndex, int targetGroup);

    /// The group menu's "删除": three questions; only three yeses delete the group.
    Q_INVOKABLE void deleteGroupAsked(int groupIndex);
    QCoro::Task<bool> deleteGroupWithQuestions(int groupIndex);

    /// The new-group dialog ("请输入分组名", "添加"); a non-empty name adds a group.
    void addGroupAsked();
    QCoro::Task<bool> addGroupWithDialog();

    /// A new AI chat: checks that a group can receive it (the landscape layout selects the
    /// first group when none is selected), lets the user pick a student and adds the chat.
    void newAiChat(bool landscape);
    /// The new chat's id, "" when nothing was added.
    QCoro::Task<QString> startNewAiChat(bool landscape);

    /// One tap on the portrait app icon; true on every ninth, when the celebration dialog
    /// opens (the count starts again).
    Q_INVOKABLE bool celebrationTap();
    /// A new portrait page starts counting from 0.
    Q_INVOKABLE void resetCelebrationTaps() { m_celebrationTaps = 0; }
    int celebrationTaps() const { return m_celebrationTaps; }
    /// The celebration dialog's "确认": true for the configured code, otherwise the toast
    /// "密码错误" and false.
    Q_INVOKABLE bool checkCelebrationCode(const QString &text) const;

    /// Deletes the files directly inside `folder` (sub-folders and the folder stay).
    /// Returns the number of files that could not be deleted.
    static int deleteFilesInside(const QString &folder);

Q_SIGNALS:
    void birthdaysChanged();

private:
    ChatListStore &m_store;
    StudentCatalogue &m_catalogue;
    Interaction &m_ui;
    const DataPaths &m_paths;
    const AppSettings &m_settings;
    int m_celebrationTaps = 0;
};
