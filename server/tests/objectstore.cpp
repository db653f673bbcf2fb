#include "objectstore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

const QString awsBinary = QStringLiteral("/usr/bin/aws");

} // namespace

TestObjectStore::~TestObjectStore()
{
    stop();
}

bool TestObjectStore::available(QString *reason)
{
    if (!QFileInfo::exists(QStringLiteral(WRENLET_S3RVER))) {
        *reason = QStringLiteral("s3rver is not installed (bash scripts/deps)");
        return false;
    }
    if (!QFileInfo(awsBinary).isExecutable()) {
        *reason = QStringLiteral("Debian's awscli is not installed (bash scripts/deps)");
        return false;
    }
    return true;
}

void TestObjectStore::exportCredentials()
{
    qputenv("AWS_ACCESS_KEY_ID", accessKeyId().toUtf8());
    qputenv("AWS_SECRET_ACCESS_KEY", secretAccessKey().toUtf8());
    qunsetenv("AWS_SESSION_TOKEN");
}

bool TestObjectStore::start(const QString &dir, QString *reason)
{
    m_dir = dir;
    QDir().mkpath(dir);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("node"),
        { QStringLiteral(WRENLET_S3RVER), QStringLiteral("--directory"), dir,
            QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--silent"), QStringLiteral("--configure-bucket"),
            bucket(),
            // Virtual-host requests name the bucket as BUCKET.s3.localhost.
            QStringLiteral("--service-endpoint"), QStringLiteral("localhost") });
    if (!m_process->waitForStarted(10000)) {
        *reason = QStringLiteral("s3rver did not start: ") + m_process->errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        output += m_process->readAll();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
    }
    *reason = QStringLiteral("s3rver did not start: ") + QString::fromUtf8(output);
    return false;
}

void TestObjectStore::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

QStringList TestObjectStore::serverArguments(const QString &prefix, const QString &endpoint) const
{
    return { QStringLiteral("--backup-store"),
        QStringLiteral("s3://") + bucket() + QLatin1Char('/') + prefix,
        QStringLiteral("--s3-endpoint"), endpoint.isEmpty() ? this->endpoint() : endpoint };
}

QByteArray TestObjectStore::aws(const QStringList &arguments, bool *ok) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), accessKeyId());
    env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secretAccessKey());
    env.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("us-east-1"));
    env.insert(QStringLiteral("AWS_CONFIG_FILE"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("AWS_PAGER"), QString());
    p.setProcessEnvironment(env);
    p.start(awsBinary, QStringList { QStringLiteral("--endpoint-url"), endpoint() } + arguments);
    const bool finished = p.waitForFinished(60000);
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning("aws %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
            p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

QStringList TestObjectStore::keys(const QString &prefix) const
{
    bool ok = false;
    const QByteArray json
        = aws({ QStringLiteral("s3api"), QStringLiteral("list-objects-v2"),
                  QStringLiteral("--bucket"), bucket(), QStringLiteral("--prefix"), prefix,
                  QStringLiteral("--output"), QStringLiteral("json") },
            &ok);
    QStringList out;
    if (!ok)
        return { QStringLiteral("<awscli failed>") };
    for (const QJsonValue &v :
        QJsonDocument::fromJson(json).object().value(QStringLiteral("Contents")).toArray())
        out << v.toObject().value(QStringLiteral("Key")).toString();
    out.sort();
    return out;
}

QByteArray TestObjectStore::object(const QString &key) const
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    bool ok = false;
    aws({ QStringLiteral("s3api"), QStringLiteral("get-object"), QStringLiteral("--bucket"),
            bucket(), QStringLiteral("--key"), key, file.fileName() },
        &ok);
    if (!ok)
        return {};
    QFile in(file.fileName());
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

bool TestObjectStore::put(const QString &key, const QByteArray &data) const
{
    QTemporaryFile file;
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return false;
    bool ok = false;
    aws({ QStringLiteral("s3api"), QStringLiteral("put-object"), QStringLiteral("--bucket"),
            bucket(), QStringLiteral("--key"), key, QStringLiteral("--body"), file.fileName() },
        &ok);
    return ok;
}
