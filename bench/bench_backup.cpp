// Packing a 200 MB data folder into a backup archive beside `zip -r` at the same level
// (deflate 6), and restoring it beside `unzip`. Half of the bytes are text files (chats),
// half pictures; pictures are stored as they are by the backup, so `zip -r` is run twice:
// deflating everything, and told (-n) to store the same picture kinds. Runs alternate; the
// page cache is warm and dirty pages are written out (untimed) before every run.
#include "account/backuparchive.h"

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

void fillDataFolder(const QString &root)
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
        // A JSON array of one long string: the restore checks that JSON files parse, so
        // the text ends on a whole word (a cut through a character is not UTF-8) and is
        // padded with spaces to its size.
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QStringLiteral("./bench-backup-XXXXXX"));
    const QString base = QDir(dir.path()).absolutePath();
    const QString data = base + QStringLiteral("/data/.wrenlet-ai");
    fillDataFolder(data);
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
    std::printf("backup of a 200 MB data folder (%d rounds, median)\n", Rounds);
    std::printf("  %-40s %8.2f s\n", "pack (pictures stored, rest deflate 6)", p);
    std::printf(
        "  %-40s %8.2f s   speed ratio %.2f\n", "zip -r -6 (everything deflated)", za, za / p);
    std::printf(
        "  %-40s %8.2f s   speed ratio %.2f\n", "zip -r -6 -n pictures (same work)", zs, zs / p);
    std::printf("  %-40s %8.2f s\n", "restore (staging, checks, move)", r);
    std::printf("  %-40s %8.2f s   speed ratio %.2f\n", "unzip -o", u, u / r);
    std::printf("  archive %.1f MB\n", QFileInfo(ours).size() / 1048576.0);
    return 0;
}
