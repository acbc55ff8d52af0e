// The photo library: SQLite rows beside a folder of photo files, changed atomically on a queue.
#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <unordered_set>

#include "Sqlite.h"
#include "platform/foundation/Log.h"
#include "platform/photos/ImageManager.h"

namespace platform::photos {

namespace fs = std::filesystem;
using detail::Statement;
using foundation::DispatchQueue;
using foundation::dlog;
using foundation::Result;
using foundation::Status;

namespace {

// Stored in the database's user_version. openDatabase refuses a newer value and creates the tables
// for an older one.
constexpr int kSchemaVersion = 1;
constexpr const char* kDatabaseName = "Photos.sqlite";
constexpr const char* kOriginalsName = "originals";
constexpr const char* kLockName = ".lock";
// Marks files still being written; recover() deletes any name with this prefix.
constexpr std::string_view kIncomingPrefix = ".incoming-";

Error makeError(int code, std::string text) { return {kErrorDomain, code, std::move(text)}; }

Error errnoError(int code, const std::string& what, int err) {
    return makeError(code, what + ": " + std::strerror(err));
}

// Dates are stored as 64-bit nanoseconds since the epoch; fromNanos reverses this.
std::int64_t toNanos(Date d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
}

Date fromNanos(std::int64_t n) { return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(n))); }

// File name extension from the data's signature; the library keeps the bytes as given.
const char* extensionFor(std::span<const std::uint8_t> d) {
    // Returns 0 past the end, so short data never reads out of range.
    auto at = [&](std::size_t i) { return i < d.size() ? d[i] : 0; };
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return ".jpg";
    if (at(0) == 0x89 && at(1) == 'P' && at(2) == 'N' && at(3) == 'G') return ".png";
    // Needs at least 12 bytes before it compares bytes 4 to 7.
    if (d.size() >= 12 && std::memcmp(d.data() + 4, "ftyp", 4) == 0) return ".heic";
    if ((at(0) == 'I' && at(1) == 'I' && at(2) == 42) || (at(0) == 'M' && at(1) == 'M' && at(3) == 42)) return ".tif";
    // Unrecognised data is still stored, under the .dat extension.
    return ".dat";
}

// Writes all of data to fd, retrying interrupted and short writes.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take fewer bytes than asked. Example: of 100000 bytes, a first write taking
        // 65536 leaves 34464 for the next pass.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Leaves errno set for the caller to report.
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Memberships repeat the asset's creation date so that collection fetches can filter and sort on
// the (collection_id, creation_date) index without reading assets. With foreign_keys on, deleting
// an asset row cascades to its memberships.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS collections(
  id INTEGER PRIMARY KEY,
  local_id TEXT NOT NULL UNIQUE,
  type INTEGER NOT NULL,
  subtype INTEGER NOT NULL,
  title TEXT);
CREATE TABLE IF NOT EXISTS assets(
  id INTEGER PRIMARY KEY,
  local_id TEXT NOT NULL UNIQUE,
  creation_date INTEGER,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  file TEXT NOT NULL UNIQUE,
  byte_count INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS memberships(
  id INTEGER PRIMARY KEY,
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  creation_date INTEGER,
  UNIQUE(collection_id, asset_id));
CREATE INDEX IF NOT EXISTS memberships_by_date ON memberships(collection_id, creation_date);
CREATE INDEX IF NOT EXISTS memberships_by_asset ON memberships(asset_id);
)SQL";

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<PhotoLibrary> library;
};
// The shared library slot; its mutex makes concurrent first calls to shared() open the folder only
// once.
SharedSlot& sharedSlot() {
    static SharedSlot slot;
    return slot;
}

}  // namespace

struct PhotoLibrary::Impl {
    fs::path folder;
    fs::path originals;
    int originalsFd = -1;
    // Holds an exclusive flock for the library's lifetime.
    int lockFd = -1;
    sqlite3* db = nullptr;
    // Serial, so change blocks run one at a time.
    DispatchQueue queue = DispatchQueue::serial("photos.library", foundation::QoS::UserInitiated);
    // Guards only `rng`, which newUuid draws from on any thread.
    std::mutex idMutex;
    // Guards the connection: changes are serialised on `queue` and hold it while they
    // apply; fetches take it on the caller's thread (no hop to the queue).
    std::mutex dbMutex;
    std::mt19937_64 rng{std::random_device{}()};

    // Closing lockFd last releases the lock only after the database and folder are closed.
    ~Impl() {
        if (db) sqlite3_close_v2(db);
        if (originalsFd >= 0) ::close(originalsFd);
        if (lockFd >= 0) ::close(lockFd);  // releases the lock
    }

    // Draws two 64-bit values under idMutex and formats them 8-4-4-4-12. That is 32 hex digits and
    // 4 dashes, 36 characters, plus the terminator for 37.
    std::string newUuid() {
        std::uniform_int_distribution<std::uint64_t> dist;
        std::uint64_t a, b;
        {
            std::lock_guard lock(idMutex);
            a = dist(rng);
            b = dist(rng);
        }
        a = (a & ~0xF000ull) | 0x4000ull;  // version 4
        b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
        char s[37];
        std::snprintf(s, sizeof s, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                      static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                      static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
        return s;
    }

    // Syncing the directory makes renames and unlinks inside it durable.
    Status syncOriginals() {
        if (::fsync(originalsFd) != 0) return errnoError(kErrorIO, "cannot sync the photo folder", errno);
        return {};
    }

    Status openDatabase();
    Status recover();
    Status writeFile(const std::string& name, std::span<const std::uint8_t> data, std::string& tempName);
};

// SQLITE_OPEN_NOMUTEX puts the connection in multi-thread mode, where two threads must not use it
// at once; dbMutex supplies that exclusion.
Status PhotoLibrary::Impl::openDatabase() {
    const fs::path path = folder / kDatabaseName;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return detail::sqliteError(db, rc, "cannot open the library database");
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 5000 ms for another connection's lock before failing with busy.
    sqlite3_busy_timeout(db, 5000);
    // WAL keeps readers off the writer's way; FULL syncs the log at every commit so a
    // reported change is on disk.
    {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        rc = mode.step();
        if (rc != SQLITE_ROW) return detail::sqliteError(db, rc, "cannot open the library database");
    }
    // A negative cache_size counts KiB: -16384 is 16 MiB.
    if ((rc = detail::exec(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-16384")) !=
        SQLITE_OK)
        return detail::sqliteError(db, rc, "cannot configure the library database");
    std::int64_t version = 0;
    {
        Statement v(db, "PRAGMA user_version");
        if ((rc = v.step()) != SQLITE_ROW) return detail::sqliteError(db, rc, "cannot read the library database");
        version = v.integer(0);
    }
    // A newer schema fails before anything is written.
    if (version > kSchemaVersion)
        return makeError(kErrorLibraryUnavailable,
                         "the library was written by a newer version (schema " + std::to_string(version) + ")");
    // A new database reads version 0. The tables and the version bump go in one immediate
    // transaction, and IF NOT EXISTS keeps the script harmless on a partly created database. On
    // failure it is rolled back.
    if (version < kSchemaVersion) {
        std::string script = std::string("BEGIN IMMEDIATE;") + kSchema +
                             "PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT;";
        if ((rc = detail::exec(db, script.c_str())) != SQLITE_OK) {
            Error e = detail::sqliteError(db, rc, "cannot create the library database");
            detail::exec(db, "ROLLBACK");
            return e;
        }
    }
    return {};
}

// An interrupted change can leave a temporary file, or a renamed file whose row never
// committed; a row whose file went missing cannot be served. All three go.
Status PhotoLibrary::Impl::recover() {
    // Collects every file name except temporaries, which are removed on the spot. Afterwards
    // `files` is matched against the asset rows.
    std::set<std::string> files;
    std::error_code ec;
    int removed = 0;
    // Uses the error_code overloads, so a listing error ends the loop and is reported below
    // instead of throwing.
    for (fs::directory_iterator it(originals, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(kIncomingPrefix)) {
            // Only successful removals are counted; failures are left for the next open.
            if (::unlinkat(originalsFd, name.c_str(), 0) == 0) ++removed;
            continue;
        }
        files.insert(std::move(name));
    }
    if (ec) return makeError(kErrorLibraryUnavailable, "cannot list the photo folder: " + ec.message());

    std::vector<std::int64_t> missing;
    {
        Statement rows(db, "SELECT id, file FROM assets");
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW) {
            // Erasing matched names leaves only files without a row, meaning renamed files whose
            // change never committed.
            auto it = files.find(rows.text(1));
            if (it == files.end())
                missing.push_back(rows.integer(0));
            else
                files.erase(it);
        }
        if (rc != SQLITE_DONE) return detail::sqliteError(db, rc, "cannot read the library database");
    }
    if (!missing.empty()) {
        // Deletes all missing rows in one transaction, stopping at the first failure. BEGIN yields
        // SQLITE_OK and each step yields SQLITE_DONE, so either counts as progress.
        int rc = detail::exec(db, "BEGIN IMMEDIATE");
        for (std::int64_t id : missing) {
            if (rc != SQLITE_OK && rc != SQLITE_DONE) break;
            Statement del(db, "DELETE FROM assets WHERE id = ?1");
            rc = del.bind(1, id).step();
        }
        if (rc == SQLITE_DONE || rc == SQLITE_OK) rc = detail::exec(db, "COMMIT");
        if (rc != SQLITE_OK) {
            Error e = detail::sqliteError(db, rc, "cannot remove assets whose photo is missing");
            detail::exec(db, "ROLLBACK");
            return e;
        }
        dlog("photos: removed ", missing.size(), " asset(s) whose photo file is missing");
    }
    for (const auto& name : files) {
        if (::unlinkat(originalsFd, name.c_str(), 0) == 0) ++removed;
    }
    // The folder is synced only when something was actually removed.
    if (removed > 0) {
        dlog("photos: removed ", removed, " file(s) left by an interrupted save");
        return syncOriginals();
    }
    return {};
}

// Writes data under a temporary name and syncs it; the caller renames it into place.
Status PhotoLibrary::Impl::writeFile(const std::string& name, std::span<const std::uint8_t> data,
                                     std::string& tempName) {
    // The temporary name is the prefix plus the final name. O_EXCL fails if such a file already
    // exists.
    tempName = std::string(kIncomingPrefix) + name;
    int fd = ::openat(originalsFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errnoError(kErrorIO, "cannot create a photo file", errno);
    bool ok = writeAll(fd, data);
    // Saved before close() can overwrite errno.
    int err = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // A close error counts only when nothing failed earlier, so the first failure is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(originalsFd, tempName.c_str(), 0);
        return errnoError(kErrorIO, "cannot write a photo file", err);
    }
    return {};
}

// ---- change requests

void AssetCollectionChangeRequest::addAssets(const std::vector<ObjectPlaceholder>& assets) {
    // Stores identifiers only. They are resolved at commit, either as assets created in the same
    // change or as existing rows.
    for (const auto& a : assets) added_.push_back(a.localIdentifier);
}

void AssetCreationRequest::addResource(ResourceType type, Bytes data) {
    // Other resource types are ignored; checkAssets requires exactly one photo.
    if (type == ResourceType::Photo) photos_.emplace_back(std::move(data));
}

AssetCollectionChangeRequest& ChangeRequests::createAssetCollection(std::string title, CollectionType type,
                                                                    int subtype) {
    // Elements of a deque keep their addresses when more are appended, so the returned reference
    // stays valid through later requests.
    auto& r = collections_.emplace_back();
    // The identifier is a new UUID followed by this suffix. The file name uses only the part
    // before the first '/'.
    r.localIdentifier_ = newId_("/L0/040");
    r.creates_ = true;
    r.title_ = std::move(title);
    r.type_ = type;
    r.subtype_ = subtype;
    return r;
}

AssetCollectionChangeRequest* ChangeRequests::changeRequest(const AssetCollection& collection) {
    // Only regular albums take assets; for any other collection the caller gets nullptr.
    if (collection.type != CollectionType::Album || collection.subtype != subtype::kAlbumRegular) return nullptr;
    // A second call for the same collection returns the same request, so its added assets
    // accumulate.
    for (auto& r : collections_)
        if (r.localIdentifier_ == collection.localIdentifier) return &r;
    auto& r = collections_.emplace_back();
    // `creates_` stays false, so the commit looks this album up instead of inserting it.
    r.localIdentifier_ = collection.localIdentifier;
    return &r;
}

AssetCreationRequest& ChangeRequests::createAsset() {
    auto& r = assets_.emplace_back();
    r.localIdentifier_ = newId_("/L0/001");
    return r;
}

// ---- library

PhotoLibrary::PhotoLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PhotoLibrary::~PhotoLibrary() = default;

const fs::path& PhotoLibrary::folder() const { return impl_->folder; }

// A relative or empty XDG_DATA_HOME is ignored. Without HOME the base is ".", giving
// ./.local/share/… relative to the working directory.
fs::path PhotoLibrary::defaultFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "orvo" / "Library";
}

// Steps run in this order: create the folders, check they are writable, take the lock, open the
// photo folder, open the database, sync the parent folder and recover. On any early return,
// `impl`'s destructor closes what was opened so far, including the lock.
Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::open(const fs::path& folder) {
    if (folder.empty()) return makeError(kErrorLibraryUnavailable, "no library folder given");
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->originals = folder / kOriginalsName;
    std::error_code ec;
    fs::create_directories(impl->originals, ec);
    if (ec)
        return makeError(kErrorLibraryUnavailable,
                         "cannot create the library folder " + folder.string() + ": " + ec.message());
    if (::access(folder.c_str(), W_OK) != 0 || ::access(impl->originals.c_str(), W_OK) != 0)
        return errnoError(kErrorLibraryUnavailable, "the library folder " + folder.string() + " is not writable",
                          errno);
    // One owner at a time: recovery must never see another process's change in flight.
    impl->lockFd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (impl->lockFd < 0) return errnoError(kErrorLibraryUnavailable, "cannot lock the library", errno);
    // LOCK_NB fails at once instead of waiting. flock locks belong to each open file description,
    // so a second open in the same process is refused too.
    if (::flock(impl->lockFd, LOCK_EX | LOCK_NB) != 0)
        return makeError(kErrorLibraryUnavailable, "the library " + folder.string() + " is in use");
    impl->originalsFd = ::open(impl->originals.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (impl->originalsFd < 0) return errnoError(kErrorLibraryUnavailable, "cannot open the photo folder", errno);
    if (Status s = impl->openDatabase(); !s) return s.error();
    // A new library's folder entries (database, photo folder) must outlive a power cut too.
    if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    if (Status s = impl->recover(); !s) return s.error();
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<PhotoLibrary>(new PhotoLibrary(std::move(impl)));
}

Result<std::shared_ptr<PhotoLibrary>> PhotoLibrary::shared() {
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    // A failed open is not cached; the next call tries again.
    if (!slot.library) {
        auto opened = open(defaultFolder());
        if (!opened) {
            dlog("photos: ", opened.error().message());
            return opened.error();
        }
        slot.library = *opened;
    }
    return slot.library;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    // Passing nullptr makes the next shared() open the default folder again.
    slot.library = std::move(library);
}

namespace {

// Expects the columns in the order local_id, creation_date, width, height.
Asset assetFromRow(const Statement& s) {
    Asset a;
    a.localIdentifier = s.text(0);
    if (auto d = s.optionalInteger(1)) a.creationDate = fromNanos(*d);
    a.pixelWidth = static_cast<int>(s.integer(2));
    a.pixelHeight = static_cast<int>(s.integer(3));
    return a;
}

const char* sqlOperator(DatePredicate::Op op) {
    switch (op) {
        case DatePredicate::Op::Less:
            return " < ";
        case DatePredicate::Op::LessOrEqual:
            return " <= ";
        case DatePredicate::Op::Equal:
            return " = ";
        case DatePredicate::Op::GreaterOrEqual:
            return " >= ";
        case DatePredicate::Op::Greater:
            return " > ";
    }
    // Only reached for a value outside the enumeration.
    return " = ";
}

bool holds(const DatePredicate& p, const Asset& a) {
    // An asset without a date fails every predicate, as a NULL comparison does in the SQL fetch.
    if (!a.creationDate) return false;
    const Date d = *a.creationDate;
    switch (p.op) {
        case DatePredicate::Op::Less:
            return d < p.date;
        case DatePredicate::Op::LessOrEqual:
            return d <= p.date;
        case DatePredicate::Op::Equal:
            return d == p.date;
        case DatePredicate::Op::GreaterOrEqual:
            return d >= p.date;
        case DatePredicate::Op::Greater:
            return d > p.date;
    }
    return false;
}

template <class F>
auto guarded(std::mutex& m, F&& f) -> decltype(f()) {
    std::lock_guard lock(m);
    return f();
}
}  // namespace

// Rows come in id order, which is creation order. kAny drops the subtype condition and its
// binding.
Result<std::vector<AssetCollection>> PhotoLibrary::fetchAssetCollections(CollectionType type, int subtype) const {
    return guarded(impl_->dbMutex, [&]() -> Result<std::vector<AssetCollection>> {
        const bool any = subtype == subtype::kAny;
        Statement s(impl_->db,
                    any ? "SELECT local_id, type, subtype, title FROM collections WHERE type = ?1 ORDER BY id"
                        : "SELECT local_id, type, subtype, title FROM collections "
                          "WHERE type = ?1 AND subtype = ?2 ORDER BY id");
        s.bind(1, static_cast<std::int64_t>(type));
        if (!any) s.bind(2, static_cast<std::int64_t>(subtype));
        std::vector<AssetCollection> out;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            out.push_back({s.text(0), static_cast<CollectionType>(s.integer(1)), static_cast<int>(s.integer(2)),
                           s.optionalText(3)});
        }
        if (rc != SQLITE_DONE) return detail::sqliteError(impl_->db, rc, "cannot fetch collections");
        return out;
    });
}

Result<std::vector<Asset>> PhotoLibrary::fetchAssets(const AssetCollection& collection,
                                                     const FetchOptions& options) const {
    // The text is assembled from fixed pieces only; every value is bound.
    std::string sql =
        "SELECT a.local_id, a.creation_date, a.width, a.height FROM memberships m JOIN assets a ON a.id = m.asset_id "
        "WHERE m.collection_id = (SELECT id FROM collections WHERE local_id = ?1)";
    // Placeholders are numbered from ?2 for the predicates, and the limit takes the next number.
    // Example: two predicates and a limit give ?2, ?3 and LIMIT ?4.
    int index = 2;
    for (const auto& p : options.predicates) {
        // Filters on the membership's copy of the date, which the index covers.
        sql += " AND m.creation_date";
        sql += sqlOperator(p.op);
        sql += '?';
        sql += std::to_string(index++);
    }
    sql += " ORDER BY ";
    bool lastAscending = true;
    for (const auto& d : options.sortDescriptors) {
        sql += d.ascending ? "m.creation_date ASC, " : "m.creation_date DESC, ";
        lastAscending = d.ascending;
    }
    // Ties are broken by membership id in the direction of the last descriptor. With no
    // descriptors, assets come in the order they were added to the album.
    sql += lastAscending ? "m.id ASC" : "m.id DESC";
    if (options.fetchLimit > 0) {
        sql += " LIMIT ?";
        sql += std::to_string(index);
    }

    // An unknown collection makes the subquery NULL, which matches no rows, so the result is an
    // empty list rather than an error.
    return guarded(impl_->dbMutex, [&]() -> Result<std::vector<Asset>> {
        Statement s(impl_->db, sql);
        s.bind(1, std::string_view(collection.localIdentifier));
        int i = 2;
        // Binding must follow the numbering used when the text was built above.
        for (const auto& p : options.predicates) s.bind(i++, toNanos(p.date));
        if (options.fetchLimit > 0)
            s.bind(i, static_cast<std::int64_t>(std::min<std::size_t>(options.fetchLimit, INT64_MAX)));
        std::vector<Asset> out;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) out.push_back(assetFromRow(s));
        if (rc != SQLITE_DONE) return detail::sqliteError(impl_->db, rc, "cannot fetch assets");
        return out;
    });
}

Result<std::vector<Asset>> PhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers,
                                                     const FetchOptions& options) const {
    // Looks up each identifier once: duplicates are skipped, and identifiers with no row are left
    // out. The lock is released before the filtering and sorting below.
    auto found = guarded(impl_->dbMutex, [&]() -> Result<std::vector<Asset>> {
        std::vector<Asset> out;
        std::unordered_set<std::string> seen;
        for (const auto& id : localIdentifiers) {
            if (!seen.insert(id).second) continue;
            Statement one(impl_->db, "SELECT local_id, creation_date, width, height FROM assets WHERE local_id = ?1");
            int rc = one.bind(1, std::string_view(id)).step();
            if (rc == SQLITE_ROW)
                out.push_back(assetFromRow(one));
            else if (rc != SQLITE_DONE)
                return detail::sqliteError(impl_->db, rc, "cannot fetch assets");
        }
        return out;
    });
    if (!found) return found;
    auto& v = *found;
    std::erase_if(v, [&](const Asset& a) {
        return std::any_of(options.predicates.begin(), options.predicates.end(),
                           [&](const DatePredicate& p) { return !holds(p, a); });
    });
    if (!options.sortDescriptors.empty()) {
        std::stable_sort(v.begin(), v.end(), [&](const Asset& x, const Asset& y) {
            for (const auto& d : options.sortDescriptors) {
                // Assets without a date sort first, as the smallest value.
                auto dx = x.creationDate.value_or(Date::min()), dy = y.creationDate.value_or(Date::min());
                if (dx != dy) return d.ascending ? dx < dy : dx > dy;
            }
            // With stable_sort, assets that compare equal keep the order given.
            return false;
        });
    }
    // The limit applies after filtering and sorting.
    if (options.fetchLimit > 0 && v.size() > options.fetchLimit) v.resize(options.fetchLimit);
    return found;
}

Result<fs::path> PhotoLibrary::photoFile(const Asset& asset) const {
    return guarded(impl_->dbMutex, [&]() -> Result<fs::path> {
        Statement s(impl_->db, "SELECT file FROM assets WHERE local_id = ?1");
        int rc = s.bind(1, std::string_view(asset.localIdentifier)).step();
        if (rc == SQLITE_ROW) return impl_->originals / s.text(0);
        // An asset with no row gives kErrorNotFound.
        if (rc == SQLITE_DONE) return makeError(kErrorNotFound, "no asset " + asset.localIdentifier);
        return detail::sqliteError(impl_->db, rc, "cannot look up an asset");
    });
}

Result<foundation::SharedBytes> PhotoLibrary::mappedPhotoData(const Asset& asset) const {
    // The database lock is held only for the lookup; the mapping happens outside it.
    auto path = photoFile(asset);
    if (!path) return path.error();
    auto mapped = foundation::SharedBytes::mapFile(*path);
    if (!mapped)
        return makeError(kErrorIO, "cannot read the photo of " + asset.localIdentifier + ": " +
                                       mapped.error().description);
    return mapped;
}

Result<Bytes> PhotoLibrary::photoData(const Asset& asset) const {
    auto path = photoFile(asset);
    if (!path) return path.error();
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoError(kErrorIO, "cannot read the photo of " + asset.localIdentifier, errno);
    Bytes out;
    struct stat st {};
    // Reserves the file's size when it is known; the read loop still runs until end of file.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // Interrupted reads are retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return errnoError(kErrorIO, "cannot read the photo of " + asset.localIdentifier, err);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

void PhotoLibrary::performChanges(std::function<void(ChangeRequests&)> changes, ChangeCompletion completion) {
    // Capturing shared_from_this keeps the library alive until the block has run. This requires
    // the library to be owned by a shared_ptr, which open() guarantees.
    impl_->queue.async([self = shared_from_this(), changes = std::move(changes),
                        completion = std::move(completion)]() mutable {
        // Identifiers are UUIDs from this library, with the request's suffix appended.
        ChangeRequests requests([impl = self->impl_.get()](const char* suffix) { return impl->newUuid() + suffix; });
        if (changes) changes(requests);
        Status s = self->apply(requests);
        if (!s) dlog("photos: change failed: ", s.error().message());
        // Let go before reporting, so that a caller who drops the library on completion
        // really closes it.
        self.reset();
        // Releases whatever the change block captured before the completion runs.
        changes = nullptr;
        if (!completion) return;
        DispatchQueue::main().async(
            [completion, s] { completion(s.ok(), s.ok() ? std::nullopt : std::optional<Error>(s.error())); });
    });
}

Status PhotoLibrary::performChangesAndWait(const std::function<void(ChangeRequests&)>& changes) {
    Status out;
    // Capturing by reference is sound because sync() returns only after the block has run.
    impl_->queue.sync([&] {
        ChangeRequests requests([impl = impl_.get()](const char* suffix) { return impl->newUuid() + suffix; });
        if (changes) changes(requests);
        out = apply(requests);
        if (!out) dlog("photos: change failed: ", out.error().message());
    });
    return out;
}

// One change block on its way into the library: its new assets checked, their files written
// and synced, then every row in one transaction. A crash before the commit leaves only files
// that recovery removes; a failure removes them at once.
class PhotoLibrary::Change {
public:
    // Keeps references, so a Change must not outlive the requests or the library it was made for.
    Change(Impl& im, const ChangeRequests& requests) : im_(im), requests_(requests) {}

    // Every new asset has exactly one photo that decodes; reads its upright pixel size.
    Status checkAssets() {
        // Without an installed decoder, the data is only checked to be non-empty, and width and
        // height stay 0.
        const auto decoder = imageDecoder();
        // Every undated asset in one change gets this same moment.
        const Date now = std::chrono::system_clock::now();
        for (const auto& r : requests_.assets_) {
            if (r.photos_.size() != 1)
                return makeError(kErrorInvalidRequest, "an asset needs exactly one photo resource");
            const foundation::SharedBytes& data = r.photos_.front();
            if (data.empty()) return makeError(kErrorInvalidResource, "the photo data is empty");
            NewAsset a;
            a.request = &r;
            a.date = r.creationDate_.value_or(now);
            if (decoder && decoder->readProperties) {
                auto props = decoder->readProperties(data);
                if (!props)
                    return makeError(kErrorInvalidResource,
                                     "the photo data is not an image: " + props.error().description);
                // Stores the upright size: orientations 5 to 8 swap width and height.
                const bool turned = props->orientation >= 5 && props->orientation <= 8;
                a.width = turned ? props->height : props->width;
                a.height = turned ? props->width : props->height;
            }
            // Example: "<uuid>/…" with JPEG data gives "<uuid>.jpg". Without a '/', find returns
            // npos and the whole identifier is used.
            a.file = r.localIdentifier_.substr(0, r.localIdentifier_.find('/')) + extensionFor(data);
            assets_.push_back(std::move(a));
        }
        return {};
    }

    // Writes each photo under a temporary name, moves them all into place and syncs the folder.
    Status placeFiles() {
        // Every file is written before any is renamed, so a write failure leaves no file under a
        // final name. A non-empty `temp` marks a file as written, which removeFiles relies on.
        for (auto& a : assets_) {
            std::string temp;
            if (Status s = im_.writeFile(a.file, a.request->photos_.front(), temp); !s) {
                removeFiles(false);
                return s;
            }
            a.temp = temp;
        }
        for (std::size_t i = 0; i < assets_.size(); ++i) {
            if (::renameat(im_.originalsFd, assets_[i].temp.c_str(), im_.originalsFd, assets_[i].file.c_str()) != 0) {
                int err = errno;
                // Files before i already have their final name, and the others are still
                // temporary; each is removed under the name it has now.
                for (std::size_t j = 0; j < assets_.size(); ++j)
                    ::unlinkat(im_.originalsFd, (j < i ? assets_[j].file : assets_[j].temp).c_str(), 0);
                return errnoError(kErrorIO, "cannot move a photo file into place", err);
            }
        }
        // The folder is synced only when files were added, so changes that add no assets do no
        // disk sync.
        if (!assets_.empty()) {
            if (Status s = im_.syncOriginals(); !s) {
                removeFiles(true);
                return s;
            }
        }
        return {};
    }

    // The rows of the new assets, albums and memberships in one transaction; on failure
    // nothing is committed and the placed files go. The caller holds the database lock.
    Status commitRows() {
        // BEGIN IMMEDIATE takes the write lock up front. Assets go in before collections so that
        // albums in the same change can find new assets in assetRows_.
        sqlite3* db = im_.db;
        int rc = detail::exec(db, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) {
            removeFiles(true);
            return detail::sqliteError(db, rc, "cannot start a change");
        }
        Status s = insertAssets();
        for (auto c = requests_.collections_.begin(); s && c != requests_.collections_.end(); ++c)
            s = insertCollection(*c);
        // COMMIT runs only when every insert succeeded; any failure rolls back and removes the
        // placed files.
        if (s && (rc = detail::exec(db, "COMMIT")) != SQLITE_OK)
            s = detail::sqliteError(db, rc, "cannot commit a change");
        if (!s) {
            detail::exec(db, "ROLLBACK");
            removeFiles(true);
        }
        return s;
    }

private:
    struct NewAsset {
        const AssetCreationRequest* request = nullptr;
        Date date{};
        int width = 0, height = 0;
        std::string file, temp;
    };

    // Skips assets whose file was never written; `renamed` selects the final or the temporary
    // name.
    void removeFiles(bool renamed) {
        for (const auto& a : assets_)
            if (!a.temp.empty()) ::unlinkat(im_.originalsFd, (renamed ? a.file : a.temp).c_str(), 0);
    }

    Status insertAssets() {
        sqlite3* db = im_.db;
        for (const auto& a : assets_) {
            Statement s(db,
                        "INSERT INTO assets(local_id, creation_date, width, height, file, byte_count) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
            s.bind(1, std::string_view(a.request->localIdentifier_))
                .bind(2, toNanos(a.date))
                .bind(3, static_cast<std::int64_t>(a.width))
                .bind(4, static_cast<std::int64_t>(a.height))
                .bind(5, std::string_view(a.file))
                .bind(6, static_cast<std::int64_t>(a.request->photos_.front().size()));
            if (const int rc = s.step(); rc != SQLITE_DONE) return detail::sqliteError(db, rc, "cannot add an asset");
            // Records the new row and date so insertCollection needs no query for assets created
            // in this change.
            assetRows_[a.request->localIdentifier_] = {sqlite3_last_insert_rowid(db), toNanos(a.date)};
        }
        return {};
    }

    // A new album's row, or an existing regular album's (only those take assets, whatever the
    // caller's copy of the collection says); then its added assets.
    Status insertCollection(const AssetCollectionChangeRequest& c) {
        sqlite3* db = im_.db;
        int rc;
        std::int64_t collectionRow = 0;
        if (c.creates_) {
            Statement s(db, "INSERT INTO collections(local_id, type, subtype, title) VALUES(?1, ?2, ?3, ?4)");
            s.bind(1, std::string_view(c.localIdentifier_))
                .bind(2, static_cast<std::int64_t>(c.type_))
                .bind(3, static_cast<std::int64_t>(c.subtype_))
                .bind(4, std::string_view(c.title_));
            if ((rc = s.step()) != SQLITE_DONE) return detail::sqliteError(db, rc, "cannot add an album");
            collectionRow = sqlite3_last_insert_rowid(db);
        } else {
            // Also requires the regular-album type and subtype. A collection that is not a regular
            // album in the database fails as not found, whatever the caller's copy says.
            Statement s(db, "SELECT id FROM collections WHERE local_id = ?1 AND type = ?2 AND subtype = ?3");
            rc = s.bind(1, std::string_view(c.localIdentifier_))
                     .bind(2, static_cast<std::int64_t>(CollectionType::Album))
                     .bind(3, static_cast<std::int64_t>(subtype::kAlbumRegular))
                     .step();
            if (rc == SQLITE_DONE) return makeError(kErrorNotFound, "the album is no longer in the library");
            if (rc != SQLITE_ROW) return detail::sqliteError(db, rc, "cannot look up an album");
            collectionRow = s.integer(0);
        }
        for (const auto& id : c.added_) {
            auto it = assetRows_.find(id);
            if (it == assetRows_.end()) {
                Statement s(db, "SELECT id, creation_date FROM assets WHERE local_id = ?1");
                rc = s.bind(1, std::string_view(id)).step();
                if (rc == SQLITE_DONE) return makeError(kErrorNotFound, "no asset " + id);
                if (rc != SQLITE_ROW) return detail::sqliteError(db, rc, "cannot look up an asset");
                // Caches the row so later albums in the same change skip the lookup.
                it = assetRows_.emplace(id, std::make_pair(s.integer(0), s.optionalInteger(1))).first;
            }
            // OR IGNORE together with UNIQUE(collection_id, asset_id) makes adding an asset
            // already in the album a no-op.
            Statement s(db,
                        "INSERT OR IGNORE INTO memberships(collection_id, asset_id, creation_date) VALUES(?1, ?2, ?3)");
            // The membership copies the asset's date, which may be NULL for existing assets, so
            // collection fetches filter on it without a join.
            s.bind(1, collectionRow).bind(2, it->second.first).bind(3, it->second.second);
            if ((rc = s.step()) != SQLITE_DONE) return detail::sqliteError(db, rc, "cannot add an asset to an album");
        }
        return {};
    }

    Impl& im_;
    const ChangeRequests& requests_;
    std::vector<NewAsset> assets_;
    std::map<std::string, std::pair<std::int64_t, std::optional<std::int64_t>>> assetRows_;  // id -> row, date
};

// Runs on the queue.
Status PhotoLibrary::apply(ChangeRequests& requests) {
    // The three steps run in order: check, then place files, then commit rows. Each step cleans up
    // after its own failure, so an early return leaves nothing behind.
    Change change(*impl_, requests);
    if (Status s = change.checkAssets(); !s) return s;
    if (Status s = change.placeFiles(); !s) return s;
    // Fetches wait for the rows only, not for the file work above.
    std::lock_guard lock(impl_->dbMutex);
    return change.commitRows();
}

}  // namespace platform::photos
