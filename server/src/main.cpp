// wrenlet-server: reads its settings, opens the database and the backup folder, and serves
// until SIGINT or SIGTERM, which stop it gracefully.
#include "accounts/repository.h"
#include "accounts/tokens.h"
#include "backup/backupstore.h"
#include "config/serverconfig.h"
#include "db/opendatabase.h"
#include "http/apiserver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Reports an error that ends the start-up and gives main its exit status 1; bad settings end with
// 2 instead.
int fail(const std::string &message)
{
    std::cerr << "wrenlet-server: " << message << std::endl;
    return 1;
}

/// Tells the service manager (systemd, Type=notify) about the server's state; nothing
/// without NOTIFY_SOCKET.
void notifyServiceManager(const char *state)
{
    const char *path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path)
        return;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // A name that fills sun_path is refused too: with 108 bytes there, as on Linux, 107 is the
    // longest accepted, which leaves a zero byte after it.
    if (length >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path, length);
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // an abstract socket
    // The address length given to sendto counts just the name's own bytes, because trailing zeros
    // would become part of an abstract name.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
        socklen_t(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

/// WATCHDOG_USEC set by the service manager: the period to prove the event loops alive in.
std::chrono::microseconds watchdogPeriod()
{
    const char *usec = std::getenv("WATCHDOG_USEC");
    if (!usec)
        return std::chrono::microseconds(0);
    // Text that doesn't start with a number reads as 0, which main treats like a missing variable:
    // no watchdog thread.
    return std::chrono::microseconds(std::strtoll(usec, nullptr, 10));
}

} // namespace

int main(int argc, char **argv)
{
    const ConfigParse parsed = parseServerConfig(argc, argv);
    if (parsed.helpRequested) {
        std::cout << serverUsage();
        return 0;
    }
    if (!parsed.config) {
        std::cerr << "wrenlet-server: " << parsed.error << "\n(see wrenlet-server --help)"
                  << std::endl;
        return 2;
    }
    const ServerConfig &config = *parsed.config;

    // Writes to a vanished peer fail with EPIPE instead of ending the process; SIGINT and
    // SIGTERM are taken by one waiting thread, so every other thread runs undisturbed.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask has to be set before the first thread starts, since new threads inherit it. With
    // the signals left unblocked, their default action would end the process before sigwait could
    // take them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!initialiseCrypto())
        return fail("libsodium could not start");
    ::umask(077);
    // An existing folder is fine, so restarts pass. Only the last part of the path is created; a
    // missing parent is an error.
    if (::mkdir(config.dataDir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create the data folder " + config.dataDir);

    std::unique_ptr<Repository> repository;
    std::unique_ptr<BackupStore> backups;
    try {
        DatabaseOptions options;
        options.maxConnections = config.effectiveDbConnections();
        options.connectTimeout = config.dbConnectTimeout;
        options.statementTimeout = config.dbStatementTimeout;
        options.warn = [](const std::string &w) {
            std::cerr << "wrenlet-server: warning: " << w << std::endl;
        };
        repository
            = std::make_unique<Repository>(openDatabase(config.effectiveDatabaseUrl(), options));
        repository->createSchema();
        backups = std::make_unique<FolderBackupStore>(config.dataDir + "/backups");
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    auto server = std::make_unique<ApiServer>(config, *repository, *backups);
    // Binding comes before the threads start: a return past that point would destroy a joinable
    // std::thread, which terminates the process.
    const int port = server->bind();
    if (port < 0) {
        return fail(!server->setupError().empty() ? server->setupError()
                                                  : "cannot listen on " + config.listenHost + ":"
                    + std::to_string(config.listenPort));
    }
    std::atomic<bool> done { false };
    // The one thread that takes the stop signals. It captures the server pointer by reference, so
    // it must be joined before the pointer is reset.
    std::thread stopper([&server, &done, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // At the end main sends SIGTERM to this thread itself; done then tells that wake-up from a
        // real request to stop.
        if (done)
            return;
        notifyServiceManager("STOPPING=1");
        std::cout << "wrenlet-server: stopping (" << (signal == SIGTERM ? "SIGTERM" : "SIGINT")
                  << "): no new connections, running requests may end" << std::endl;
        server->stop();
    });
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    std::thread watchdog;
    if (const auto period = watchdogPeriod(); period.count() > 0) {
        watchdog = std::thread([&, period] {
            std::unique_lock lock(watchdogMutex);
            // wait_for returns false when the time runs out with done still unset, and that is
            // when a ping is due. A period of 30 s gives one every 10 s, so a late one still falls
            // within the limit.
            while (!watchdogWake.wait_for(lock, period / 3, [&] { return done.load(); })) {
                // While alive() is false no ping goes out, and the service manager sees the period
                // expire.
                if (server->alive())
                    notifyServiceManager("WATCHDOG=1");
            }
        });
    }
    const bool postgres = repository->dialect() == SqlDialect::Postgres;
    std::cout << "wrenlet-server: listening on " << (server->usesTls() ? "https" : "http") << "://"
              << (config.listenHost.find(':') != std::string::npos ? "[" + config.listenHost + "]"
                                                                   : config.listenHost)
              << ":" << port << " (data " << config.dataDir << ", database "
              << (postgres ? "PostgreSQL" : "SQLite") << ", " << config.effectiveThreads()
              << " event loops)" << std::endl;
    notifyServiceManager("READY=1");
    server->run();
    {
        // Setting done under the mutex keeps the watchdog from missing the wake-up between its
        // check of done and its going to sleep.
        std::lock_guard lock(watchdogMutex);
        done = true;
    }
    watchdogWake.notify_all();
    if (watchdog.joinable())
        watchdog.join();
    // Wake the signal thread when the server ended without a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper may still be inside server->stop(), so the server is destroyed only after this
    // join.
    stopper.join();
    server.reset();
    std::cout << "wrenlet-server: stopped" << std::endl;
    return 0;
}
