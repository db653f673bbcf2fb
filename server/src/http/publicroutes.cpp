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

// 8,388,608 bytes. A larger picture in the data folder is passed over for the built-in one.
constexpr long long pictureLimit = 8ll * 1024 * 1024;

// Gives nothing for a file that is missing, not regular, above the limit or impossible to open,
// which callers take as the sign to fall back. An empty file is a result all the same: an empty
// string. The calls block, so this belongs on a storage worker.
std::optional<std::string> readSmallFile(const std::string &path, long long limit)
{
    struct stat st {
    };
    // Checked before opening, since opening a FIFO could block the worker. A file of exactly
    // `limit` bytes passes.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `path` is compared with the request, `file` is relative to the data folder, and `builtin` is the
// name given to builtinAsset().
struct Picture {
    const char *path;
    const char *file;
    const char *builtin;
    const char *type;
};
const Picture pictures[] = {
    { "/wlt/assets/images/icon/unkown.webp", "assets/images/icon/unkown.webp", "unkown.webp",
        "image/webp" },
    { "/wlt/assets/NoneAvatar.jpg", "assets/NoneAvatar.jpg", "NoneAvatar.jpg", "image/jpeg" },
    { "/wlt/assets/images/icon/sensei.jpg", "assets/images/icon/sensei.jpg", "sensei.jpg",
        "image/jpeg" },
};

} // namespace

boost::asio::awaitable<Response> ApiServer::handlePublic(const Request &req)
{
    Response res;
    res.allowRange = true;
    if (req.route == Route::Feed) {
        const std::string path = m_config.dataDir + "/public/appDatas.json";
        // `path` can be captured by reference because this coroutine's frame stays alive across
        // the co_await.
        res.text = co_await storage([this, &path] {
            std::string body(builtinAsset("appDatas.json"));
            struct stat st {
            };
            if (::stat(path.c_str(), &st) != 0)
                return body;
            // Held through the reload too, so requests arriving while a changed file is read wait
            // for that result instead of parsing it again.
            std::lock_guard lock(m_feed.mutex);
            if (st.st_mtime != m_feed.mtime || st.st_size != m_feed.size) {
                // Recorded before the content is judged: a bad file is then read and logged once
                // per change, not on every request.
                m_feed.mtime = st.st_mtime;
                m_feed.size = st.st_size;
                m_feed.body.clear();
                const auto text = readSmallFile(path, 1024 * 1024);
                // With exceptions off, malformed text yields a discarded value. An unreadable or
                // oversized file is given the same value, so the is_object() test below covers
                // every failure.
                const auto parsed = text ? nlohmann::json::parse(*text, nullptr, false)
                                         : nlohmann::json(nlohmann::json::value_t::discarded);
                if (parsed.is_object())
                    m_feed.body = *text;
                else
                    std::cerr << "wrenlet-server: " << path
                              << " is not a JSON object; serving the built-in feed" << std::endl;
            }
            // An empty cached body stands for "use the built-in feed". It cannot be confused with
            // a good file, as the shortest JSON object is "{}".
            return m_feed.body.empty() ? body : m_feed.body;
        });
        res.headers.emplace_back("Cache-Control", "public, max-age=300");
        co_return std::move(res);
    }
    for (const Picture &p : pictures) {
        if (req.path != p.path)
            continue;
        const std::string file = m_config.dataDir + "/" + p.file;
        const auto own = co_await storage([&file] { return readSmallFile(file, pictureLimit); });
        res.text = own ? *own : std::string(builtinAsset(p.builtin));
        res.contentType = p.type;
        res.headers.emplace_back("Cache-Control", "public, max-age=86400");
        co_return std::move(res);
    }
    // Reached when the request is neither the feed nor an exact match for a picture's path.
    co_return answers::fail(404, "接口不存在");
}
