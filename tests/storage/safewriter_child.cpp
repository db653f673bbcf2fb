// Saves a growing JSON array to one target again and again until it is killed. Version n
// is the array [0, 1, ..., n-1] padded with text, so any complete version can be
// recognised by the parent test.
#include "storage/safewriter.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoroTask>

namespace {
QByteArray version(int n)
{
    QByteArray out = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += "{\"i\":" + QByteArray::number(i) + ",\"pad\":\"" + QByteArray(64, 'x') + "\"}";
    }
    return out + ']';
}

QCoro::Task<> loop(SafeWriter &writer, QString target)
{
    for (int n = 1;; ++n)
        co_await writer.write(target, version(n));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SafeWriter writer;
    const QString target = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, [&] { loop(writer, target); });
    return app.exec();
}
