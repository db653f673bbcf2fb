/*
 * Builds the backup store the settings ask for. Without an object store that is a folder below the
 * data directory. Otherwise the bucket, endpoint and addressing style are worked out first and the
 * credentials are loaded last, so a malformed address is reported before they are read. Settings
 * that cannot be used raise an exception, while doubtful ones go to `warn` and the work continues.
 */
#include "backup/openbackupstore.h"

#include "backup/s3backupstore.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // In "  a b " the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters
    // are taken.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    // getenv gives null for an unset name, and no std::string may be built from null. Unset and
    // empty look alike to the caller.
    return value ? value : "";
}

} // namespace

sigv4::Credentials loadStoreCredentials(
    const std::string &path, const std::function<void(const std::string &)> &warn)
{
    sigv4::Credentials c;
    // The sources are not mixed: with a path given, the environment does not fill gaps in the
    // file.
    if (path.empty()) {
        c.accessKeyId = environment("AWS_ACCESS_KEY_ID");
        c.secretAccessKey = environment("AWS_SECRET_ACCESS_KEY");
        c.sessionToken = environment("AWS_SESSION_TOKEN");
        if (c.accessKeyId.empty() || c.secretAccessKey.empty())
            throw std::runtime_error("no credentials for the object store: set AWS_ACCESS_KEY_ID "
                                     "and AWS_SECRET_ACCESS_KEY, or name a file with "
                                     "--s3-credentials");
        return c;
    }
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read the credentials file " + path);
    struct stat st {
    };
    // Any permission for group or others draws the warning: 0640 & 077 is 040, while 0600 & 077 is
    // 0.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077))
        warn("the credentials file " + path + " may be read by other users (chmod 600 it)");
    std::string line, section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trimmed(line);
        if (t.empty() || t.front() == '#' || t.front() == ';')
            continue;
        if (t.front() == '[') {
            // "[default]" has its bracket at 8, so substr(1, 7) gives "default".
            section = trimmed(t.substr(1, t.find(']') - 1));
            continue;
        }
        // Lines of other sections are passed over before the "=" check, so their form does not
        // matter.
        if (!section.empty() && section != "default")
            continue;
        // Splitting at the first "=" lets a value contain more of them.
        const auto eq = t.find('=');
        // The message gives the file and line number but not the text, which might hold a secret.
        if (eq == std::string::npos)
            throw std::runtime_error(
                path + ":" + std::to_string(number) + ": expected \"name = value\"");
        const std::string name = trimmed(t.substr(0, eq));
        const std::string value = trimmed(t.substr(eq + 1));
        if (name == "aws_access_key_id")
            c.accessKeyId = value;
        else if (name == "aws_secret_access_key")
            c.secretAccessKey = value;
        else if (name == "aws_session_token")
            c.sessionToken = value;
    }
    if (c.accessKeyId.empty() || c.secretAccessKey.empty())
        throw std::runtime_error("the credentials file " + path
            + " names no aws_access_key_id and aws_secret_access_key");
    return c;
}

std::unique_ptr<BackupStore> openBackupStore(
    const ServerConfig &config, const std::function<void(const std::string &)> &warn)
{
    if (!config.usesObjectStore())
        return std::make_unique<FolderBackupStore>(config.dataDir + "/backups");
    const auto address = parseStoreAddress(config.backupStore);
    if (!address)
        throw std::runtime_error("invalid backup store " + config.backupStore);
    S3Location location;
    location.bucket = address->bucket;
    location.region = config.s3Region;
    if (config.s3Endpoint.empty()) {
        location.scheme = "https";
        location.host = "s3." + config.s3Region + ".amazonaws.com";
    } else {
        const auto endpoint = parseEndpoint(config.s3Endpoint);
        if (!endpoint)
            throw std::runtime_error("invalid s3-endpoint " + config.s3Endpoint);
        location.scheme = endpoint->scheme;
        location.host = endpoint->host;
        location.port = endpoint->port;
        // Loopback hosts draw no warning, since their traffic stays on the machine.
        if (location.scheme == "http"
            && !(location.host == "localhost" || location.host == "[::1]"
                || location.host.rfind("127.", 0) == 0))
            warn("the object store at " + location.host
                + " is reached over plain http: backups and signatures travel unencrypted");
    }
    // Path style puts the bucket in the path instead of the host name. "auto" picks it for a
    // custom endpoint or a dotted bucket over https; "virtual" rules it out in both cases.
    location.pathStyle = config.s3Addressing == "path"
        || (config.s3Addressing == "auto" && !config.s3Endpoint.empty())
        // A bucket with dots does not fit the certificate of a virtual host.
        || (location.scheme == "https" && address->bucket.find('.') != std::string::npos
            && config.s3Addressing != "virtual");
    S3Limits limits;
    limits.connectTimeoutMs = config.s3ConnectTimeout * 1000;
    limits.requestTimeoutMs = config.s3RequestTimeout * 1000;
    limits.attempts = config.s3Attempts;
    return std::make_unique<S3BackupStore>(location,
        loadStoreCredentials(config.s3CredentialsFile, warn), limits, address->prefix,
        std::size_t(config.s3PartSize));
}
