#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

/// An S3 server that is not ours (s3rver, installed by scripts/deps) on 127.0.0.1 for a test
/// run, and Debian's awscli as an independent client to read back what the server stored.
class TestObjectStore
{
public:
    ~TestObjectStore();

    /// True when s3rver and awscli are installed (otherwise the run is skipped).
    static bool available(QString *reason);
    /// Starts s3rver with its data in `dir` and the test bucket; false with the reason.
    bool start(const QString &dir, QString *reason);
    void stop();
    int port() const { return m_port; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    static QString bucket() { return QStringLiteral("wrenlet-test"); }
    /// s3rver's one pair of credentials.
    static QString accessKeyId() { return QStringLiteral("S3RVER"); }
    static QString secretAccessKey() { return QStringLiteral("S3RVER"); }
    /// A server's settings for backups under `prefix` (""), through `endpoint` (this
    /// store's own when empty, a fault proxy's otherwise).
    QStringList serverArguments(const QString &prefix, const QString &endpoint = {}) const;
    /// Sets the credentials in this process's environment, which the servers inherit.
    static void exportCredentials();

    /// Through awscli: every key under `prefix`, and one object's bytes.
    QStringList keys(const QString &prefix) const;
    QByteArray object(const QString &key) const;
    /// Through awscli: stores an object.
    bool put(const QString &key, const QByteArray &data) const;

private:
    QByteArray aws(const QStringList &arguments, bool *ok) const;

    std::unique_ptr<QProcess> m_process;
    QString m_dir;
    int m_port = -1;
};
