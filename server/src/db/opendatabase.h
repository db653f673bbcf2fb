#pragma once

#include "db/sqldatabase.h"

#include <functional>

/// How a database is opened.
struct DatabaseOptions {
    int maxConnections = 1;
    /// PostgreSQL: seconds to connect, and seconds one statement may run (0: no limit).
    int connectTimeout = 5;
    int statementTimeout = 0;
    /// Told about settings that work but are unsafe (a remote database reached without
    /// checking its certificate).
    std::function<void(const std::string &)> warn;
};

/// "postgresql://..." or "postgres://..." selects PostgreSQL, "sqlite:PATH" SQLite.
/// Throws SqlError when the URL is neither or the database cannot be reached.
std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, const DatabaseOptions &options);
std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, int maxConnections);
