#include "db/opendatabase.h"

#include "db/postgresdatabase.h"
#include "db/sqlitedatabase.h"

std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, const DatabaseOptions &options)
{
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return openPostgresDatabase(url, options);
    if (url.rfind("sqlite:", 0) == 0 && url.size() > 7)
        return openSqliteDatabase(url.substr(7), options.maxConnections);
    throw SqlError("unsupported database URL (expected sqlite:PATH or postgresql://...)");
}

std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, int maxConnections)
{
    DatabaseOptions options;
    options.maxConnections = maxConnections;
    return openDatabase(url, options);
}
