#include "db/opendatabase.h"

#include "db/postgresdatabase.h"
#include "db/sqlitedatabase.h"

std::unique_ptr<SqlDatabase> openDatabase(const std::string &url, int maxConnections)
{
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return openPostgresDatabase(url, maxConnections);
    if (url.rfind("sqlite:", 0) == 0 && url.size() > 7)
        return openSqliteDatabase(url.substr(7), maxConnections);
    throw SqlError("unsupported database URL (expected sqlite:PATH or postgresql://...)");
}
