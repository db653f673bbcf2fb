// wrenlet-server: reads its settings, opens the database and the backup folder, and serves
// until SIGINT or SIGTERM.
#include "accounts/repository.h"
#include "accounts/tokens.h"
#include "backup/backupstore.h"
#include "config/serverconfig.h"
#include "db/opendatabase.h"
#include "http/apiserver.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Returns the exit status for failures at start-up; a bad command line exits with 2 instead.
int fail(const std::string &message)
{
    std::cerr << "wrenlet-server: " << message << std::endl;
    return 1;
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
    // Refers into parsed, which lives until main returns.
    const ServerConfig &config = *parsed.config;

    // Writes to a vanished peer fail with EPIPE instead of ending the process; SIGINT and
    // SIGTERM are taken by one waiting thread, so every other thread runs undisturbed.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it is set before the first one starts. A thread without it
    // could receive SIGTERM with its default action and end the process at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!initialiseCrypto())
        return fail("libsodium could not start");
    ::umask(077);
    // The umask before this keeps files created later private to the owner. An existing folder is
    // accepted with the mode it has; a missing parent folder is an error, as mkdir makes one level
    // only.
    if (::mkdir(config.dataDir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create the data folder " + config.dataDir);

    // Declared before the server, which is given references to both, so they are destroyed after
    // it.
    std::unique_ptr<Repository> repository;
    std::unique_ptr<BackupStore> backups;
    try {
        repository = std::make_unique<Repository>(
            openDatabase(config.effectiveDatabaseUrl(), config.effectiveDbConnections()));
        // An exception from any of these steps ends the start with its own text as the message.
        repository->createSchema();
        backups = std::make_unique<BackupStore>(config.dataDir + "/backups");
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    ApiServer server(config, *repository, *backups);
    const int port = server.bind();
    // A specific set-up error takes precedence over the general message about the address.
    if (port < 0) {
        return fail(!server.setupError().empty() ? server.setupError()
                                                 : "cannot listen on " + config.listenHost + ":"
                    + std::to_string(config.listenPort));
    }
    // Holds a reference to server, so it must be joined before server is destroyed. sigwait takes
    // the blocked signal itself, so stop() runs as ordinary code and not inside a signal handler.
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    const bool postgres = repository->dialect() == SqlDialect::Postgres;
    // Prints the port bind() returned, not the configured one. A host with a colon is an IPv6
    // address and needs brackets in a URL.
    std::cout << "wrenlet-server: listening on " << (server.usesTls() ? "https" : "http") << "://"
              << (config.listenHost.find(':') != std::string::npos ? "[" + config.listenHost + "]"
                                                                   : config.listenHost)
              << ":" << port << " (data " << config.dataDir << ", database "
              << (postgres ? "PostgreSQL" : "SQLite") << ")" << std::endl;
    // Blocks while the server runs; normally the stopper thread makes it return.
    const bool ok = server.run();
    if (!ok) {
        // Wake the signal thread so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    // Needed on both paths: destroying a std::thread that is still joinable ends the program.
    stopper.join();
    std::cout << "wrenlet-server: stopped" << std::endl;
    return ok ? 0 : 1;
}
