#pragma once

#include <QByteArray>
#include <QString>

/// One raw connection to 127.0.0.1, for requests sent in pieces and answers read as they
/// come; `source` picks the local address (loopback has all of 127.0.0.0/8).
class RawConnection
{
public:
    explicit RawConnection(int port, const char *source = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    bool connected() const { return m_fd >= 0; }
    /// False once the server stopped taking bytes.
    bool send(const QByteArray &bytes);
    /// True once the server said "100 Continue" (for a request sent with Expect).
    bool continued(int ms = 10000);
    /// Everything until a whole answer arrived, the server closes, or it falls quiet for
    /// `quietMs`.
    QByteArray receive(int quietMs = 5000);

private:
    int m_fd = -1;
};

/// The test data file's bytes ("" when it cannot be read).
QByteArray readFile(const QString &path);
/// A metric's value from the text /metrics answers, or -1.
double metric(const QByteArray &text, const QByteArray &name);
