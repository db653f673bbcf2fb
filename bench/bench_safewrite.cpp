// Safe write of a 5 MB JSON text against copying the same file and fsyncing the copy.
#include "figure.h"
#include "storage/safewriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Builds one JSON text in memory, stores it as a source file, then in 15 rounds times a plain
// synced copy of that file and SafeWriter storing the same text. Both series are reduced to
// medians, whose ratio is the reported figure. The copy's time includes reading the source, while
// the safe write starts from the text in memory.
QByteArray jsonText(qsizetype bytes)
{
    QByteArray out = "[";
    int i = 0;
    while (out.size() < bytes) {
        out += "{\"senderId\":" + QByteArray::number(100 + i % 50)
            + ",\"messageContentList\":[\"message " + QByteArray::number(i)
            + " 老师，今天也辛苦了~\"],\"boxAlign\":false},";
        ++i;
    }
    // Each record ends in a comma, so the last comma is cut before the array closes. This needs at
    // least one record: with `bytes` at 1 or less, the chop would take the opening bracket.
    out.chop(1);
    return out + ']';
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// cp + fsync: read the source, write a new file, fdatasync, close.
double copyAndSync(const QString &source, const QString &target)
{
    QElapsedTimer t;
    t.start();
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    const int fd
        = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take fewer bytes than asked, so pointer and remainder advance by what it took.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    ::fdatasync(fd);
    ::close(fd);
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Made under the working directory, since a system temp folder may live in memory, where
    // syncing costs almost nothing.
    QTemporaryDir dir(QStringLiteral("./bench-safewrite-XXXXXX"));
    const QByteArray text = jsonText(5 * 1024 * 1024);
    const QString source = dir.filePath(QStringLiteral("source.json"));
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    SafeWriter writer;
    std::vector<double> safe, copy;
    for (int i = 0; i < 15; ++i) {
        copy.push_back(copyAndSync(source, dir.filePath(QStringLiteral("copy.json"))));
        QElapsedTimer t;
        t.start();
        // Waits until the coroutine has finished, so the timer spans the whole write.
        const Result<> r
            = QCoro::waitFor(writer.write(dir.filePath(QStringLiteral("target.json")), text));
        safe.push_back(t.nsecsElapsed() / 1e6);
        if (!r.ok())
            return 1;
    }
    const double c = median(copy);
    const double s = median(safe);
    std::printf("%-44s %10s\n", "5 MB JSON (median of 15)", "ms");
    std::printf("%-44s %10.2f\n", "copy + fdatasync (baseline)", c);
    std::printf("%-44s %10.2f\n", "safe write", s);
    std::printf("%-44s %10.2f  (target <= 2.00)\n", "ratio", s / c);
    reportFigure("safe write / copy + fdatasync", s / c, "<=", 2.0);
    return 0;
}
