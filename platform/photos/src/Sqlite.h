#pragma once
// Thin SQLite wrappers for the library: prepared statements and errors as values.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform::photos::detail {

// A prepared statement; values are only ever bound, never spliced into the text.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return stmt_ != nullptr; }
    Statement& bind(int index, std::int64_t v);
    Statement& bind(int index, std::string_view v);
    Statement& bind(int index, std::nullopt_t);
    Statement& bind(int index, const std::optional<std::int64_t>& v);
    Statement& bind(int index, const std::optional<std::string>& v);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    std::int64_t integer(int col) const;
    std::optional<std::int64_t> optionalInteger(int col) const;
    std::string text(int col) const;
    std::optional<std::string> optionalText(int col) const;
    int lastCode() const { return code_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQLITE_OK;
};

foundation::Error sqliteError(sqlite3* db, int code, std::string_view what);
// Runs statements without parameters.
int exec(sqlite3* db, const char* sql);

}  // namespace platform::photos::detail
