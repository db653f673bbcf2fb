#pragma once

#include "fakehttpserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>

/// A fake of the student wiki's public API on 127.0.0.1: a paged student list (skins
/// listed as students included), student details with galleries and skin lists, and skin
/// details with their own galleries. Pages, details and skins can be made to fail.
class FakeWiki : public QObject
{
    Q_OBJECT
public:
    explicit FakeWiki(QObject *parent = nullptr);

    bool listen() { return m_server.listen(); }
    QString baseUrl() const { return m_server.baseUrl(); }
    FakeHttpServer &server() { return m_server; }

    /// Makes `students` students with wiki ids from `firstWikiId` up; the first `skins` of
    /// them get one alternate skin each (listed right after its student in the list).
    void generate(int students, int skins, qint64 firstWikiId = 5001);
    const QList<qint64> &studentIds() const { return m_students; }
    QList<qint64> skinIds() const;
    /// The skin id of a student, or 0.
    qint64 skinOf(qint64 studentId) const { return m_skinOf.value(studentId); }

    /// The detail the fake answers for a student (what `generate` made, or an override).
    QJsonObject studentDetail(qint64 wikiId) const;
    void setDetail(qint64 wikiId, const QJsonObject &detail) { m_overrides.insert(wikiId, detail); }
    /// Puts one image of every student group and every skin group on the mirror host.
    void setMirrorImages(const QString &mirrorHost) { m_mirrorHost = mirrorHost; }

    void failListPage(int page) { m_failedPages.insert(page); }
    void failDetail(qint64 wikiId) { m_failedDetails.insert(wikiId); }
    void failSkin(qint64 skinId) { m_failedDetails.insert(skinId); }
    /// Answers every list page with a body that is not JSON.
    void setGarbledList(bool on) { m_garbledList = on; }
    /// Lists this student under an id that is text, not an integer ("5001a").
    void listIdAsText(qint64 wikiId) { m_textIds.insert(wikiId); }
    /// Makes every list page claim this many pages.
    void claimPages(int pages) { m_claimedPages = pages; }

    /// The list page requests, detail requests (paths) and their arrival times.
    QList<FakeRequest> listRequests() const;
    QList<qint64> detailRequestIds() const;
    /// Milliseconds since `listen()` at which each recorded request arrived, in order.
    const QList<qint64> &arrivalTimes() const { return m_arrivals; }

    static QString listPath() { return QStringLiteral("/api/v1/data/students/"); }

private:
    FakeResponse answer(const FakeRequest &request);
    QJsonObject skinDetail(qint64 skinId) const;
    QJsonArray listEntries() const;

    FakeHttpServer m_server;
    QElapsedTimer m_clock;
    QList<qint64> m_students;
    QHash<qint64, qint64> m_skinOf; ///< student → skin
    QHash<qint64, qint64> m_baseOf; ///< skin → student
    QHash<qint64, QJsonObject> m_overrides;
    QSet<int> m_failedPages;
    QSet<qint64> m_failedDetails;
    QString m_mirrorHost;
    bool m_garbledList = false;
    QSet<qint64> m_textIds;
    int m_claimedPages = 0;
    QList<qint64> m_arrivals;
};
