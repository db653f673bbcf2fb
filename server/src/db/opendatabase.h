#pragma once

#include "db/sqldatabase.h"

/// "postgresql://..." or "postgres://..." selects PostgreSQL, "sqlite:PATH" SQLite.
/// Throws SqlError when the URL is neither or the database cannot be reached.
std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, int maxConnections);
