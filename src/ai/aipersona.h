#pragma once

#include <QString>
#include <QStringList>

class EStudent;

/// The persona of "使用学生资料作为角色设定": who the model plays, built from the student's
/// record, put in front of the user's system prompt.
namespace AiPersona {

/// The persona text of a student: the name it is shown with, its school, birthday and
/// introduction as far as the record holds them (a custom student's record holds none of
/// its own), and that the user is its teacher, "老师". `schools` is the data feed's school
/// list, which the record's `school` indexes.
QString text(
    const EStudent &student, const QString &name, const QStringList &schools, bool customStudent);

/// The system message: the persona (when there is one), a blank line, the user's prompt.
QString systemMessage(const QString &persona, const QString &prompt);

} // namespace AiPersona
