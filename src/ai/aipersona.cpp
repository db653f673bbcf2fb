/*
 * Builds the text that tells the model which student it plays, one fact per line, and joins it
 * with the user's prompt into the system message. Facts that are missing or unusable are left out.
 */
#include "ai/aipersona.h"

#include "students/estudent.h"

QString AiPersona::text(
    const EStudent &student, const QString &name, const QStringList &schools, bool customStudent)
{
    // A blank name falls back to a neutral wording, as the name is used in both the first and the
    // last line.
    const QString who = name.trimmed().isEmpty() ? QStringLiteral("这位学生") : name.trimmed();
    QStringList lines { QStringLiteral("你现在扮演的学生是「") + who + QStringLiteral("」。") };
    // A custom student's school, birthday and introduction are the builder's placeholders.
    if (!customStudent) {
        // The range test must come before at(), which requires a valid index; a blank school name
        // drops the line too.
        if (student.school >= 0 && student.school < schools.size()
            && !schools.at(int(student.school)).trimmed().isEmpty())
            lines << QStringLiteral("所属学校：") + schools.at(int(student.school)).trimmed();
        const int month = EStudent::birthdayNumber(student.birthdayMonth);
        const int day = EStudent::birthdayNumber(student.birthdayDay);
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
            lines << QStringLiteral("生日：%1月%2日").arg(month).arg(day);
        const QString introduction = student.introduction.trimmed();
        if (!introduction.isEmpty())
            lines << QStringLiteral("角色简介：") + introduction;
    }
    lines << QStringLiteral("和你聊天的用户是你的老师，请称呼对方为「老师」，始终以") + who
            + QStringLiteral("的身份和口吻回复。");
    return lines.join(QLatin1Char('\n'));
}

QString AiPersona::systemMessage(const QString &persona, const QString &prompt)
{
    // Without a persona the prompt goes out unchanged, with no blank line in front.
    if (persona.isEmpty())
        return prompt;
    return persona + QStringLiteral("\n\n") + prompt;
}
