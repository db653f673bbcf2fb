/*
 * Gives a chat model three tools over a student's expression pictures: listing one group, viewing
 * a picture and sending one. They work on entries that `allDiffImages` builds afresh from the
 * online gallery and the custom student's own files, with the emotion read from the file name and
 * stored labels put in as tags. A view or send resolves the tag to one entry, downloads or reads
 * the bytes, checks that they are a picture and writes a new file into the chat picture folder. A
 * failed fetch leaves its reason in `m_lastFetchError`, which `fetchRequested` turns into the
 * tool's answer.
 */
#include "ai/diffimagetools.h"

#include "ai/aitooldefinitions.h"
#include "ai/aitoolresult.h"
#include "ai/chatcompletionsclient.h"
#include "ai/imagetagstore.h"
#include "base/async.h"
#include "storage/datafolderhold.h"
#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/customstudentcontroller.h"
#include "students/studentcatalogue.h"

#include <QCborArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <QCoroFuture>

namespace {

// Marks a file name that yields no emotion. Online pictures with this result are left out of the
// entries, while the user's own files are given `Special` instead.
const QString Unknown = QStringLiteral("未知");
const QString Default = QStringLiteral("默认");
const QString Special = QStringLiteral("特殊表情");

/// Reads a file off the user-interface thread.
QCoro::Task<Result<QByteArray>> readLocalFile(QString path)
{
    // The lambda holds its own copy of the path, since it runs on another thread. A failure
    // without text gets one here, because the text ends up in the tool's failure message.
    QFuture<Result<QByteArray>> reading = Async::onWorker([path] {
        const Result<QByteArray> read = StoreFiles::readFile(path);
        if (!read && read.error().text.isEmpty())
            return Result<QByteArray>::failure(QStringLiteral("无法读取图片文件: ") + path);
        return read;
    });
    co_return co_await reading;
}

QString lastSegment(const QString &address)
{
    // Section -1 is the part after the last slash; an address without a slash comes back whole.
    // Lower case lets the name checks ignore the case of the file name.
    return address.section(QLatin1Char('/'), -1).toLower();
}

QString groupTitle(const GalleryGroup &group)
{
    const QString title = group.titleText();
    return title.isEmpty() ? QStringLiteral("差分") : title;
}

// Picks the extension from the end of the address, not from the picture's bytes. Endings that are
// not listed, `.png` among them, give png.
QString extensionFor(const QString &url)
{
    const QString lower = url.toLower();
    if (lower.endsWith(QLatin1String(".bmp")))
        return QStringLiteral("bmp");
    if (lower.endsWith(QLatin1String(".gif")))
        return QStringLiteral("gif");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("webp");
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return QStringLiteral("jpg");
    return QStringLiteral("png");
}

} // namespace

DiffImageTools::DiffImageTools(ChatCompletionsClient &client, const DataPaths &paths,
    const StudentCatalogue &catalogue, ImageTagStore &tags)
    : m_client(client)
    , m_paths(paths)
    , m_catalogue(catalogue)
    , m_tags(tags)
{
}

// Reads the emotion from the last path segment: "idle" wins, then two digits after "spr", then two
// digits between a separator and a dot. `x_spr_03.png` gives 03 and so 开心, `x_05.png` gives 严肃,
// and a name without such a number gives `Unknown`.
QString DiffImageTools::emotionFromName(const QString &urlOrPath)
{
    static const QRegularExpression sprite(QStringLiteral("spr[-_]?(\\d{2})"));
    // The lookahead demands a dot right after the digits, so in `a_12_03.png` the 03 matches and
    // the 12 does not.
    static const QRegularExpression numbered(QStringLiteral("[_-](\\d{2})(?=\\.)"));
    const QString name = lastSegment(urlOrPath);
    if (name.contains(QLatin1String("idle")))
        return Default;
    QRegularExpressionMatch match = sprite.match(name);
    if (!match.hasMatch())
        match = numbered.match(name);
    if (!match.hasMatch())
        return Unknown;
    // The position in the list is the sprite number, so the order matters; 开心 stands at both 3 and
    // 7. Numbers from 8 up fall to the special expression below.
    static const QStringList labels { Default, QStringLiteral("玩味"), QStringLiteral("放松"),
        QStringLiteral("开心"), QStringLiteral("惊讶"), QStringLiteral("严肃"),
        QStringLiteral("生气"), QStringLiteral("开心") };
    const int number = match.captured(1).toInt();
    return number < labels.size() ? labels.at(number) : QStringLiteral("特殊表情");
}

const QString &DiffImageTools::customGroupTitle()
{
    static const QString title = QStringLiteral("自定义差分");
    return title;
}

// A local file wins over the address here: the user's own files may have free names, so one
// without a recognisable number counts as `Special` and stays usable instead of being unknown.
QString DiffImageTools::entryEmotion(const DiffImageEntry &entry)
{
    if (entry.path.isEmpty())
        return emotionFromName(entry.url);
    const QString emotion = emotionFromName(entry.path);
    return emotion == Unknown ? Special : emotion;
}

// Empty unless the current student is one of the catalogue's custom students, so other students
// get neither a custom group nor custom entries.
QStringList DiffImageTools::customPictures() const
{
    if (!m_catalogue.customStudents().contains(m_student.id))
        return {};
    return CustomStudentController::diffFiles(m_paths, m_student.id);
}

QString DiffImageTools::modelAddress(const DiffImageEntry &entry)
{
    // A picture of the user's own folder is named by its file name alone: its full address
    // would show the model (a remote service) the layout of the user's home.
    if (!entry.path.isEmpty())
        return QStringLiteral("local:") + QFileInfo(entry.path).fileName();
    return entry.url;
}

// An own picture is keyed by its file name, for example 自定义差分/happy.png. Its # number is just its
// place in the file list and can shift when files are added or removed; the name key keeps the
// label with the picture.
QString DiffImageTools::labelKey(const DiffImageEntry &entry)
{
    if (entry.path.isEmpty())
        return entry.tag;
    return customGroupTitle() + QLatin1Char('/') + QFileInfo(entry.path).fileName();
}

// Every gallery group gets a title, even one without usable pictures, and the custom group comes
// last. A position in this list therefore equals the `groupIndex` that `allDiffImages` sets;
// skipping a group here would break that match.
QStringList DiffImageTools::groupTitles() const
{
    QStringList titles;
    for (const GalleryGroup &group : m_student.gallery)
        titles.append(groupTitle(group));
    if (!customPictures().isEmpty())
        titles.append(customGroupTitle());
    return titles;
}

QList<DiffImageEntry> DiffImageTools::allDiffImages() const
{
    QList<DiffImageEntry> entries;
    for (int g = 0; g < m_student.gallery.size(); ++g) {
        const GalleryGroup &group = m_student.gallery.at(g);
        if (!group.images.isArray())
            continue;
        const QString title = groupTitle(group);
        int number = 0;
        const QJsonArray images = group.images.toArray();
        for (int i = 0; i < images.size(); ++i) {
            QString url = jsonText(images.at(i));
            // An address that starts with two slashes has no scheme, so https is put in front
            // before it is stored for the download.
            if (url.startsWith(QLatin1String("//")))
                url.prepend(QStringLiteral("https:"));
            if (emotionFromName(url) == Unknown)
                continue;
            DiffImageEntry entry;
            // The number counts just the pictures kept, while `withinIndex` is the place in the
            // raw array. If the second of three pictures is unrecognised, the others become #1 and
            // #2 with `withinIndex` 0 and 2.
            entry.tag = title + QLatin1Char('#') + QString::number(++number);
            entry.name = title;
            entry.url = url;
            entry.group = title;
            entry.groupIndex = g;
            entry.withinIndex = i;
            // The label is looked up under the numbered tag, so this must come before the label
            // takes the tag's place.
            const QString label = m_tags.label(entry.tag);
            if (!label.isEmpty()) {
                entry.tag = label;
                entry.name = label;
            }
            entries.append(entry);
        }
    }
    const QStringList pictures = customPictures();
    for (int i = 0; i < pictures.size(); ++i) {
        DiffImageEntry entry;
        entry.tag = customGroupTitle() + QLatin1Char('#') + QString::number(i + 1);
        entry.name = customGroupTitle();
        entry.url = QUrl::fromLocalFile(pictures.at(i)).toString();
        entry.path = pictures.at(i);
        entry.group = customGroupTitle();
        // One past the last gallery group, which is where `groupTitles` puts the custom title.
        // With two gallery groups both use index 2.
        entry.groupIndex = int(m_student.gallery.size());
        entry.withinIndex = i;
        const QString label = m_tags.label(labelKey(entry));
        if (!label.isEmpty()) {
            entry.tag = label;
            entry.name = label;
        }
        entries.append(entry);
    }
    return entries;
}

// Finds an entry by its exact tag first, the earliest one if several share it, and otherwise by a
// part of the tag if exactly one entry contains it. The exact pass has to come first: 差分#1 is also
// part of 差分#10, so a search by parts alone would call it ambiguous. An empty tag would be
// contained in every entry and is refused at once.
std::optional<DiffImageEntry> DiffImageTools::findDiffImage(const QString &tag) const
{
    const QString wanted = tag.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    const QList<DiffImageEntry> entries = allDiffImages();
    for (const DiffImageEntry &entry : entries)
        if (entry.tag == wanted)
            return entry;
    std::optional<DiffImageEntry> only;
    for (const DiffImageEntry &entry : entries) {
        if (!entry.tag.contains(wanted))
            continue;
        // A second hit makes the request ambiguous; nothing is returned rather than a guess.
        if (only)
            return std::nullopt;
        only = entry;
    }
    return only;
}

// Chooses in falling order of preference: a default-emotion picture whose name has one of the
// usual idle or 00 forms, the first other default picture, the first picture of group 0, then the
// first of all. `spr00.png`, for instance, counts as default but has none of the listed forms, so
// it is kept as the second choice.
std::optional<DiffImageEntry> DiffImageTools::pickDefaultDiffImage() const
{
    const QList<DiffImageEntry> entries = allDiffImages();
    if (entries.isEmpty())
        return std::nullopt;
    const DiffImageEntry *firstDefault = nullptr;
    for (const DiffImageEntry &entry : entries) {
        if (entryEmotion(entry) != Default)
            continue;
        const QString name = lastSegment(entry.url);
        if (name.contains(QLatin1String("idle")) || name.contains(QLatin1String("spr_00"))
            || name.contains(QLatin1String("_00.")) || name.contains(QLatin1String("-00.")))
            return entry;
        if (!firstDefault)
            firstDefault = &entry;
    }
    if (firstDefault)
        return *firstDefault;
    for (const DiffImageEntry &entry : entries)
        if (entry.groupIndex == 0)
            return entry;
    // Reached when group 0 has no usable entry; the list is known not to be empty here.
    return entries.first();
}

// Compares the leading bytes with the signatures of PNG, JPEG, GIF, WebP and BMP. WebP needs two
// checks, because RIFF is a general container: its four-byte size follows, and the format name
// sits at offset 8. Data that is too short simply does not match.
bool DiffImageTools::looksLikePicture(const QByteArray &bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xff\xd8\xff")
        || bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")
        || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") || bytes.startsWith("BM");
}

// Returns the path of the new file, or nothing with the reason in `m_lastFetchError`. That member
// is shared and cleared at the start of every fetch, so a caller must read it before another fetch
// begins. The entry is taken by value so that it outlives the suspensions.
QCoro::Task<std::optional<QString>> DiffImageTools::fetchDiffImage(DiffImageEntry entry)
{
    m_lastFetchError.clear();
    // A copy of the pointer: the check after the wait then looks at the cancel this fetch began
    // with, even if the member is replaced meanwhile.
    const std::shared_ptr<Http::Cancel> cancel = m_cancel;
    QByteArray bytes;
    int status = 0;
    if (!entry.path.isEmpty()) {
        // The custom student's own picture: a copy of the local file, like a download.
        const QString source = entry.path;
        const Result<QByteArray> read = co_await readLocalFile(source);
        if (!read) {
            m_lastFetchError = read.error().text;
            co_return std::nullopt;
        }
        bytes = *read;
    } else {
        const QString url = entry.url;
        const Result<Http::Response> outcome = co_await m_client.downloadBytes(url, cancel);
        if (!outcome) {
            m_lastFetchError = outcome.error().text;
            co_return std::nullopt;
        }
        bytes = outcome->body;
        status = outcome->status;
    }
    // A turn stopped meanwhile keeps no picture.
    if (cancel && cancel->isCancelled()) {
        m_lastFetchError = QStringLiteral("已停止");
        co_return std::nullopt;
    }
    if (bytes.isEmpty()) {
        m_lastFetchError = QStringLiteral("图片数据为空: ") + entry.url;
        co_return std::nullopt;
    }
    // The status of a download is not tested on its own; an error page is turned away here because
    // its bytes are no picture, and the status goes into the message.
    if (!looksLikePicture(bytes)) {
        m_lastFetchError = entry.path.isEmpty()
            ? QStringLiteral("响应数据异常: 不是图片 (状态 %1)").arg(status)
            : QStringLiteral("不是图片文件: ") + QFileInfo(entry.path).fileName();
        co_return std::nullopt;
    }

    const QString folder = m_paths.chatPictureFolder();
    if (!QDir().mkpath(folder)) {
        m_lastFetchError = QStringLiteral("无法创建图片文件夹");
        co_return std::nullopt;
    }
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_\\x{4e00}-\\x{9fa5}]"));
    QString safeTag = entry.tag;
    // Keeps ASCII letters, digits, underscores and the listed range of Chinese characters, so
    // slashes and other special characters in a tag cannot change the path. 初始立绘差分#1 becomes
    // 初始立绘差分_1.
    safeTag.replace(unsafe, QStringLiteral("_"));
    const QString stem = QStringLiteral("ai_diff_") + QString::number(m_student.id)
        + QLatin1Char('_') + safeTag + QLatin1Char('_');
    const QString extension = QLatin1Char('.') + extensionFor(entry.url);
    // One new file per call: two calls within the same millisecond take the next number.
    qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    QString path = folder + QLatin1Char('/') + stem + QString::number(stamp) + extension;
    while (QFileInfo::exists(path))
        path = folder + QLatin1Char('/') + stem + QString::number(++stamp) + extension;

    // Nothing is written into the data folder while a restore replaces it.
    const DataFolderHold::Writing pass(path);
    // `pass` stays alive until the function returns, so it covers the opening, writing and
    // committing of the file below.
    if (!pass) {
        m_lastFetchError = DataFolderHold::refusal(path).text;
        co_return std::nullopt;
    }
    QSaveFile file(path);
    // `QSaveFile` writes to a temporary file and puts it under the final name on commit, so a
    // short write or a failed commit leaves no partial picture at `path`.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_lastFetchError = QStringLiteral("图片写入失败: ") + file.errorString();
        co_return std::nullopt;
    }
    co_return path;
}

// Sends a call to its tool by name. Name and arguments are taken by value because the view and
// send tools suspend. An unknown name is answered with an ordinary failure result that lists the
// valid names, so the model can correct itself.
QCoro::Task<QCborMap> DiffImageTools::runDiffImageTool(QString name, QCborMap arguments)
{
    if (name == AiToolDefinitions::ListDiffImages)
        co_return listDiffImages(arguments);
    if (name == AiToolDefinitions::ViewDiffImage)
        co_return co_await viewDiffImage(arguments);
    if (name == AiToolDefinitions::SendDiffImage)
        co_return co_await sendDiffImage(arguments);
    co_return AiToolResult::failure(QStringLiteral("未知工具: ") + name
        + QStringLiteral("。可用工具: list_diff_images / view_diff_image / send_diff_image"));
}

// Describes one group to the model. `group` may be a number or part of a title; without it, or
// when no title contains the text, group 0 is shown.
QCborMap DiffImageTools::listDiffImages(const QCborMap &arguments)
{
    const QStringList titles = groupTitles();
    if (titles.isEmpty())
        return AiToolResult::failure(QStringLiteral("当前学生「")
            + m_catalogue.displayName(m_student.id, 0)
            + QStringLiteral("」暂无差分图片数据，可能未加载在线资源"));

    int index = 0;
    const QString group = AiToolResult::argumentText(arguments, QStringLiteral("group"));
    if (!group.isEmpty()) {
        bool isNumber = false;
        const qint64 number = group.trimmed().toLongLong(&isNumber);
        if (isNumber) {
            // Numbers count from 0 and are clamped before the cast to int: with three groups, 7
            // selects index 2 and -1 selects index 0.
            index = int(qBound<qint64>(0, number, titles.size() - 1));
        } else {
            for (int i = 0; i < titles.size(); ++i)
                if (titles.at(i).contains(group)) {
                    index = i;
                    break;
                }
        }
    }

    // May stay empty although the group has a title, for example when none of its pictures has a
    // recognisable name; the answer is then a success with count 0.
    QList<DiffImageEntry> entries;
    for (const DiffImageEntry &entry : allDiffImages())
        if (entry.groupIndex == index)
            entries.append(entry);

    bool added = false;
    for (const DiffImageEntry &entry : std::as_const(entries)) {
        const QString emotion = entryEmotion(entry);
        const QString key = labelKey(entry);
        const QString label = m_tags.label(key);
        // A label already stored under the key is left alone unless it is 未知, so an emotion
        // guessed from the name does not replace one given through `viewDiffImage`.
        if (entry.tag.isEmpty() || emotion == Unknown || !(label.isEmpty() || label == Unknown))
            continue;
        m_tags.setLabel(key, emotion);
        added = true;
    }
    if (added)
        m_tags.saveAll();

    const QString title = titles.at(index);
    QStringList tags;
    QCborArray tagArray, emotions, urls;
    // The three arrays are filled in step: the note tells the model that emotions and tags
    // correspond one to one, so no entry may be skipped in just one of them.
    for (const DiffImageEntry &entry : std::as_const(entries)) {
        tags.append(entry.tag);
        tagArray.append(entry.tag);
        emotions.append(entryEmotion(entry));
        urls.append(modelAddress(entry));
    }
    QString note = QStringLiteral("分组「") + title + QStringLiteral("」共 ")
        + QString::number(entries.size()) + QStringLiteral(" 张：")
        + tags.join(QStringLiteral("、"));
    // Points to the next group by title and by number, the two forms `group` accepts. At index 1
    // of three groups it names the title at index 2 and the number 2; the last group gets no such
    // hint.
    if (index + 1 < titles.size())
        note += QStringLiteral("。换下一组差分组请用 list_diff_images(group:\"")
            + titles.at(index + 1) + QStringLiteral("\")（换皮肤差分），或传分组序号 ")
            + QString::number(index + 1) + QStringLiteral("。");
    // With no entries there is no first tag; the group's first numbered tag shows the form.
    const QString example = tags.isEmpty() ? title + QStringLiteral("#1") : tags.first();
    note += QStringLiteral(" 各图情绪与 tags 一一对应（emotions），查看/发送请用 view_diff_image/"
                           "send_diff_image 传完整的 tag（如「")
        + example + QStringLiteral("」）。");

    QCborMap result = AiToolResult::success();
    result.insert(QStringLiteral("group"), title);
    result.insert(QStringLiteral("group_index"), index);
    result.insert(QStringLiteral("total_groups"), titles.size());
    result.insert(QStringLiteral("count"), entries.size());
    result.insert(QStringLiteral("tags"), tagArray);
    result.insert(QStringLiteral("emotions"), emotions);
    result.insert(QStringLiteral("urls"), urls);
    result.insert(QStringLiteral("note"), note);
    return result;
}

// The shared first half of viewing and sending: resolve the tag, fetch the picture, record the tag
// for the turn. On failure `entry` is empty and `failure` holds the finished answer, so callers
// test `entry` alone.
QCoro::Task<DiffImageTools::Fetched> DiffImageTools::fetchRequested(QCborMap arguments)
{
    Fetched fetched;
    const QString tag = AiToolResult::argumentText(arguments, QStringLiteral("tag")).trimmed();
    fetched.entry = findDiffImage(tag);
    if (!fetched.entry) {
        fetched.failure = AiToolResult::failure(QStringLiteral("tag「") + tag
            + QStringLiteral("」不存在或指代不清。请先调用 list_diff_images 查看分组内的完整 "
                             "tag（如：初始立绘差分#1），"
                             "再带完整 tag 调用本工具"));
        co_return fetched;
    }
    const QString found = fetched.entry->tag;
    const DiffImageEntry entry = *fetched.entry;
    QCoro::Task<std::optional<QString>> fetching = fetchDiffImage(entry);
    const std::optional<QString> path = co_await std::move(fetching);
    if (!path) {
        // The entry was found but its picture was not fetched; clearing it is what tells the
        // callers about the failure.
        fetched.entry.reset();
        fetched.failure
            = AiToolResult::failure(QStringLiteral("差分图片获取失败：") + m_lastFetchError);
        co_return fetched;
    }
    fetched.path = *path;
    // Recorded after the fetch has succeeded, so a picture that could not be obtained leaves no
    // tag in the turn.
    recordTurnImageTag(found);
    co_return fetched;
}

// Fetches the picture and stores an emotion label for it: the model's own `label` if given,
// otherwise the one from the file name. The answer carries the address form meant for the model,
// not the path of the saved copy.
QCoro::Task<QCborMap> DiffImageTools::viewDiffImage(QCborMap arguments)
{
    QCoro::Task<Fetched> fetching = fetchRequested(arguments);
    const Fetched fetched = co_await std::move(fetching);
    if (!fetched.entry)
        co_return fetched.failure;
    const DiffImageEntry &entry = *fetched.entry;

    QString label = AiToolResult::argumentText(arguments, QStringLiteral("label")).trimmed();
    if (label.isEmpty())
        label = entryEmotion(entry);
    QCborMap result = AiToolResult::success();
    // Entries from `allDiffImages` have a known emotion, so the other branch is taken when the
    // model itself passes 未知 as the label; nothing is stored then.
    if (label != Unknown) {
        const QString key = labelKey(entry);
        m_tags.setLabel(key, label);
        m_tags.saveOne(key, label);
        result.insert(QStringLiteral("message"),
            QStringLiteral("已查看差分图片：") + entry.tag + QStringLiteral("，情绪「") + label
                + QStringLiteral("」"));
        result.insert(QStringLiteral("emotion"), label);
    } else {
        result.insert(QStringLiteral("message"),
            QStringLiteral("已获取差分图片：") + entry.tag + QStringLiteral("（未标情绪）"));
    }
    result.insert(QStringLiteral("url"), modelAddress(entry));
    co_return result;
}

// Unlike viewing, this stores no label and returns the path of the saved copy in the result.
QCoro::Task<QCborMap> DiffImageTools::sendDiffImage(QCborMap arguments)
{
    QCoro::Task<Fetched> fetching = fetchRequested(arguments);
    const Fetched fetched = co_await std::move(fetching);
    if (!fetched.entry)
        co_return fetched.failure;
    const DiffImageEntry &entry = *fetched.entry;
    const QString emotion = entryEmotion(entry);
    QCborMap result = AiToolResult::success();
    result.insert(QStringLiteral("message"),
        QStringLiteral("已发送差分图片：") + entry.tag + QStringLiteral("（情绪：") + emotion
            + QStringLiteral("）"));
    result.insert(QStringLiteral("emotion"), emotion);
    result.insert(QStringLiteral("path"), fetched.path);
    co_return result;
}
