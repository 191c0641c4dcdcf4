// addon_bench: a share list of N entries (default 100 000), none of them video, walked by the
// add-on. Prints
//   - entries per second through the main worker, in process (start-up excluded);
//   - the whole run of the ToviFiltering program (start-up, walk, shutdown) and its peak memory.
// Targets: at least 20 000 entries per second, under 64 MB peak.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "addon/settings.h"
#include "addon/sqlite_db.h"
#include "addon/sqlite_exception.h"
#include "addon/tovi_filtering_app.h"
#include "platform/host_presence.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"

namespace {

// The in-process run takes these two strings through AddonSettings and the separate program reads
// them from the config file, so both measurements work with the same site and stop notice.
const char kSite[] = "ospid=0;console_level=OFF;file_level=OFF;apitype=0";
const char kNotice[] = "TOVI_FILTERING_STOP";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// N small files named like ordinary shared documents, and the host's table listing them.
bool MakeShareList(const std::string& dir, int n, std::string* db_path) {
    // The trailing slash matters: this string is the directory to make, the prefix put straight
    // before each file name, and the szFilePath value of each row.
    std::string files = dir + "/files/";
    mkdir(files.c_str(), 0700);
    const char* extensions[] = {".txt", ".mp3", ".jpg", ".zip", ".pdf", ".doc", ".wma", ".exe"};
    *db_path = dir + "/ShareDB.db";
    try {
        CppSQLite3DB db;
        db.Open(*db_path);
        db.ExecStatement(
            "CREATE TABLE tblShareFile(nIdx INTEGER PRIMARY KEY, szFileKey TEXT, szFilePath TEXT, "
            "szFileName TEXT, szFileKeyMD5 TEXT, nFileSize INTEGER)");
        // One transaction holds all the inserts. Without it SQLite would commit each row on its
        // own, and making a long list would take far longer.
        db.ExecStatement("BEGIN");
        for (int i = 0; i < n; ++i) {
            std::string name = "shared_document_" + std::to_string(i) + extensions[i % 8];
            // The temporary stream closes at the end of the statement, so the file is complete
            // before its row is added.
            std::ofstream(files + name) << "not a video file, just some bytes of content " << i << "\n";
            db.ExecStatement(
                "INSERT INTO tblShareFile(szFileKey, szFilePath, szFileName, szFileKeyMD5, nFileSize) "
                "VALUES(?, ?, ?, ?, 64)",
                {std::string("KEY") + std::to_string(i), files, name, std::string("md5-") + std::to_string(i)});
        }
        db.ExecStatement("COMMIT");
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "addon_bench: %s\n", e.ErrorMessage());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts("usage: addon_bench [entries]   (default 100000)");
        return 0;
    }
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    // atoi gives 0 for text that is not a number, so such an argument ends here too.
    if (n <= 0) return 2;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/addon-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    std::string dir = tmpl;
    std::string runtime = dir + "/rt";
    mkdir(runtime.c_str(), 0700);
    setenv("TOVI_RUNTIME_DIR", runtime.c_str(), 1);
    std::string conf = dir + "/ToviFiltering.conf";
    // As a temporary, the stream is flushed and closed at the semicolon, well before the program
    // is started.
    std::ofstream(conf) << "site=" << kSite << "\nstop_notice=" << kNotice << "\ntemp_dir=" << dir << "/temp\n";
    setenv("TOVI_CONFIG", conf.c_str(), 1);

    std::string db;
    auto t0 = std::chrono::steady_clock::now();
    if (!MakeShareList(dir, n, &db)) return 2;
    std::printf("share list of %d entries made in %.2f s\n", n, Seconds(t0));

    // 1. The main worker alone: from its first signal to the end of the list.
    {
        // The block ends the app's lifetime before the second measurement, so the two runs do not
        // overlap.
        AddonSettings settings;
        settings.site = kSite;
        settings.stop_notice = kNotice;
        CToviFilteringApp app;
        app.SetRuntimeDir(runtime);
        if (!app.StartFiltering(dir, "bench", dir + "/temp", db, settings)) return 2;
        // StartFiltering has returned by now, which keeps start-up out of the figure; the signal
        // below sets the walk going.
        auto start = std::chrono::steady_clock::now();
        app.SignalMainWorker();
        while (app.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Polling can add about a millisecond. At the target rate 100000 entries take 5 s, so that
        // does not show.
        double s = Seconds(start);
        std::printf("main worker: %d entries in %.3f s = %.0f entries/s (target >= 20000)\n", n, s, n / s);
        if (!app.StopFiltering()) return 2;
    }

    // 2. The program as the host runs it.
    std::unique_ptr<platform::LockFile> host;
    // The lock object lives until main returns, so the host presence is held for the child's whole
    // run.
    if (platform::HoldHostPresence(runtime, &host) != platform::LockFile::kLocked) return 2;
    platform::ChildProcess child;
    std::string program = platform::ExecutableDir() + "/ToviFiltering";
    auto start = std::chrono::steady_clock::now();
    if (!child.Start(program, {program, db, "program"}, -1)) return 2;
    while (!child.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double s = Seconds(start);
    rusage usage;
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so this must
    // follow the loop above. The in-process run is not in it. Linux gives ru_maxrss in kilobytes:
    // 65536 prints as 64.0 MB.
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("ToviFiltering: exit %d, %d entries in %.3f s with start-up and shutdown = %.0f entries/s\n",
                child.exit_code(), n, s, n / s);
    std::printf("ToviFiltering: peak memory %.1f MB (target < 64 MB)\n", usage.ru_maxrss / 1024.0);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "addon_bench: %s left behind\n", dir.c_str());
    return 0;
}
