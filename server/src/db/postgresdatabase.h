#pragma once

#include "db/sqldatabase.h"

/// PostgreSQL connections through libpq. Several server processes may share one database:
/// writers of one account lock its user row, schema creation takes an advisory lock.
std::unique_ptr<SqlDatabase> openPostgresDatabase(const std::string &url, int maxConnections);
