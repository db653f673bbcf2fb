// The app-data feed and the three fixed pictures. Each is read from the data folder when the
// administrator put a file there, else served from the copy built into the server.
#include "http/apiserver.h"

#include "http/answers.h"
#include "http/builtinassets.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr long long pictureLimit = 8ll * 1024 * 1024;

// Gives nothing for a path that is missing, is not a regular file, is larger than limit or cannot
// be opened. The size is checked before reading, so an oversized file is never loaded. A file of
// exactly limit bytes is accepted, and an empty one gives an empty string.
std::optional<std::string> readSmallFile(const std::string &path, long long limit)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

void ApiServer::addPublicRoutes()
{
    using httplib::Request;
    using httplib::Response;

    // The handlers keep a pointer to this object, so it must outlive the HTTP server's threads.
    m_http->Get(
        "/wlt/public/appDatas.json", [this](const Request &, Response &res) { serveFeed(res); });
    m_http->Get("/wlt/assets/images/icon/unkown.webp", [this](const Request &, Response &res) {
        servePicture(res, "assets/images/icon/unkown.webp", "unkown.webp", "image/webp");
    });
    m_http->Get("/wlt/assets/NoneAvatar.jpg", [this](const Request &, Response &res) {
        servePicture(res, "assets/NoneAvatar.jpg", "NoneAvatar.jpg", "image/jpeg");
    });
    m_http->Get("/wlt/assets/images/icon/sensei.jpg", [this](const Request &, Response &res) {
        servePicture(res, "assets/images/icon/sensei.jpg", "sensei.jpg", "image/jpeg");
    });
}

void ApiServer::serveFeed(httplib::Response &res)
{
    const std::string path = m_config.dataDir + "/public/appDatas.json";
    // The built-in text is the default and is replaced only when the file proves usable.
    std::string body(builtinAsset("appDatas.json"));
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0) {
        // Held through the reload and the copy into body, so requests arriving together parse a
        // changed file once and none sees it half replaced.
        std::lock_guard lock(m_feed.mutex);
        if (st.st_mtime != m_feed.mtime || st.st_size != m_feed.size) {
            // Noted before the file is judged, so a bad file is parsed and reported once, not on
            // every request, until it changes.
            m_feed.mtime = st.st_mtime;
            m_feed.size = st.st_size;
            // Cleared first, so a bad new file leads to the built-in feed and not to the previous
            // text.
            m_feed.body.clear();
            const auto text = readSmallFile(path, 1024 * 1024);
            // With false as its third argument, parse returns a discarded value where it would
            // otherwise throw. An unreadable file or one over 1 MiB is turned into the same value,
            // so is_object() covers every failure.
            const auto parsed = text ? nlohmann::json::parse(*text, nullptr, false)
                                     : nlohmann::json(nlohmann::json::value_t::discarded);
            if (parsed.is_object())
                m_feed.body = *text;
            else
                std::cerr << "wrenlet-server: " << path
                          << " is not a JSON object; serving the built-in feed" << std::endl;
        }
        if (!m_feed.body.empty())
            body = m_feed.body;
    }
    res.set_header("Cache-Control", "public, max-age=300");
    res.set_content(body, "application/json; charset=utf-8");
}

void ApiServer::servePicture(httplib::Response &res, const std::string &relativePath,
    const char *builtinName, const char *contentType)
{
    // Read anew for each request, unlike the feed, so a replaced picture is served at once;
    // clients may still show their cached one for up to a day (86400 s).
    const auto own = readSmallFile(m_config.dataDir + "/" + relativePath, pictureLimit);
    res.set_header("Cache-Control", "public, max-age=86400");
    if (own)
        res.set_content(*own, contentType);
    else
        res.set_content(std::string(builtinAsset(builtinName)), contentType);
}
