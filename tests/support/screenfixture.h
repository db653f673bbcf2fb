#pragma once

#include <QDate>
#include <QString>

class AppContext;
class StudentCatalogue;

/// A data folder for the conversation screens: the bundled catalogue with its pictures
/// moved to a closed local port (nothing reaches the network), a few birthdays near a
/// chosen day, and a chat list with groups, chats and unread counts.
namespace ScreenFixture {

/// The host the fixture's picture addresses name: a closed port of 127.0.0.1.
QString pictureHost();

/// The day the fixture's birthdays are counted from.
QDate today();

/// Loads the bundled catalogue and the anonymous student; students 201, 202 and 203
/// have their birthdays 0, 2 and 3 days after `today`.
void loadCatalogue(AppContext &context, const QDate &today = ScreenFixture::today());

/// Writes and loads a chat list: "默认分组" (chats with unread 1, 0, 99 and 120),
/// "社团活动" (two chats) and the empty "夏日合宿"; the first group is open.
void loadChatList(AppContext &context);

/// Puts a drawn avatar for every catalogue student into the picture cache at
/// `cacheFolder`, so screenshots show faces although the host is closed.
void seedAvatars(const StudentCatalogue &catalogue, const QString &cacheFolder);

} // namespace ScreenFixture
