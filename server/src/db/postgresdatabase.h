#pragma once

#include "db/opendatabase.h"

/// PostgreSQL connections through libpq. Several server processes may share one database:
/// writers of one account lock its user row, schema creation takes an advisory lock. A
/// connection lost between statements is opened again; connecting and every statement have
/// time limits.
std::unique_ptr<SqlDatabase> openPostgresDatabase(
    const std::string &url, const DatabaseOptions &options);
