#include "students/catalogueloader.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/serviceaddresses.h"
#include "storage/storefiles.h"
#include "students/stickerstudent.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

const QString VersionFileName = QStringLiteral("kivo_cache.ver");

/// Length of UTF-8 text in UTF-16 units (what the cache log line reports), counted on the
/// bytes so the text of several megabytes never has to be converted: every byte that does
/// not continue a sequence starts one character, and a four-byte sequence needs two
/// units. Sixteen bytes at a time with the compiler's portable vector types.
qsizetype utf16Length(const QByteArray &utf8)
{
    using Bytes = signed char __attribute__((vector_size(16)));
    const char *p = utf8.constData();
    const qsizetype size = utf8.size();
    qsizetype n = size;
    qsizetype i = 0;
    while (i + 16 <= size) {
        // Per lane: -1 for each continuation byte (0x80..0xBF, that is -128..-65 as signed)
        // and +1 for each lead byte of four (0xF0..0xFF, that is -16..-1). A lane moves by at
        // most one per round, so 127 rounds cannot overflow it.
        const Bytes zero = {};
        Bytes sum = {};
        const qsizetype rounds = std::min<qsizetype>((size - i) / 16, 127);
        for (qsizetype r = 0; r < rounds; ++r, i += 16) {
            Bytes v;
            std::memcpy(&v, p + i, 16);
            sum += v < zero - 64; // comparisons give -1 for true
            sum -= (v > zero - 17) & (v < zero);
        }
        for (int lane = 0; lane < 16; ++lane)
            n += sum[lane];
    }
    for (; i < size; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) == 0x80)
            --n;
        else if (b >= 0xF0)
            ++n;
    }
    return n;
}

/// Merges freshly read records into a catalogue map (moved in whole when it is empty).
void mergeInto(StudentMap &target, StudentMap &&source)
{
    if (target.isEmpty()) {
        target = std::move(source);
        return;
    }
    for (qint64 id : source.ids())
        target.insert(*source.find(id));
}

void mergeInto(BirthdayCounts &target, BirthdayCounts &&source)
{
    if (target.isEmpty()) {
        target = std::move(source);
        return;
    }
    for (const auto &entry : source)
        setBirthdayCount(target, entry.first, entry.second);
}

const Json::KeyOrder &catalogueOrder()
{
    static const Json::KeyOrder order(EStudent::catalogueKeyOrder());
    return order;
}

const Json::KeyOrder &anonymousOrder()
{
    static const Json::KeyOrder order([] {
        QStringList keys = EStudent::catalogueKeyOrder();
        keys.removeOne(QStringLiteral("gallery"));
        keys.insert(keys.indexOf(QStringLiteral("mosign")) + 1, QStringLiteral("gallery"));
        return keys;
    }());
    return order;
}

} // namespace

CatalogueLoader::CatalogueLoader(StudentCatalogue &catalogue, const DataPaths &paths,
    Interaction &ui, const ServiceAddresses &services)
    : m_catalogue(catalogue)
    , m_paths(paths)
    , m_ui(ui)
    , m_services(services)
    , m_catalogueAsset(QStringLiteral(":/assets/students.json"))
    , m_functionalAsset(QStringLiteral(":/assets/datas/chatTools.json"))
    , m_today([] { return QDate::currentDate(); })
{
}

void CatalogueLoader::setAssetPaths(const QString &catalogueAsset, const QString &functionalAsset)
{
    m_catalogueAsset = catalogueAsset;
    m_functionalAsset = functionalAsset;
}

QCoro::Task<> CatalogueLoader::loadCatalogue()
{
    if (m_preloaded) {
        QFuture<CacheFiles> preloaded = *std::exchange(m_preloaded, std::nullopt);
        CacheFiles files = co_await preloaded;
        applyCacheFiles(std::move(files));
    } else {
        loadCache();
    }
    if (m_catalogue.mainCatalogue().isEmpty())
        loadCatalogueAsset();
    loadFunctionalStudents();
    ensureAnonymousStudent();
    co_return;
}

namespace {

/// Reads one catalogue element into `read`; a failing element is counted as skipped and,
/// when `skipLines` is given, described there.
void readElement(
    const QJsonValue &element, const QDate &today, CatalogueRead &read, QStringList *skipLines)
{
    const QJsonObject object = element.toObject();
    EStudent::ReadNotes notes;
    Result<EStudent> parsed = element.type() == QJsonValue::Object
        ? EStudent::fromJson(object, &notes)
        : Result<EStudent>::failure(QStringLiteral("条目不是对象"));
    if (parsed && !notes.hasId)
        parsed = Result<EStudent>::failure(QStringLiteral("id 不是整数"));
    if (!parsed) {
        const QString &error = parsed.error().text;
        ++read.skipped;
        if (skipLines) {
            const QJsonValue id = object.value(QLatin1StringView("id"));
            const bool absent = id.isNull() || id.isUndefined();
            skipLines->append(QStringLiteral("缓存加载: 跳过异常条目 id=")
                + (absent ? QStringLiteral("null") : jsonText(id)) + QStringLiteral(" e=") + error);
        }
        return;
    }
    EStudent student = std::move(parsed).value();
    const qint64 id = student.id;
    const int days = StudentCatalogue::daysUntilBirthday(
        student.release, notes.birthdayMonth, notes.birthdayDay, today);
    read.students.insert(std::move(student));
    if (days >= 0 && days <= 4)
        setBirthdayCount(read.birthdays, id, days);
    ++read.good;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/// Just past the closing quote of the string whose text starts at `p`; null when the
/// string does not end.
const char *afterString(const char *p, const char *end)
{
    for (const char *from = p;;) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return nullptr;
        qsizetype backslashes = 0;
        for (const char *b = quote; b > from && b[-1] == '\\'; --b)
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
}

/// Reads the cache text, a JSON array of catalogue elements, one element at a time.
///
/// Each element is found by a quick scan (strings skipped, brackets counted), parsed on its
/// own and read into records at once, while its parsed form is still in the processor's
/// cache; for a catalogue of several megabytes that is markedly faster than parsing the
/// whole document first and walking it afterwards. Every element is still parsed in full,
/// so any syntax error fails the whole text, as a whole-document parse would; nothing is
/// kept from a failed text. Lines about skipped elements are collected in `skipLines`.
Result<> readCacheText(const QByteArray &text, const QDate &today, CatalogueRead *read,
    qsizetype *elements, QStringList *skipLines)
{
    const char *p = text.constData();
    const char *const end = p + text.size();
    while (p < end && isJsonSpace(*p))
        ++p;
    if (p == end || *p != '[') {
        // Not an array (an empty text counts as "{}"); let the full parser name the problem.
        const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(text);
        return decoded ? Result<>::failure(QStringLiteral("缓存不是数组")) : decoded.error();
    }
    const auto fail = [&](const char *at, const QString &why) {
        return Result<>::failure(why + QStringLiteral(" (offset %1)").arg(at - text.constData()));
    };
    ++p;
    while (p < end && isJsonSpace(*p))
        ++p;
    bool closed = p < end && *p == ']';
    if (closed)
        ++p; // the empty array
    while (!closed) {
        while (p < end && isJsonSpace(*p))
            ++p;
        const char *const start = p;
        int depth = 0;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '"') {
                p = afterString(p + 1, end);
                if (!p)
                    return fail(start, QStringLiteral("unterminated string"));
                --p;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (p == end)
            return fail(p, QStringLiteral("unterminated array"));
        if (p == start)
            return fail(p, QStringLiteral("value expected"));
        QJsonParseError parseError {};
        QJsonValue element;
        const QByteArray raw = QByteArray::fromRawData(start, p - start);
        if (*start == '{' || *start == '[') {
            const QJsonDocument document = QJsonDocument::fromJson(raw, &parseError);
            element = document.isObject() ? QJsonValue(document.object())
                                          : QJsonValue(document.array());
        } else {
            // A scalar element: parsed inside brackets, as a document must be a container.
            const QJsonDocument document = QJsonDocument::fromJson('[' + raw + ']', &parseError);
            if (parseError.error == QJsonParseError::NoError)
                element = document.array().first();
        }
        if (parseError.error != QJsonParseError::NoError)
            return fail(start + parseError.offset, parseError.errorString());
        readElement(element, today, *read, skipLines);
        ++*elements;
        closed = *p == ']';
        ++p;
    }
    while (p < end && isJsonSpace(*p))
        ++p;
    if (p != end)
        return fail(p, QStringLiteral("garbage at the end of the document"));
    return {};
}

} // namespace

CatalogueRead CatalogueLoader::readElements(
    const QJsonArray &elements, const QDate &today, bool logSkips)
{
    CatalogueRead read;
    QStringList skipLines;
    for (const auto &element : elements) {
        readElement(element, today, read, logSkips ? &skipLines : nullptr);
        for (const QString &line : std::as_const(skipLines))
            Log::line(line);
        skipLines.clear();
    }
    return read;
}

CatalogueLoader::CacheFiles CatalogueLoader::readCacheFiles(
    const QString &cachePath, const QString &versionPath, const QDate &today)
{
    using State = CacheFiles::State;
    CacheFiles files;
    if (!QFileInfo::exists(versionPath))
        return files;
    const Result<QByteArray> version = StoreFiles::readFile(versionPath);
    if (!version) {
        files.state = State::VersionUnreadable;
        return files;
    }
    if (QString::fromUtf8(*version).trimmed() != QLatin1String(CacheVersion)) {
        files.state = State::WrongVersion;
        return files;
    }
    if (!QFileInfo::exists(cachePath)) {
        files.state = State::NoCache;
        return files;
    }
    const Result<QByteArray> cache = StoreFiles::readFile(cachePath);
    if (!cache) {
        files.state = State::Unreadable;
        files.error = cache.error().text;
        return files;
    }
    const QByteArray &text = *cache;
    const Result<> parsed
        = readCacheText(text, today, &files.read, &files.elements, &files.skipLines);
    if (!parsed) {
        // Said and kept on disk as a cache that cannot be read.
        files.state = State::Unreadable;
        files.error = parsed.error().text;
        return files;
    }
    files.state = State::Read;
    files.textLength = utf16Length(text);
    return files;
}

void CatalogueLoader::preloadCache()
{
    if (m_preloaded)
        return;
    m_preloaded
        = Async::onWorker([cachePath = m_paths.catalogueCacheFile(),
                              versionPath = m_paths.catalogueCacheVersionFile(), today = today()] {
              return readCacheFiles(cachePath, versionPath, today);
          });
}

void CatalogueLoader::loadCache()
{
    applyCacheFiles(
        readCacheFiles(m_paths.catalogueCacheFile(), m_paths.catalogueCacheVersionFile(), today()));
}

void CatalogueLoader::applyCacheFiles(CacheFiles files)
{
    using State = CacheFiles::State;
    const QString cachePath = m_paths.catalogueCacheFile();
    switch (files.state) {
    case State::NoVersion:
    case State::WrongVersion:
        Log::line(QStringLiteral("缓存加载: 版本不符或缺失，忽略旧缓存"));
        StoreFiles::deleteFile(cachePath);
        return;
    case State::VersionUnreadable:
        StoreFiles::deleteFile(cachePath);
        return;
    case State::NoCache:
        return;
    case State::Unreadable:
        Log::line(QStringLiteral("缓存加载异常: ") + files.error);
        return;
    case State::Read:
        break;
    }
    CatalogueRead &read = files.read;
    for (const QString &line : std::as_const(files.skipLines))
        Log::line(line);
    Log::line(QStringLiteral("缓存加载完成: 成功 %1, 跳过 %2 (文件 %3B, %4条)")
                  .arg(read.good)
                  .arg(read.skipped)
                  .arg(files.textLength)
                  .arg(files.elements));
    const int good = read.good;
    const bool trusted = read.skipped == 0 && read.good >= TrustedMinimum;
    mergeInto(m_catalogue.mainCatalogueForLoading(), std::move(read.students));
    mergeInto(m_catalogue.birthdayCountsForLoading(), std::move(read.birthdays));
    if (trusted)
        return;
    Log::line(QStringLiteral("缓存加载: 数据异常(%1条)，删除缓存等待重新同步").arg(good));
    QFile::remove(cachePath);
}

void CatalogueLoader::loadCatalogueAsset()
{
    const Result<QByteArray> text = StoreFiles::readFile(m_catalogueAsset);
    if (!text) {
        m_ui.toast(QStringLiteral("学生数据加载失败:") + text.error().text);
        return;
    }
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(*text);
    if (!decoded.ok() || !decoded->isArray()) {
        m_ui.toast(QStringLiteral("学生数据加载失败:")
            + (decoded.ok() ? QStringLiteral("数据不是数组") : decoded.error().text));
        return;
    }
    CatalogueRead read = readElements(decoded->toArray(), today(), false);
    mergeInto(m_catalogue.mainCatalogueForLoading(), std::move(read.students));
    mergeInto(m_catalogue.birthdayCountsForLoading(), std::move(read.birthdays));
}

void CatalogueLoader::loadFunctionalStudents()
{
    const auto fail
        = [](const QString &error) { Log::line(QStringLiteral("功能性学生加载失败: ") + error); };
    const Result<QByteArray> text = StoreFiles::readFile(m_functionalAsset);
    if (!text)
        return fail(text.error().text);
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(*text);
    if (!decoded.ok())
        return fail(decoded.error().text);
    if (!decoded->isArray())
        return fail(QStringLiteral("数据不是数组"));
    StudentMap &functional = m_catalogue.functionalStudentsForLoading();
    for (const QJsonValue &element : decoded->toArray()) {
        if (!element.isObject())
            return fail(QStringLiteral("条目不是对象"));
        const std::optional<qint64> id
            = Json::integer(element.toObject().value(QLatin1String("id")));
        if (!id)
            return fail(QStringLiteral("id 不是整数"));
        Result<EStudent> student = EStudent::fromJson(element.toObject());
        if (!student)
            return fail(student.error().text);
        student->id = *id;
        functional.insert(std::move(student).value());
    }
}

void CatalogueLoader::ensureAnonymousStudent()
{
    StudentMap &main = m_catalogue.mainCatalogueForLoading();
    if (!main.contains(StudentIds::Anonymous))
        main.insert(m_catalogue.anonymousStudent());
}

void CatalogueLoader::installStickerStudent()
{
    try {
        m_catalogue.lostStudentForLoading().release = 0;
        m_catalogue.setStickerStudent(buildStickerStudent(m_services.kivoStaticHost));
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("加载特殊学生失败: ") + QString::fromUtf8(e.what()));
    }
}

QByteArray CatalogueLoader::cacheText(const QJsonArray &elements)
{
    QByteArray out;
    out.reserve(elements.size() * 4096);
    out += '[';
    bool first = true;
    for (const QJsonValue &element : elements) {
        if (!first)
            out += ',';
        first = false;
        const bool anonymous = element.isObject()
            && Json::integer(element.toObject().value(QLatin1String("id")))
                == StudentIds::Anonymous;
        Json::append(out, element, anonymous ? anonymousOrder() : catalogueOrder());
    }
    out += ']';
    return out;
}

Result<bool> CatalogueLoader::writeCache(const QJsonArray &elements, const QString &path)
{
    if (elements.isEmpty())
        return false;
    const Result<> result = SafeWriter::writeOnce(path, cacheText(elements));
    if (!result)
        return result.error();
    // Without its version file the next start ignores the cache and the next sync writes
    // it again, so a failure here is not worth failing the write for.
    SafeWriter::writeOnce(QFileInfo(path).absolutePath() + QLatin1Char('/') + VersionFileName,
        QByteArray(CacheVersion));
    return true;
}

QHash<qint64, qint64> CatalogueLoader::assetIdPairs() const
{
    QHash<qint64, qint64> pairs;
    const Result<QByteArray> text = StoreFiles::readFile(m_catalogueAsset);
    if (!text)
        return pairs;
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(*text);
    if (!decoded.ok() || !decoded->isArray())
        return pairs;
    for (const QJsonValue &element : decoded->toArray()) {
        if (!element.isObject())
            break;
        const QJsonObject object = element.toObject();
        const std::optional<qint64> kivoId = Json::integer(object.value(QLatin1String("kivoId")));
        const std::optional<qint64> id = Json::integer(object.value(QLatin1String("id")));
        if (kivoId && id && *id != StudentIds::Anonymous)
            pairs.insert(*kivoId, *id);
    }
    return pairs;
}
