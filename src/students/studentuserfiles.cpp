#include "students/studentuserfiles.h"

#include "base/json.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/studentcatalogue.h"

#include <QCborArray>
#include <QFileInfo>
#include <QJsonArray>

namespace {

/// A save refused because the file on disk was never read: writing would replace it.
Result<> keptUnread(const QString &name)
{
    const QString text = name + QStringLiteral(" 未能读取，不写入，以免覆盖原文件");
    Log::line(text);
    return Result<>::failure(text);
}

} // namespace

StudentUserFiles::StudentUserFiles(
    StudentCatalogue &catalogue, const DataPaths &paths, SafeWriter &writer)
    : m_catalogue(catalogue)
    , m_paths(paths)
    , m_writer(writer)
{
}

QString StudentUserFiles::customFile() const
{
    return m_paths.storePath(DataNames::Users, DataNames::DiyJson);
}

QString StudentUserFiles::nicknameFile() const
{
    return m_paths.storePath(DataNames::Users, DataNames::NickNameJson);
}

QCoro::Task<Result<>> StudentUserFiles::loadCustomStudents()
{
    // The file may be written back only once it was read, or kept aside when it was read
    // but not understood; a file that could not be read at all is never written over.
    m_customLoaded = false;
    const QString path = customFile();
    const Result<std::optional<QByteArray>> text = StoreFiles::readIfExists(path);
    if (!text)
        co_return text.error();
    m_customLoaded = true;
    if (!*text)
        co_return Result<>::success();
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(**text);
    Result<> outcome;
    if (!decoded.ok() || !decoded->isArray()) {
        outcome = Result<>::failure(
            decoded.ok() ? QStringLiteral("DIY.json 不是数组") : decoded.error().text);
    } else {
        QList<EStudent> loaded;
        for (const QJsonValue &element : decoded->toArray()) {
            Result<EStudent> student = element.isObject()
                ? EStudent::fromJson(element.toObject())
                : Result<EStudent>::failure(QStringLiteral("自定义学生条目不是对象"));
            if (!student) {
                outcome = Result<>::failure(student.error().text);
                break;
            }
            loaded.append(std::move(student).value());
        }
        m_catalogue.insertCustomStudents(loaded);
    }
    if (!outcome)
        m_customLoaded = StoreFiles::keepCorruptCopy(path, **text).ok();
    co_return outcome;
}

QCoro::Task<Result<>> StudentUserFiles::loadNicknames()
{
    m_nicknamesLoaded = false;
    const QString path = nicknameFile();
    const Result<std::optional<QByteArray>> text = StoreFiles::readIfExists(path);
    if (!text)
        co_return text.error();
    m_nicknamesLoaded = true;
    if (!*text) {
        m_catalogue.setNicknames({});
        co_await m_writer.write(path, QByteArray());
        co_return Result<>::success();
    }
    const Result<QCborValue> decoded = Json::parseOrdered(**text);
    if (!decoded || !decoded->isMap()) {
        m_nicknamesLoaded = StoreFiles::keepCorruptCopy(path, **text).ok();
        co_return Result<>::failure(
            decoded ? QStringLiteral("NickName.json 不是对象") : decoded.error().text);
    }
    m_catalogue.setNicknames(decoded->toMap());
    co_return Result<>::success();
}

QCoro::Task<Result<>> StudentUserFiles::loadUsualStudents()
{
    const QString path = m_paths.storePath(DataNames::Users, DataNames::UsuallyJson);
    if (!QFileInfo::exists(path))
        co_return Result<>::success();
    QStringList list = m_catalogue.usualStudents();
    const Result<QByteArray> text = StoreFiles::readFile(path);
    const Result<QJsonValue> decoded = text ? StoreFiles::decodeStoreText(*text) : text.error();
    bool ok = decoded.ok() && decoded->isArray();
    QString error = !text ? text.error().text
        : decoded.ok()    ? QStringLiteral("Usually.json 不是数组")
                          : decoded.error().text;
    if (ok) {
        for (const QJsonValue &element : decoded->toArray()) {
            if (!element.isString()) {
                ok = false;
                error = QStringLiteral("常用学生条目不是文本");
                break;
            }
            list.append(element.toString());
        }
    }
    if (!ok) {
        m_catalogue.setUsualStudents({});
        // Said once: the damaged file is kept aside and the seed put in its place, so the
        // next start reads an empty list without a warning.
        if (text) {
            if (const Result<QString> copy = StoreFiles::keepCorruptCopy(path, *text); copy) {
                const Result<> repaired = co_await m_writer.write(path, QByteArray("[]"));
                if (!repaired)
                    Log::line(QStringLiteral("常用学生文件修复失败: ") + repaired.error().text);
            }
        }
        co_return Result<>::failure(error);
    }
    m_catalogue.setUsualStudents(list);
    co_return Result<>::success();
}

QCoro::Task<Result<>> StudentUserFiles::saveCustomStudents()
{
    if (!m_customLoaded)
        co_return keptUnread(DataNames::DiyJson);
    QJsonArray records;
    for (const EStudent &student : m_catalogue.customStudents().values())
        records.append(student.toRecordJson());
    static const Json::KeyOrder order(EStudent::recordKeyOrder());
    co_return co_await m_writer.write(customFile(), Json::compact(records, order));
}

QCoro::Task<Result<>> StudentUserFiles::saveNicknames()
{
    if (!m_nicknamesLoaded)
        co_return keptUnread(DataNames::NickNameJson);
    co_return co_await m_writer.write(
        nicknameFile(), Json::compact(QCborValue(m_catalogue.nicknames())));
}

QCoro::Task<Result<>> StudentUserFiles::addCustomStudent(EStudent student)
{
    m_catalogue.insertCustomStudent(student);
    co_return co_await saveCustomStudents();
}

QCoro::Task<Result<>> StudentUserFiles::replaceCustomStudent(qint64 oldId, EStudent student)
{
    m_catalogue.replaceCustomStudent(oldId, student);
    co_return co_await saveCustomStudents();
}

QCoro::Task<Result<>> StudentUserFiles::removeCustomStudent(qint64 id)
{
    m_catalogue.removeCustomStudent(id);
    co_return co_await saveCustomStudents();
}

QCoro::Task<Result<>> StudentUserFiles::setNickname(qint64 id, qint64 skinIndex, QString text)
{
    QCborMap nicknames = m_catalogue.nicknames();
    const QString idKey = QString::number(id);
    const QString skinKey = QString::number(skinIndex);
    const QCborValue entry = nicknames.value(idKey);
    if (entry.isMap()) {
        QCborMap perStudent = entry.toMap();
        perStudent.insert(skinKey, text);
        nicknames.insert(idKey, perStudent);
    } else {
        QCborMap perStudent;
        perStudent.insert(skinKey, text);
        nicknames.insert(idKey, perStudent);
    }
    m_catalogue.setNicknames(nicknames);
    co_return co_await saveNicknames();
}

QCoro::Task<Result<>> StudentUserFiles::removeNickname(qint64 id, int position)
{
    QCborMap nicknames = m_catalogue.nicknames();
    const QString idKey = QString::number(id);
    const QCborValue entry = nicknames.value(idKey);
    if (entry.isMap()) {
        QCborMap perStudent = entry.toMap();
        if (position >= 0 && position < perStudent.size()) {
            perStudent.remove((perStudent.constBegin() + position).key());
            if (perStudent.isEmpty())
                nicknames.remove(idKey);
            else
                nicknames.insert(idKey, perStudent);
            m_catalogue.setNicknames(nicknames);
        }
    }
    co_return co_await saveNicknames();
}

std::optional<qint64> StudentUserFiles::validateIdText(const QString &text)
{
    if (text.size() != 6)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const qint64 id = text.toLongLong();
    if (id < StudentIds::FirstCustom || id > StudentIds::LastCustom)
        return std::nullopt;
    return id;
}

std::pair<QString, QString> StudentUserFiles::splitName(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() == 1)
        return { QString(), parts.at(0) };
    return { parts.at(0), parts.at(1) };
}

bool StudentUserFiles::isEmptyName(const std::pair<QString, QString> &name)
{
    return name.first.trimmed().isEmpty() && name.second.trimmed().isEmpty();
}

QString StudentUserFiles::nameText(const EStudent &student)
{
    const QString family = EStudent::nameText(student.familyName, QStringLiteral("nm"));
    const QString given = EStudent::nameText(student.givenName, QStringLiteral("nm"));
    return family.isEmpty() ? given : family + QLatin1Char(' ') + given;
}

qint64 StudentUserFiles::suggestId(
    const StudentMap &customStudents, const std::function<qint64(qint64, qint64)> &random)
{
    // Draw again while the id is taken; with almost every id taken, take the first free one
    // instead of drawing for ever.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const qint64 id = random(StudentIds::FirstCustom, StudentIds::LastCustom);
        if (!customStudents.contains(id))
            return id;
    }
    for (qint64 id = StudentIds::FirstCustom; id <= StudentIds::LastCustom; ++id)
        if (!customStudents.contains(id))
            return id;
    return StudentIds::FirstCustom;
}
