// Prepared statements, plain execution and SQLite errors as platform errors.
#include "Sqlite.h"

#include "platform/photos/Types.h"

namespace platform::photos::detail {

// Keeps the prepare result in code_, so a failed prepare is reported later by step() and
// lastCode() instead of throwing here.
Statement::Statement(sqlite3* db, std::string_view sql) {
    code_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    // A null statement turns every later bind into a no-op and makes step() return the stored
    // error.
    if (code_ != SQLITE_OK) stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Once any bind fails, code_ keeps that error and later binds are skipped, so a chain of binds
// reports its first failure.
Statement& Statement::bind(int index, std::int64_t v) {
    if (stmt_ && code_ == SQLITE_OK) code_ = sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
    if (stmt_ && code_ == SQLITE_OK)
        code_ = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
    if (stmt_ && code_ == SQLITE_OK) code_ = sqlite3_bind_null(stmt_, index);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<std::string>& v) {
    return v ? bind(index, std::string_view(*v)) : bind(index, std::nullopt);
}

int Statement::step() {
    // A null statement with no recorded error, as when the SQL is empty or whitespace, steps as
    // SQLITE_MISUSE.
    if (!stmt_) return code_ == SQLITE_OK ? SQLITE_MISUSE : code_;
    // A bind or step error blocks further stepping, while ROW and DONE let stepping continue.
    if (code_ != SQLITE_OK && code_ != SQLITE_ROW && code_ != SQLITE_DONE) return code_;
    code_ = sqlite3_step(stmt_);
    return code_;
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::int64_t> Statement::optionalInteger(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
}

std::string Statement::text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    // A NULL column yields an empty string here, and optionalText is what tells NULL from empty.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
}

std::optional<std::string> Statement::optionalText(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
}

foundation::Error sqliteError(sqlite3* db, int code, std::string_view what) {
    // Drops the extended bits, so SQLITE_IOERR_READ (266) reduces to 266 & 0xff = 10, plain
    // SQLITE_IOERR.
    const int primary = code & 0xff;
    const bool damaged = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
    const bool unavailable =
        primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH;
    std::string text(what);
    text += ": ";
    // A connection supplies its latest message, and without one the generic text for the code is
    // used.
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // Damage wins over unavailability, and every other code maps to kErrorIO.
    return {kErrorDomain, damaged ? kErrorLibraryDamaged : unavailable ? kErrorLibraryUnavailable : kErrorIO, text};
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace platform::photos::detail
