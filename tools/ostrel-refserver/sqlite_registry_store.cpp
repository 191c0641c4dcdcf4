#include "tools/ostrel-refserver/sqlite_registry_store.h"

#include <ctime>

namespace refserver {

namespace {

// Runs at every open, so IF NOT EXISTS leaves existing tables alone, and a column added here does
// not reach a file that already has the table. AUTOINCREMENT keeps a file id from being given out
// twice, which matters because the index's postings refer to files by that id. The key on
// (file_id, start) allows one window of each kind per start.
const char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS keys(
  key TEXT PRIMARY KEY, title TEXT NOT NULL, url TEXT NOT NULL, registered_at INTEGER NOT NULL,
  judged INTEGER NOT NULL DEFAULT 0, matched INTEGER NOT NULL DEFAULT 0, content_id INTEGER);
CREATE TABLE IF NOT EXISTS contents(
  id INTEGER PRIMARY KEY, set_no INTEGER NOT NULL, audio_id TEXT NOT NULL, title TEXT NOT NULL,
  passes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY AUTOINCREMENT, content_id INTEGER NOT NULL REFERENCES contents(id),
  name TEXT NOT NULL, hash1 TEXT NOT NULL, hash2 TEXT NOT NULL, size INTEGER NOT NULL,
  duration INTEGER NOT NULL, UNIQUE(hash1, hash2, size));
CREATE TABLE IF NOT EXISTS video_windows(
  file_id INTEGER NOT NULL REFERENCES files(id), start INTEGER NOT NULL, samples BLOB NOT NULL,
  PRIMARY KEY(file_id, start));
CREATE TABLE IF NOT EXISTS audio_windows(
  file_id INTEGER NOT NULL REFERENCES files(id), start INTEGER NOT NULL, words BLOB NOT NULL,
  PRIMARY KEY(file_id, start));
CREATE TABLE IF NOT EXISTS judgements(
  role INTEGER NOT NULL, hash1 TEXT NOT NULL, hash2 TEXT NOT NULL, size INTEGER NOT NULL,
  matched INTEGER NOT NULL, content_id INTEGER, PRIMARY KEY(role, hash1, hash2, size));
CREATE TABLE IF NOT EXISTS archive_members(
  role INTEGER NOT NULL, archive_hash1 TEXT NOT NULL, archive_hash2 TEXT NOT NULL,
  archive_size INTEGER NOT NULL, member_hash1 TEXT NOT NULL, member_hash2 TEXT NOT NULL,
  member_size INTEGER NOT NULL, matched INTEGER NOT NULL, content_id INTEGER,
  PRIMARY KEY(role, archive_hash1, archive_hash2, archive_size, member_hash1, member_hash2, member_size));
CREATE TABLE IF NOT EXISTS download_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, role INTEGER NOT NULL,
  peer TEXT NOT NULL, key TEXT NOT NULL);
)SQL";

// Sizes are unsigned on the wire; SQLite keeps them as the same 64 bits, signed.
int64_t SizeColumn(uint64_t size) { return int64_t(size); }

// Expects id, set_no, audio_id, title and passes in five adjacent columns from `first`; every
// SELECT that feeds it has to keep that order.
Content ReadContent(const SqlStmt& st, int first) {
    Content c;
    c.id = st.Int(first);
    c.set = int32_t(st.Int(first + 1));
    c.audio_id = st.Text(first + 2);
    c.title = st.Text(first + 3);
    c.passes = st.Int(first + 4) != 0;
    return c;
}

}  // namespace

SqliteRegistryStore::SqliteRegistryStore(const std::string& path) : db_(path) {
    db_.Exec("PRAGMA journal_mode=WAL");
    // Verdict and key rows are written per request; in WAL mode this still never corrupts the file.
    db_.Exec("PRAGMA synchronous=NORMAL");
    // SQLite holds this setting per connection, so it is set at each open; without it the
    // REFERENCES clauses may go unchecked.
    db_.Exec("PRAGMA foreign_keys=ON");
    db_.Exec(kSchema);
}

// Registering a key again changes only its title and url: registered_at and any recorded verdict
// stay as they were.
void SqliteRegistryStore::RegisterKey(const std::string& key, const std::string& title, const std::string& url) {
    SqlStmt st(db_,
               "INSERT INTO keys(key, title, url, registered_at) VALUES(?1, ?2, ?3, ?4) "
               "ON CONFLICT(key) DO UPDATE SET title = ?2, url = ?3");
    st.Bind(1, key).Bind(2, title).Bind(3, url).Bind(4, int64_t(std::time(nullptr))).Run();
}

// Two answers in one: the result says whether the key is registered, and *verdict is filled only
// if it has been judged. For an unknown key *verdict is left untouched.
bool SqliteRegistryStore::KeyKnown(const std::string& key, std::optional<Verdict>* verdict) {
    SqlStmt st(db_, "SELECT judged, matched, content_id FROM keys WHERE key = ?1");
    st.Bind(1, key);
    if (!st.Step()) return false;
    verdict->reset();
    if (st.Int(0) != 0) *verdict = Verdict{st.Int(1) != 0, st.Int(2)};
    return true;
}

// An UPDATE only, so a verdict for a key that was never registered changes no row and raises no
// error.
void SqliteRegistryStore::RecordKeyVerdict(const std::string& key, const Verdict& v) {
    SqlStmt st(db_, "UPDATE keys SET judged = 1, matched = ?2, content_id = ?3 WHERE key = ?1");
    st.Bind(1, key).Bind(2, int64_t(v.matched)).Bind(3, v.content_id).Run();
}

// One above the highest id in use: ids 1, 2 and 7 give 8, and an empty table gives 1 through
// COALESCE. The number is not reserved until AddContent stores it.
int64_t SqliteRegistryStore::NextContentId() {
    SqlStmt st(db_, "SELECT COALESCE(MAX(id), 0) + 1 FROM contents");
    return st.Step() ? st.Int(0) : 1;
}

// Updates in place on a known id. INSERT OR REPLACE would delete the old row first, which the
// foreign key from files forbids once a file refers to it.
void SqliteRegistryStore::AddContent(const Content& c) {
    SqlStmt st(db_,
               "INSERT INTO contents(id, set_no, audio_id, title, passes) VALUES(?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT(id) DO UPDATE SET set_no = ?2, audio_id = ?3, title = ?4, passes = ?5");
    st.Bind(1, c.id).Bind(2, int64_t(c.set)).Bind(3, c.audio_id).Bind(4, c.title).Bind(5, int64_t(c.passes)).Run();
    // Counts even if no window was added, since a changed `passes` decides whether the content's
    // windows belong in the cached lists.
    ++own_writes_;
}

std::optional<Content> SqliteRegistryStore::FindContent(int64_t id) {
    SqlStmt st(db_, "SELECT id, set_no, audio_id, title, passes FROM contents WHERE id = ?1");
    st.Bind(1, id);
    if (!st.Step()) return std::nullopt;
    return ReadContent(st, 0);
}

// The content row must exist already, by the foreign key, and a second file with the same hashes
// and size throws because of the UNIQUE constraint.
int64_t SqliteRegistryStore::AddFile(int64_t content_id, const std::string& name, const FileIdentity& id,
                                     int32_t duration) {
    SqlStmt st(db_, "INSERT INTO files(content_id, name, hash1, hash2, size, duration) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    st.Bind(1, content_id).Bind(2, name).Bind(3, id.hash1).Bind(4, id.hash2).Bind(5, SizeColumn(id.size));
    st.Bind(6, int64_t(duration)).Run();
    ++own_writes_;
    // The rowid is the id column here, and SQLite tracks it per connection, so an insert by
    // another process cannot slip in between.
    return sqlite3_last_insert_rowid(db_.raw());
}

void SqliteRegistryStore::AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p) {
    std::string bytes = PackVideo(p);
    SqlStmt st(db_, "INSERT OR REPLACE INTO video_windows(file_id, start, samples) VALUES(?1, ?2, ?3)");
    st.Bind(1, file_id).Bind(2, int64_t(start)).BindBlob(3, bytes.data(), bytes.size()).Run();
    ++own_writes_;
}

void SqliteRegistryStore::AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p) {
    std::string bytes = PackAudio(p);
    SqlStmt st(db_, "INSERT OR REPLACE INTO audio_windows(file_id, start, words) VALUES(?1, ?2, ?3)");
    st.Bind(1, file_id).Bind(2, int64_t(start)).BindBlob(3, bytes.data(), bytes.size()).Run();
    ++own_writes_;
}

std::unique_ptr<Registry::WriteTx> SqliteRegistryStore::BeginEnrollment(bool) {
    // BEGIN IMMEDIATE: writers take turns, so the next id is ours.
    struct Tx : WriteTx {
        explicit Tx(SqlDb& db) : tx(db) {}
        void Commit() override { tx.Commit(); }
        SqlTransaction tx;
    };
    return std::make_unique<Tx>(db_);
}

std::optional<Content> SqliteRegistryStore::FindFile(const FileIdentity& id) {
    SqlStmt st(
        db_,
        "SELECT c.id, c.set_no, c.audio_id, c.title, c.passes FROM files f JOIN contents c ON c.id = f.content_id "
        "WHERE f.hash1 = ?1 AND f.hash2 = ?2 AND f.size = ?3");
    st.Bind(1, id.hash1).Bind(2, id.hash2).Bind(3, SizeColumn(id.size));
    if (!st.Step()) return std::nullopt;
    return ReadContent(st, 0);
}

std::optional<FileIdentity> SqliteRegistryStore::FileIdentityOf(int64_t file_id) {
    SqlStmt st(db_, "SELECT hash1, hash2, size FROM files WHERE id = ?1");
    st.Bind(1, file_id);
    if (!st.Step()) return std::nullopt;
    return FileIdentity{st.Text(0), st.Text(1), uint64_t(st.Int(2))};
}

// The windows are counted in subqueries because joining both tables would multiply them: 3 video
// and 4 audio windows would count as 12 each. A file without windows is still listed, with 0.
std::vector<FileListing> SqliteRegistryStore::List() {
    SqlStmt st(db_,
               "SELECT c.id, c.set_no, c.audio_id, c.title, c.passes, f.name, f.hash1, f.hash2, f.size, "
               "(SELECT COUNT(*) FROM video_windows v WHERE v.file_id = f.id), "
               "(SELECT COUNT(*) FROM audio_windows a WHERE a.file_id = f.id) "
               "FROM files f JOIN contents c ON c.id = f.content_id ORDER BY c.id, f.id");
    std::vector<FileListing> out;
    while (st.Step()) {
        FileListing l;
        l.content = ReadContent(st, 0);
        l.file_name = st.Text(5);
        // The cast back to unsigned undoes SizeColumn.
        l.identity = FileIdentity{st.Text(6), st.Text(7), uint64_t(st.Int(8))};
        l.video_windows = st.Int(9);
        l.audio_windows = st.Int(10);
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<std::pair<int64_t, int64_t>> SqliteRegistryStore::Files() {
    std::vector<std::pair<int64_t, int64_t>> files;
    SqlStmt st(db_, "SELECT id, content_id FROM files ORDER BY id");
    while (st.Step()) files.push_back({st.Int(0), st.Int(1)});
    return files;
}

// Returns windows whether or not the content passes, sorted by start. content_id is copied from
// the caller unchecked, so it should come from the same pair in Files().
FileWindows SqliteRegistryStore::WindowsOf(int64_t file_id, int64_t content_id) {
    FileWindows f;
    f.file_id = file_id;
    f.content_id = content_id;
    {
        SqlStmt st(db_, "SELECT start, samples FROM video_windows WHERE file_id = ?1 ORDER BY start");
        st.Bind(1, file_id);
        while (st.Step()) {
            VideoPrint p;
            // A blob that does not unpack is left out, and the rest of the file's windows are
            // still returned.
            if (UnpackVideo(st.Blob(1), &p)) f.videos.push_back({int32_t(st.Int(0)), std::move(p)});
        }
    }
    {
        SqlStmt st(db_, "SELECT start, words FROM audio_windows WHERE file_id = ?1 ORDER BY start");
        st.Bind(1, file_id);
        while (st.Step()) {
            AudioPrint p;
            if (UnpackAudio(st.Blob(1), &p)) f.audios.push_back({int32_t(st.Int(0)), std::move(p)});
        }
    }
    return f;
}

void SqliteRegistryStore::ReloadWindowsIfChanged() {
    int64_t version = db_.DataVersion();
    if (version == loaded_version_ && own_writes_ == loaded_own_writes_) return;
    std::vector<VideoWindow> video;
    std::vector<AudioWindow> audio;
    {
        SqlStmt st(
            db_,
            "SELECT f.content_id, v.start, v.samples, f.id FROM video_windows v JOIN files f ON f.id = v.file_id "
            "JOIN contents c ON c.id = f.content_id WHERE c.passes = 0 ORDER BY f.id, v.start");
        while (st.Step()) {
            VideoWindow w;
            w.content_id = st.Int(0);
            w.file_id = st.Int(3);
            w.start = int32_t(st.Int(1));
            if (UnpackVideo(st.Blob(2), &w.print)) video.push_back(std::move(w));
        }
    }
    {
        SqlStmt st(db_,
                   "SELECT f.content_id, a.start, a.words FROM audio_windows a JOIN files f ON f.id = a.file_id "
                   "JOIN contents c ON c.id = f.content_id WHERE c.passes = 0 ORDER BY f.id, a.start");
        while (st.Step()) {
            AudioWindow w;
            w.content_id = st.Int(0);
            w.start = int32_t(st.Int(1));
            if (UnpackAudio(st.Blob(2), &w.print)) audio.push_back(std::move(w));
        }
    }
    video_windows_ = std::move(video);
    audio_windows_ = std::move(audio);
    loaded_version_ = version;
    loaded_own_writes_ = own_writes_;
}

// The reference is to the cache itself: a later call of this or of AudioWindows may replace the
// elements, so hold no pointers into it across calls.
const std::vector<VideoWindow>& SqliteRegistryStore::VideoWindows() {
    ReloadWindowsIfChanged();
    return video_windows_;
}

const std::vector<AudioWindow>& SqliteRegistryStore::AudioWindows() {
    ReloadWindowsIfChanged();
    return audio_windows_;
}

void SqliteRegistryStore::RecordJudgement(Role role, const FileIdentity& id, const Verdict& v) {
    SqlStmt st(db_,
               "INSERT OR REPLACE INTO judgements(role, hash1, hash2, size, matched, content_id) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    st.Bind(1, int64_t(role)).Bind(2, id.hash1).Bind(3, id.hash2).Bind(4, SizeColumn(id.size));
    st.Bind(5, int64_t(v.matched)).Bind(6, v.content_id).Run();
}

// No value means never judged in this role; a judgement without a match comes back as a Verdict
// with matched false.
std::optional<Verdict> SqliteRegistryStore::FindJudgement(Role role, const FileIdentity& id) {
    SqlStmt st(
        db_, "SELECT matched, content_id FROM judgements WHERE role = ?1 AND hash1 = ?2 AND hash2 = ?3 AND size = ?4");
    st.Bind(1, int64_t(role)).Bind(2, id.hash1).Bind(3, id.hash2).Bind(4, SizeColumn(id.size));
    if (!st.Step()) return std::nullopt;
    return Verdict{st.Int(0) != 0, st.Int(1)};
}

// A registered file whose content does not pass decides first; otherwise an earlier matching
// judgement of the member in the same role does. A member that is a registered file of content 12,
// not passing, is stored with content_id 12. If neither applies, nothing is written and the result
// is false, which is why `matched` is a literal 1 below.
bool SqliteRegistryStore::RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member) {
    Verdict v;
    if (auto file = FindFile(member); file && !file->passes)
        v = Verdict{true, file->id};
    else if (auto j = FindJudgement(role, member); j && j->matched)
        v = *j;
    else
        return false;
    SqlStmt st(db_,
               "INSERT OR REPLACE INTO archive_members(role, archive_hash1, archive_hash2, archive_size, "
               "member_hash1, member_hash2, member_size, matched, content_id) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)");
    st.Bind(1, int64_t(role)).Bind(2, archive.hash1).Bind(3, archive.hash2).Bind(4, SizeColumn(archive.size));
    st.Bind(5, member.hash1).Bind(6, member.hash2).Bind(7, SizeColumn(member.size));
    st.Bind(8, v.content_id).Run();
    return true;
}

// `passes` is checked now rather than when the member was recorded, so content that has since been
// set to pass drops out. Two members with the same content give it twice. Recording a member again
// assigns a new rowid and moves it to the end.
std::vector<Content> SqliteRegistryStore::ArchiveViolations(Role role, const FileIdentity& archive) {
    SqlStmt st(db_,
               "SELECT c.id, c.set_no, c.audio_id, c.title, c.passes FROM archive_members m "
               "JOIN contents c ON c.id = m.content_id AND c.passes = 0 WHERE m.role = ?1 AND m.archive_hash1 = ?2 "
               "AND m.archive_hash2 = ?3 AND m.archive_size = ?4 AND m.matched = 1 ORDER BY m.rowid");
    st.Bind(1, int64_t(role)).Bind(2, archive.hash1).Bind(3, archive.hash2).Bind(4, SizeColumn(archive.size));
    std::vector<Content> out;
    while (st.Step()) out.push_back(ReadContent(st, 0));
    return out;
}

void SqliteRegistryStore::LogDownload(Role role, const std::string& peer, const std::string& key) {
    SqlStmt st(db_, "INSERT INTO download_log(at, role, peer, key) VALUES(?1, ?2, ?3, ?4)");
    st.Bind(1, int64_t(std::time(nullptr))).Bind(2, int64_t(role)).Bind(3, peer).Bind(4, key).Run();
}

int64_t SqliteRegistryStore::DownloadCount() {
    SqlStmt st(db_, "SELECT COUNT(*) FROM download_log");
    return st.Step() ? st.Int(0) : 0;
}

}  // namespace refserver
