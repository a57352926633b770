/*
 * Runs SQL on a database file and collects each result row as text through the sqlite3_exec
 * callback.
 */
#include "tests/integration/SqliteRows.h"

#include <sqlite3.h>

namespace kova::test {

std::vector<std::string> sqliteRows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still allocates a handle, which has to be closed; closing a null
        // one does nothing.
        sqlite3_close(db);
        return {"cannot open"};
    }
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            std::string row;
            for (int i = 0; i < columns; ++i)
                row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            static_cast<std::vector<std::string>*>(out)->push_back(row);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

} // namespace kova::test
