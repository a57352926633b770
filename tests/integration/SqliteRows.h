#pragma once

#include <string>
#include <vector>

namespace kova::test {

// What a statement gives on the database file, opened read-only: one text
// per row with its columns joined by "|" (NULL for a null); {"cannot open"}
// when the file cannot be opened.
std::vector<std::string> sqliteRows(const std::string& file, const std::string& sql);

} // namespace kova::test
