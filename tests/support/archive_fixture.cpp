/*
 * Builds test archives by staging the members as files and running zip, 7z or bsdtar over them
 * through MakeFixture. For zip and 7z the staged path is the member's name; for bsdtar the files
 * get neutral names that are rewritten while packing. Two more fixtures come from shell commands
 * alone.
 */
#include "tests/support/archive_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/fixture_dir.h"

namespace support {

namespace {

// Makes each parent folder in turn: "/a/b/f" gives "/a", then "/a/b". The mkdir results are
// ignored because most folders exist already; a folder that is really missing shows when the file
// cannot be opened.
void WriteFile(const std::string& path, const std::string& content) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot stage " + path);
}

// Nothing is escaped, so a single quote inside the text would end the shell word early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::string MakeArchive(const std::string& name, const std::string& format, const std::vector<ArchiveMember>& members) {
    // Members are staged four folders deep, so that names climbing up to four levels still land
    // inside the staging folder. The folder is this process's own: test programs run in parallel
    // and may build the same archive at once.
    const std::string stage = FixtureDir() + "/.stage." + std::to_string(getpid()) + "." + name;
    // From here "../../../../x" lands at the top of the staging folder, and one more "../" would
    // leave it.
    const std::string work = stage + "/w/w/w/w";
    RunShell("rm -rf " + Quote(stage));
    std::string command;
    if (format == "zip" || format == "7z") {
        std::string names;
        for (const ArchiveMember& m : members) {
            WriteFile(work + "/" + m.name, m.content);
            names += " " + Quote(m.name);
        }
        // The cd lets the tools store the names as given. MakeFixture fills in {out}, whose path
        // must be absolute to hold after the cd.
        command =
            "cd " + Quote(work) + " && " + (format == "zip" ? "zip -q -X {out}" : "7z a -bd -y -t7z {out}") + names;
    } else {
        std::string renames;
        std::string names;
        for (size_t i = 0; i < members.size(); ++i) {
            const std::string staged = "m" + std::to_string(i);
            WriteFile(work + "/" + staged, members[i].content);
            // A first member "../a" gives ",^m0$,../a,". Commas as delimiters let names contain
            // slashes, and the anchors keep the rule for m1 from touching m10.
            renames += " -s " + Quote(",^" + staged + "$," + members[i].name + ",");
            names += " " + staged;
        }
        std::string options;
        if (format == "tar")
            options = "--format pax";
        else if (format == "tar.gz")
            options = "--format pax -z";
        else if (format == "tar.bz2")
            options = "--format pax -j";
        else if (format == "tar.xz")
            options = "--format pax -J";
        else if (format == "tar.zst")
            options = "--format pax --zstd";
        else if (format == "tar.lzma")
            options = "--format pax --lzma";
        else if (format == "iso")
            options = "--format iso9660";
        else if (format == "bsdzip")
            options = "--format zip";
        else if (format == "bsd7z")
            options = "--format 7zip";
        else if (format == "cpio")
            options = "--format cpio";
        else
            throw std::runtime_error("unknown archive format " + format);
        // -P keeps leading slashes, which bsdtar would otherwise strip.
        command = "cd " + Quote(work) + " && bsdtar -P " + options + " -cf {out}" + renames + names;
    }
    // When the name is cached the command does not run, so changed members or another format need
    // a new name.
    const std::string out = MakeFixture(name, command);
    RunShell("rm -rf " + Quote(stage));
    return out;
}

std::string ManyEntriesArchive() {
    // The folders are only lines in an mtree listing that bsdtar reads through @, so none is made
    // on disk. rc carries the packing status past the clean-up.
    return MakeFixture("ark_many.tar.gz",
                       "(d=$(mktemp -d) && (echo '#mtree'; seq -f './d%06g type=dir' 1 100001) > $d/entries && "
                       "bsdtar -czf {out} @$d/entries; rc=$?; rm -rf $d; exit $rc)");
}

std::string ZerosBombZip() {
    return MakeFixture("exec_bomb.zip",
                       "(d=$(mktemp -d) && head -c 8388608 /dev/zero > $d/zeros && "
                       "(cd $d && zip -q -9 {out} zeros); rc=$?; rm -rf $d; exit $rc)");
}

}  // namespace support
