#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>

class AppSettings;
class StudentCatalogue;

/// The home greeting shown once when the main page first appears: the student from
/// `customGreetStudent` (else 280 or 278 at random) and the text from `customGreetContent`
/// (else one of three default lines).
///
/// Local stand-in: the catalogue's greeting choice replaces `choose` once it is available;
/// the view only reads the map it returns.
class Greeting : public QObject
{
    Q_OBJECT
public:
    /// Picks an index below `bound` (tests make it fixed).
    using Random = std::function<int(int bound)>;

    Greeting(
        const AppSettings *settings, const StudentCatalogue *catalogue, QObject *parent = nullptr);

    void setRandom(Random random) { m_random = std::move(random); }

    /// {studentId, title ("From " + name), text, avatar (image URL)}.
    Q_INVOKABLE QVariantMap choose() const;

    static const QList<qint64> &defaultStudents();
    static const QStringList &defaultLines();

private:
    const AppSettings *m_settings;
    const StudentCatalogue *m_catalogue;
    Random m_random;
};
