#pragma once

#include "db/sqldatabase.h"

/// SQLite connections on one file: write-ahead log, a busy timeout, foreign keys on and
/// full sync on commit. Several processes on one host may share the file; a network file
/// system may not hold it.
std::unique_ptr<SqlDatabase> openSqliteDatabase(const std::string &path, int maxConnections);
