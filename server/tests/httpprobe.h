#pragma once

#include <QByteArray>

/// Sends bytes exactly as given to 127.0.0.1:port and returns the first response: until it is
/// complete, the server closes, or `quietMs` pass without data; for requests an HTTP client would
/// normalise or refuse to send (encoded slashes, "..", lying lengths, broken request lines).
QByteArray rawExchange(int port, const QByteArray &request, int quietMs = 1500);
/// Like rawExchange(), but reads every response until the server closes (or falls quiet).
QByteArray rawExchangeAll(int port, const QByteArray &request, int quietMs = 3000);

/// Sends the head and `sent` bytes of a body that declares more, then ends its sending side; the
/// server's answer, read until it closes, so the server is done with the request on return.
QByteArray sendTruncatedUpload(int port, const QByteArray &head, qint64 sent);

/// Sends `prefix`, then `filler` bytes up to `total`, until the server stops taking them;
/// the number of bytes that went out.
qint64 sendUntilRefused(int port, const QByteArray &prefix, char filler, qint64 total);

/// The status code of the first response in raw bytes, or -1.
int rawStatus(const QByteArray &response);
/// The body of the first response in raw bytes (after the blank line).
QByteArray rawBody(const QByteArray &response);
