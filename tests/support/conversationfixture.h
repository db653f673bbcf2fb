#pragma once

#include <QJsonArray>
#include <QString>

class AppContext;
class QSize;

/// Local material for conversation screens in tests, screenshots and benchmarks: generated
/// pictures, custom students with picture avatars, and a chat list holding one AI chat whose
/// conversation file is written from a fixture. Nothing here needs the network.
namespace ConversationFixture {

/// Custom students made by `addStudents`.
constexpr qint64 Alice = 100001;
constexpr qint64 Momo = 100002;
constexpr qint64 Yuzu = 100003;

/// Writes a PNG picture of `size` (a soft gradient with a shape) and returns its path.
QString writePicture(const QString &path, const QSize &size, int hue);

/// Adds the three custom students with generated avatars to the catalogue (in memory).
void addStudents(AppContext &context);

/// The showcase conversation: every layout and kind of content. `%PICTURES%` in the fixture
/// file is replaced by the folder holding its generated pictures; its folder picture is
/// written into the chats' picture folder.
QJsonArray showcase(const QString &pictureFolder, const QString &chatPictureFolder);

/// A conversation of `turns` turns alternating between the teacher and a student, the
/// student's in markdown.
QJsonArray longConversation(int turns, qint64 studentId);

/// Writes a chat list with one group holding one AI chat with `studentId` and that chat's
/// conversation file; returns the chat's id. Load the chat list afterwards.
QString writeChat(AppContext &context, qint64 studentId, const QJsonArray &turns);

} // namespace ConversationFixture
