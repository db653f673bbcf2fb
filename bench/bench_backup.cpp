// Packing a data folder into a backup archive beside `zip -r` at the same level (deflate 6),
// and restoring it beside `unzip`, for two folders: 200 MB of which half are text files
// (chats) and half pictures, and 20,000 small pictures with a workspace of text files.
// Pictures are stored as they are by the backup, so `zip -r` is run twice: deflating
// everything, and told (-n) to store the same picture kinds. Runs alternate; the page cache
// is warm and dirty pages are written out (untimed) before every run.
#include "account/backuparchive.h"
#include "figure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FilesPerKind = 500;
constexpr qint64 BytesPerKind = 100LL * 1024 * 1024;
constexpr int Rounds = 5;

void fillChatsAndPictures(const QString &root)
{
    QRandomGenerator random(7);
    static const char *vocabulary[] = { "老师", "你好", "今天", "的", "message", "content",
        "senderId", "1,", "type 0,", "学生", "谢谢", "好的", "哈哈", "什么" };
    const qint64 each = BytesPerKind / FilesPerKind;
    for (int i = 0; i < FilesPerKind; ++i) {
        const QString chats = QStringLiteral("%1/AIChat").arg(root);
        const QString pictures
            = QStringLiteral("%1/PictureCache/Messages/chat%2").arg(root).arg(i % 25);
        QDir().mkpath(chats);
        QDir().mkpath(pictures);
        // A JSON array of one long string, as a conversation file is JSON: the text ends on
        // a whole word (a cut through a character is not UTF-8) and is padded with spaces
        // to its size.
        const qint64 room = each - 4;
        QByteArray text;
        text.reserve(each + 64);
        for (;;) {
            const char *word = vocabulary[random.bounded(int(std::size(vocabulary)))];
            if (text.size() + qint64(std::strlen(word)) + 1 > room)
                break;
            text += word;
            text += ' ';
        }
        text.append(QByteArray(room - text.size(), ' '));
        text = "[\"" + text + "\"]";
        QFile chat(QStringLiteral("%1/%2.json").arg(chats).arg(i));
        chat.open(QIODevice::WriteOnly);
        chat.write(text);
        QByteArray bytes(each, Qt::Uninitialized);
        for (qsizetype k = 0; k + 4 <= bytes.size(); k += 4) {
            const quint32 v = random.generate();
            std::memcpy(bytes.data() + k, &v, 4);
        }
        QFile picture(QStringLiteral("%1/%2.png").arg(pictures).arg(i));
        picture.open(QIODevice::WriteOnly);
        picture.write(bytes);
    }
}

/// 20,000 pictures of a few hundred bytes in 100 chats' folders, and a workspace of text
/// files (not JSON) beside them.
void fillManyPictures(const QString &root)
{
    QRandomGenerator random(11);
    for (int i = 0; i < 20000; ++i) {
        const QString folder
            = QStringLiteral("%1/PictureCache/Messages/chat%2").arg(root).arg(i % 100);
        if (i < 100)
            QDir().mkpath(folder);
        QByteArray bytes(200 + int(random.bounded(400)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.generate());
        QFile picture(QStringLiteral("%1/%2.png").arg(folder).arg(i));
        picture.open(QIODevice::WriteOnly);
        picture.write(bytes);
    }
    QDir().mkpath(root + QStringLiteral("/AIWorkspace/chat1"));
    for (int i = 0; i < 200; ++i) {
        QFile note(QStringLiteral("%1/AIWorkspace/chat1/note%2.md").arg(root).arg(i));
        note.open(QIODevice::WriteOnly);
        note.write(QByteArray("# 笔记\n今天的作业写完了吗？\n").repeated(200));
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timed(const char *what, const std::function<bool()> &run)
{
    ::sync();
    QElapsedTimer timer;
    timer.start();
    if (!run()) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out.append(QString::fromLatin1(w));
    return out;
}

bool runTool(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// Times pack, `zip -r -6` (twice) and restore, `unzip` over the folder `fill` makes, prints
/// the table and reports the two figures (ours ÷ theirs, at most 1).
void compare(const QString &base, const char *title, const char *figure,
    const std::function<void(const QString &)> &fill)
{
    const QString data = base + QStringLiteral("/data/.wrenlet-ai");
    fill(data);
    const QString ours = base + QStringLiteral("/ours.zip");
    const QString theirs = base + QStringLiteral("/theirs.zip");
    const QString theirsStored = base + QStringLiteral("/theirs-stored.zip");

    std::vector<double> pack, zipAll, zipStored, restore, unzip;
    for (int round = 0; round < Rounds; ++round) {
        pack.push_back(timed("pack", [&] { return BackupArchive::pack(data, "{}", ours).ok(); }));
        QFile::remove(theirs);
        zipAll.push_back(timed("zip", [&] {
            return runTool(QStringLiteral("zip"),
                words({ "-q", "-r", "-6" }) + QStringList { theirs, QStringLiteral(".") }, data);
        }));
        QFile::remove(theirsStored);
        zipStored.push_back(timed("zip -n", [&] {
            return runTool(QStringLiteral("zip"),
                words({ "-q", "-r", "-6", "-n", ".png:.jpg:.jpeg:.webp:.gif" })
                    + QStringList { theirsStored, QStringLiteral(".") },
                data);
        }));

        const QString restoreRoot = base + QStringLiteral("/restore%1/.wrenlet-ai").arg(round);
        QDir().mkpath(restoreRoot);
        restore.push_back(timed("restore", [&] {
            const auto restored = BackupArchive::restore(ours, restoreRoot);
            if (!restored)
                std::fprintf(stderr, "%s\n", qPrintable(restored.error().text));
            return restored.ok();
        }));
        const QString unzipRoot = base + QStringLiteral("/unzip%1").arg(round);
        QDir().mkpath(unzipRoot);
        unzip.push_back(timed("unzip", [&] {
            return runTool(QStringLiteral("unzip"),
                words({ "-q", "-o" }) + QStringList { ours, QStringLiteral("-d"), unzipRoot },
                base);
        }));
        QDir(restoreRoot).removeRecursively();
        QDir(unzipRoot).removeRecursively();
    }
    const double p = median(pack), za = median(zipAll), zs = median(zipStored);
    const double r = median(restore), u = median(unzip);
    std::printf("backup of %s (%d rounds, median)\n", title, Rounds);
    std::printf("  %-40s %8.2f s\n", "pack (pictures stored, rest deflate 6)", p);
    std::printf(
        "  %-40s %8.2f s   speed ratio %.2f\n", "zip -r -6 (everything deflated)", za, za / p);
    std::printf(
        "  %-40s %8.2f s   speed ratio %.2f\n", "zip -r -6 -n pictures (same work)", zs, zs / p);
    std::printf("  %-40s %8.2f s\n", "restore (checks, private folder, move)", r);
    std::printf("  %-40s %8.2f s   speed ratio %.2f\n", "unzip -o", u, u / r);
    std::printf("  archive %.1f MB\n", QFileInfo(ours).size() / 1048576.0);
    reportFigure(qPrintable(QStringLiteral("pack ÷ zip -r -6, ") + QLatin1String(figure)), p / za,
        "<=", 1.0);
    reportFigure(
        qPrintable(QStringLiteral("restore ÷ unzip, ") + QLatin1String(figure)), r / u, "<=", 1.0);
    QDir(base + QStringLiteral("/data")).removeRecursively();
    QFile::remove(ours);
    QFile::remove(theirs);
    QFile::remove(theirsStored);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QStringLiteral("./bench-backup-XXXXXX"));
    const QString base = QDir(dir.path()).absolutePath();
    compare(base, "a 200 MB data folder", "200 MB of chats and pictures", fillChatsAndPictures);
    compare(base, "20,000 small pictures and a workspace", "20,000 pictures", fillManyPictures);
    return 0;
}
