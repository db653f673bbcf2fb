// The request signer against AWS's published Signature Version 4 vectors: the generic test
// suite (service "service", 2015-08-30) and the S3 examples of header-based signing
// (2013-05-24); and the small XML reader of the store's answers.
#include "objectstore/s3client.h"
#include "objectstore/sigv4.h"

#include <QTest>

namespace {

const sigv4::Credentials suite { "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", {} };
const sigv4::Credentials s3Example { "AKIAIOSFODNN7EXAMPLE",
    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {} };
const char *const suiteToken
    = "AQoDYXdzEPT//////////"
      "wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIe"
      "oIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ"
      "0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+"
      "scqKmlzm8FD"
      "rypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==";
const std::string unreserved = "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

} // namespace

Q_DECLARE_METATYPE(sigv4::Request)
Q_DECLARE_METATYPE(sigv4::Credentials)

class SigV4Test : public QObject
{
    Q_OBJECT

private slots:
    void vectors_data();
    void vectors();
    void encoding_data();
    void encoding();
    void canonicalQuerySortsAfterEncoding();
    void xmlAnswers();
};

void SigV4Test::vectors_data()
{
    QTest::addColumn<sigv4::Request>("request");
    QTest::addColumn<sigv4::Credentials>("credentials");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("amzDate");
    QTest::addColumn<QString>("expected");

    const sigv4::Pairs base { { "Host", "example.amazonaws.com" },
        { "X-Amz-Date", "20150830T123600Z" } };
    const auto row = [&](const char *name, sigv4::Request r, const char *signedHeaders,
                         const char *signature, const sigv4::Credentials &c = suite) {
        QTest::newRow(name) << r << c << QStringLiteral("service")
                            << QStringLiteral("20150830T123600Z")
                            << QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/"
                                              "us-east-1/service/aws4_request, SignedHeaders=%1, "
                                              "Signature=%2")
                                   .arg(QLatin1String(signedHeaders), QLatin1String(signature));
    };
    const std::string empty = sigv4::emptyPayloadHash;
    row("get-vanilla", { "GET", "/", {}, base, empty }, "host;x-amz-date",
        "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    row("get-vanilla-query-order-key-case",
        { "GET", "/", { { "Param2", "value2" }, { "Param1", "value1" } }, base, empty },
        "host;x-amz-date", "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
    row("get-vanilla-query-unreserved", { "GET", "/", { { unreserved, unreserved } }, base, empty },
        "host;x-amz-date", "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197");
    row("get-vanilla-utf8-query", { "GET", "/", { { "\xE1\x88\xB4", "bar" } }, base, empty },
        "host;x-amz-date", "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04");
    row("get-vanilla-query-order-value",
        { "GET", "/", { { "Param1", "value2" }, { "Param1", "value1" } }, base, empty },
        "host;x-amz-date", "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694");
    row("post-vanilla", { "POST", "/", {}, base, empty }, "host;x-amz-date",
        "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
    sigv4::Pairs trim = base;
    trim.emplace_back("My-Header1", " value1");
    trim.emplace_back("My-Header2", " \"a   b   c\"");
    row("get-header-value-trim", { "GET", "/", {}, trim, empty },
        "host;my-header1;my-header2;x-amz-date",
        "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736");
    sigv4::Pairs form = base;
    form.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    row("post-x-www-form-urlencoded", { "POST", "/", {}, form, sigv4::sha256Hex("Param1=value1") },
        "content-type;host;x-amz-date",
        "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a");
    sigv4::Pairs token = base;
    token.emplace_back("X-Amz-Security-Token", suiteToken);
    row("post-sts-header-before", { "POST", "/", {}, token, empty },
        "host;x-amz-date;x-amz-security-token",
        "85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead");

    // The S3 examples: the path is encoded once, x-amz-content-sha256 is signed.
    const auto s3row = [&](const char *name, sigv4::Request r, const char *signedHeaders,
                           const char *signature) {
        r.headers.emplace_back("host", "examplebucket.s3.amazonaws.com");
        r.headers.emplace_back("x-amz-content-sha256", r.payloadHash);
        r.headers.emplace_back("x-amz-date", "20130524T000000Z");
        QTest::newRow(name) << r << s3Example << QStringLiteral("s3")
                            << QStringLiteral("20130524T000000Z")
                            << QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/"
                                              "20130524/us-east-1/s3/aws4_request, "
                                              "SignedHeaders=%1, Signature=%2")
                                   .arg(QLatin1String(signedHeaders), QLatin1String(signature));
    };
    s3row("s3 GET object with a range",
        { "GET", "/test.txt", {}, { { "Range", "bytes=0-9" } }, empty },
        "host;range;x-amz-content-sha256;x-amz-date",
        "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    s3row("s3 PUT object, a key with a dollar sign",
        { "PUT", "/test$file.text", {},
            { { "Date", "Fri, 24 May 2013 00:00:00 GMT" },
                { "x-amz-storage-class", "REDUCED_REDUNDANCY" } },
            sigv4::sha256Hex("Welcome to Amazon S3.") },
        "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
        "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    s3row("s3 GET bucket lifecycle, a parameter without a value",
        { "GET", "/", { { "lifecycle", "" } }, {}, empty }, "host;x-amz-content-sha256;x-amz-date",
        "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
    s3row("s3 list objects, parameters out of order",
        { "GET", "/", { { "prefix", "J" }, { "max-keys", "2" } }, {}, empty },
        "host;x-amz-content-sha256;x-amz-date",
        "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

void SigV4Test::vectors()
{
    QFETCH(sigv4::Request, request);
    QFETCH(sigv4::Credentials, credentials);
    QFETCH(QString, service);
    QFETCH(QString, amzDate);
    QFETCH(QString, expected);
    const std::string got = sigv4::authorization(
        request, credentials, "us-east-1", service.toStdString(), amzDate.toStdString());
    QCOMPARE(QString::fromStdString(got), expected);
}

void SigV4Test::encoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodeSlash");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unreserved stay")
        << QString::fromStdString(unreserved) << true << QString::fromStdString(unreserved);
    QTest::newRow("a key keeps its slashes") << "backups/12/ab cd" << false << "backups/12/ab%20cd";
    QTest::newRow("a query value encodes them") << "backups/12/" << true << "backups%2F12%2F";
    QTest::newRow("plus, equals and percent") << "a+b=c%" << true << "a%2Bb%3Dc%25";
    QTest::newRow("UTF-8, upper-case hex") << QStringLiteral("é") << true << "%C3%A9";
}

void SigV4Test::encoding()
{
    QFETCH(QString, text);
    QFETCH(bool, encodeSlash);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(sigv4::uriEncode(text.toStdString(), encodeSlash)), expected);
}

void SigV4Test::canonicalQuerySortsAfterEncoding()
{
    // Sorting the raw names would put "prefix" before "uploads" either way; "a b" and "a+"
    // only order right once encoded ("a%20b" < "a%2B").
    const std::string q = sigv4::canonicalQuery(
        { { "uploads", "" }, { "prefix", "backups/" }, { "a+", "1" }, { "a b", "2" } });
    QCOMPARE(
        QString::fromStdString(q), QStringLiteral("a%20b=2&a%2B=1&prefix=backups%2F&uploads="));
}

void SigV4Test::xmlAnswers()
{
    const std::string list = "<ListBucketResult><IsTruncated>true</IsTruncated>"
                             "<Contents><Key>backups/1/a&amp;b</Key><Size>12</Size>"
                             "<LastModified>2024-05-01T12:00:00.000Z</LastModified></Contents>"
                             "<Contents><Key>backups/2/c</Key></Contents>"
                             "<NextContinuationToken>t&#61;1</NextContinuationToken>"
                             "</ListBucketResult>";
    const auto contents = xmlElements(list, "Contents");
    QCOMPARE(contents.size(), std::size_t(2));
    QCOMPARE(xmlElements(contents[0], "Key").front(), std::string("backups/1/a&b"));
    QCOMPARE(xmlElements(list, "NextContinuationToken").front(), std::string("t=1"));
    QCOMPARE(
        parseIsoTime(xmlElements(contents[0], "LastModified").front()), std::time_t(1714564800));
    QCOMPARE(parseIsoTime("yesterday"), std::time_t(0));
    // "<Upload>" is not the start of "<UploadId>".
    const std::string uploads
        = "<ListMultipartUploadsResult><Upload><Key>k</Key><UploadId>u1</UploadId>"
          "</Upload></ListMultipartUploadsResult>";
    QCOMPARE(xmlElements(uploads, "Upload").size(), std::size_t(1));
    QCOMPARE(
        xmlElements(xmlElements(uploads, "Upload").front(), "UploadId").front(), std::string("u1"));
}

QTEST_APPLESS_MAIN(SigV4Test)
#include "tst_sigv4.moc"
