#pragma once

#include "students/estudent.h"

#include <QCborMap>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace Http {
class Cancel;
}
class ChatCompletionsClient;
class DataPaths;
class ImageTagStore;
class StudentCatalogue;

/// One expression image of the current student, numbered within its group.
struct DiffImageEntry {
    QString tag; ///< "<group title>#<n>", or the stored label
    QString name; ///< the group title, or the stored label
    QString url; ///< "https:" put in front of protocol-relative addresses; file URL when local
    QString path; ///< the local file of a custom student's own picture, else ""
    QString group;
    int groupIndex = 0;
    int withinIndex = 0;

    bool operator==(const DiffImageEntry &) const = default;
};

/// The three expression-image tools of an AI conversation (`list_diff_images`,
/// `view_diff_image`, `send_diff_image`) and the look-ups the turn loop shares with them.
///
/// Entries are built afresh from the current student's `gallery` at every use. Images are
/// downloaded into the chats' picture folder; a download is capped in size and checked to
/// be a picture before anything is written.
///
/// A custom student also has the pictures of its own diff folder (DIYemotion/<id>/, in
/// directory order) as one more group, "自定义差分", after its gallery groups. That group
/// lives in memory only. Its entries are never skipped: a file name that names no emotion
/// gives "特殊表情". Fetching one copies the local file instead of downloading it.
class DiffImageTools
{
public:
    DiffImageTools(ChatCompletionsClient &client, const DataPaths &paths,
        const StudentCatalogue &catalogue, ImageTagStore &tags);

    /// The student whose images the tools use.
    void setStudent(const EStudent &student) { m_student = student; }
    /// Ends the downloads of the running turn when it is stopped; a fetch cut short that
    /// way writes nothing.
    void setCancel(std::shared_ptr<Http::Cancel> cancel) { m_cancel = std::move(cancel); }
    const EStudent &student() const { return m_student; }

    QList<DiffImageEntry> allDiffImages() const;
    /// The emotion a file name suggests: "默认", "玩味", "放松", "开心", "惊讶", "严肃",
    /// "生气", "特殊表情" or "未知".
    static QString emotionFromName(const QString &urlOrPath);
    /// The emotion of an entry: `emotionFromName` of its address, except that a picture of
    /// the custom folder whose name says nothing is "特殊表情".
    static QString entryEmotion(const DiffImageEntry &entry);
    /// Title of the group of a custom student's own pictures.
    static const QString &customGroupTitle();
    /// The address the model is told for an entry: the picture's web address, or for a
    /// local picture "local:" and its file name, never a path of this computer.
    static QString modelAddress(const DiffImageEntry &entry);
    /// Where an entry's label is stored in `ImageTagStore`: its numbered tag for the
    /// student's groups; for a custom student's own picture, the group title, "/" and the
    /// file name, so the label stays with its picture when pictures are added or deleted.
    static QString labelKey(const DiffImageEntry &entry);
    /// The entry whose tag is `tag` (trimmed), else the only entry whose tag contains it.
    std::optional<DiffImageEntry> findDiffImage(const QString &tag) const;
    /// The student's default expression, if the student has images.
    std::optional<DiffImageEntry> pickDefaultDiffImage() const;
    /// Downloads the image of an entry (found by `findDiffImage` or `pickDefaultDiffImage`)
    /// into the chats' picture folder; the file's path, or nothing with the reason kept for
    /// the tool's error text.
    QCoro::Task<std::optional<QString>> fetchDiffImage(DiffImageEntry entry);

    /// Runs one of the three tools; any other name is answered with the list of tools.
    QCoro::Task<QCborMap> runDiffImageTool(QString name, QCborMap arguments);

    /// Tags viewed or sent during the running turn.
    const QStringList &turnImageTags() const { return m_turnTags; }
    void recordTurnImageTag(const QString &tag) { m_turnTags.append(tag); }
    void clearTurnImageTags() { m_turnTags.clear(); }

    /// True when `bytes` start like a PNG, JPEG, GIF, WebP or BMP picture.
    static bool looksLikePicture(const QByteArray &bytes);

private:
    QStringList groupTitles() const;
    /// The current student's own diff pictures when it is a custom student, else none.
    QStringList customPictures() const;
    QCborMap listDiffImages(const QCborMap &arguments);
    /// What viewing and sending share: the entry named by the call's "tag", fetched.
    struct Fetched {
        std::optional<DiffImageEntry> entry;
        QString path;
        QCborMap failure; ///< the tool's answer when there is no entry or no file
    };
    QCoro::Task<Fetched> fetchRequested(QCborMap arguments);
    QCoro::Task<QCborMap> viewDiffImage(QCborMap arguments);
    QCoro::Task<QCborMap> sendDiffImage(QCborMap arguments);

    ChatCompletionsClient &m_client;
    const DataPaths &m_paths;
    const StudentCatalogue &m_catalogue;
    ImageTagStore &m_tags;
    EStudent m_student;
    QString m_lastFetchError;
    QStringList m_turnTags;
    std::shared_ptr<Http::Cancel> m_cancel;
};
