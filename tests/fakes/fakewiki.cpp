#include "fakewiki.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

const QStringList Families { "白鸟", "雾岛", "朝比奈", "星野", "月城", "柊", "七濑", "高峰" };
const QStringList Givens { "阿伊", "优美", "加奈", "莉纱", "琴音", "诗织", "雪乃", "真凛", "千绘",
    "夏穗" };
const QStringList Attacks { "Explosive", "Piercing", "Mystic", "Sonic", "Decorative" };
const QStringList Armours { "Light", "Heavy", "Special", "Elastic", "Composite" };

QString image(qint64 id, const QString &name)
{
    return QStringLiteral("//static.example.test/images/%1/%2").arg(id).arg(name);
}

} // namespace

FakeWiki::FakeWiki(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    m_server.setHandler([this](const FakeRequest &request) { return answer(request); });
}

void FakeWiki::generate(int students, int skins, qint64 firstWikiId)
{
    m_students.clear();
    m_skinOf.clear();
    m_baseOf.clear();
    for (int i = 0; i < students; ++i) {
        const qint64 id = firstWikiId + i;
        m_students.append(id);
        if (i < skins) {
            const qint64 skin = 900000 + id;
            m_skinOf.insert(id, skin);
            m_baseOf.insert(skin, id);
        }
    }
}

QList<qint64> FakeWiki::skinIds() const
{
    QList<qint64> ids;
    for (qint64 student : m_students)
        if (m_skinOf.contains(student))
            ids.append(m_skinOf.value(student));
    return ids;
}

QJsonArray FakeWiki::listEntries() const
{
    QJsonArray entries;
    for (qint64 id : m_students) {
        const QJsonValue listedId
            = m_textIds.contains(id) ? QJsonValue(QString::number(id) + "a") : QJsonValue(id);
        entries.append(QJsonObject {
            { "id", listedId }, { "skin", "" }, { "given_name", Givens.at(id % Givens.size()) } });
        if (m_skinOf.contains(id))
            entries.append(QJsonObject { { "id", m_skinOf.value(id) }, { "skin", "泳装" } });
    }
    return entries;
}

QJsonObject FakeWiki::studentDetail(qint64 id) const
{
    if (m_overrides.contains(id))
        return m_overrides.value(id);
    const int i = int(id % 1000);
    QJsonArray skinList { QJsonObject {
        { "id", id }, { "avatar", image(id, "avatar.png") }, { "skin", "" }, { "skin_cn", "" } } };
    if (m_skinOf.contains(id)) {
        const qint64 skin = m_skinOf.value(id);
        skinList.append(QJsonObject { { "id", skin }, { "avatar", image(skin, "avatar.png") },
            { "skin", "Swimsuit" }, { "skin_cn", "泳装" } });
    }
    QJsonArray standing;
    for (int e = 0; e < 8; ++e)
        standing.append(image(id, QStringLiteral("spr_%1.png").arg(e, 2, 10, QLatin1Char('0'))));
    standing.append(image(id, "idle.png"));
    if (!m_mirrorHost.isEmpty())
        standing.append(QStringLiteral("//%1/mirror/%2.png").arg(m_mirrorHost).arg(id));
    const QJsonArray damaged { image(id, "damaged_00.webp"), image(id, "damaged_03.webp"), "" };
    return QJsonObject {
        { "id", id },
        { "family_name", Families.at(i % Families.size()) },
        { "family_name_en", "Family" + QString::number(i) },
        { "family_name_jp", "ファミリ" },
        { "given_name", Givens.at(id % Givens.size()) },
        { "given_name_en", "Given" + QString::number(id) },
        { "given_name_kr", "이름" },
        { "avatar", image(id, "avatar.png") },
        { "introduction_cn", "测试学生 " + QString::number(id) },
        { "wrenlet_signature", i % 2 ? "今天也要加油！" : "" },
        { "birthday", QStringLiteral("%1-%2").arg(i % 12 + 1).arg(i % 28 + 1) },
        { "is_install", i % 5 != 4 },
        { "school", i % 9 },
        { "weapon_type", "SMG" },
        { "character_datas",
            QJsonArray { QJsonObject { { "attack_attribute", Attacks.at(i % Attacks.size()) },
                { "defensive_attributes", Armours.at(i % Armours.size()) }, { "rarity", i % 3 + 1 },
                { "type", "Striker" }, { "battlefield_position", "Middle" },
                { "team_position", "Dealer" } } } },
        { "skin_list", skinList },
        { "gallery",
            QJsonArray { QJsonObject { { "title", "初始立绘差分" }, { "images", standing } },
                QJsonObject { { "title", "战损差分" }, { "images", damaged } } } },
    };
}

QJsonObject FakeWiki::skinDetail(qint64 skin) const
{
    QJsonArray images { image(skin, "spr_00.png"), image(skin, "spr_03.png"),
        image(skin, "idle.png") };
    if (!m_mirrorHost.isEmpty())
        images.append(QStringLiteral("//%1/mirror/%2.png").arg(m_mirrorHost).arg(skin));
    return QJsonObject {
        { "id", skin },
        { "skin", "Swimsuit" },
        { "gallery",
            QJsonArray { QJsonObject { { "title", "初始立绘差分" }, { "images", images } },
                QJsonObject { { "title", "空组" }, { "images", QJsonArray() } } } },
    };
}

FakeResponse FakeWiki::answer(const FakeRequest &request)
{
    m_arrivals.append(m_clock.elapsed());
    const QString prefix = QStringLiteral("/api/v1/data/students/");
    if (!request.path.startsWith(prefix))
        return FakeResponse::json("{}", 404);
    const QString rest = request.path.mid(prefix.size());
    if (rest.isEmpty()) {
        const QUrlQuery query(request.query);
        const int page = query.queryItemValue("page").toInt();
        const int size = qMax(1, query.queryItemValue("page_size").toInt());
        if (m_garbledList)
            return FakeResponse::json("<html>maintenance</html>");
        if (m_failedPages.contains(page))
            return FakeResponse::json("{\"detail\":\"error\"}", 500);
        const QJsonArray all = listEntries();
        const int maxPage = qMax(1, int((all.size() + size - 1) / size));
        QJsonArray students;
        for (qsizetype i = qsizetype(page - 1) * size; i < all.size() && i < qsizetype(page) * size;
             ++i)
            students.append(all.at(i));
        const QJsonObject body { { "code", 2000 },
            { "data",
                QJsonObject { { "students", students },
                    { "max_page", m_claimedPages > 0 ? m_claimedPages : maxPage } } } };
        return FakeResponse::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    const qint64 id = rest.chopped(rest.endsWith('/') ? 1 : 0).toLongLong();
    if (m_failedDetails.contains(id))
        return FakeResponse::json("{\"detail\":\"Not found.\"}", 404);
    QJsonObject detail;
    if (m_baseOf.contains(id))
        detail = skinDetail(id);
    else if (m_students.contains(id) || m_overrides.contains(id))
        detail = studentDetail(id);
    else
        return FakeResponse::json("{\"detail\":\"Not found.\"}", 404);
    return FakeResponse::json(
        QJsonDocument(QJsonObject { { "data", detail } }).toJson(QJsonDocument::Compact));
}

QList<FakeRequest> FakeWiki::listRequests() const
{
    return m_server.requestsTo(listPath());
}

QList<qint64> FakeWiki::detailRequestIds() const
{
    QList<qint64> ids;
    const QString prefix = listPath();
    for (const FakeRequest &r : m_server.requests())
        if (r.path.startsWith(prefix) && r.path.size() > prefix.size())
            ids.append(r.path.mid(prefix.size()).chopped(1).toLongLong());
    return ids;
}
