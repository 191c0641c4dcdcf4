#include "platform/process.h"
#include "platform/process_lookup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"

namespace {

void WaitEnded(platform::ChildProcess* child) {
    while (!child->HasEnded()) usleep(1000);
}

TEST(ChildProcess, ReportsExitCodes) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "exit 7"}, -1));
    WaitEnded(&child);
    EXPECT_EQ(child.exit_code(), 7);
    EXPECT_FALSE(child.running());
    child.Kill();  // a reaped child is left alone
    ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "exit 255"}, -1));
    WaitEnded(&child);
    EXPECT_EQ(child.exit_code(), 255);
}

TEST(ChildProcess, MissingProgramDoesNotStart) {
    platform::ChildProcess child;
    EXPECT_FALSE(child.Start("/no/such/program", {"x"}, -1));
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.Start("/bin/true", {}, -1));  // argv[0] is required
}

TEST(ChildProcess, KillEndsAndReaps) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "100"}, -1));
    const pid_t pid = child.pid();
    EXPECT_FALSE(child.HasEnded());
    child.Kill();
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.exit_code(), -1);
    EXPECT_NE(kill(pid, 0), 0);  // gone, not a zombie
    child.Kill();
    {
        platform::ChildProcess scoped;
        ASSERT_TRUE(scoped.Start("/bin/sleep", {"sleep", "100"}, -1));
        // The destructor ends it.
    }
}

// The descriptors of a running child and what each names, seen from outside.
std::vector<std::string> Descriptors(pid_t pid) { return support::ListFiles("/proc/" + std::to_string(pid) + "/fd"); }

std::string Target(const std::string& fd_path) {
    char buffer[256];
    const ssize_t n = readlink(fd_path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : std::string();
}

// True once the child is inside its sleep call (the wait channel names the sleep).
bool Sleeping(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string name;
    std::getline(wchan, name);
    return name.find("nanosleep") != std::string::npos;
}

TEST(ChildProcess, PassesOnlyTheChannelAsDescriptorThreeAndNullStreams) {
    // A descriptor of ours that would be inherited if nothing closed it.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // not even close-on-exec
    const std::string pipe_name = Target("/proc/self/fd/" + std::to_string(fds[1]));
    // Once as it comes, once when the channel already is descriptor 3.
    for (int channel : {fds[1], 3}) {
        const int saved = channel == 3 ? dup(3) : -1;
        if (channel == 3) {
            ASSERT_EQ(dup2(fds[1], 3), 3);
        }
        platform::ChildProcess child;
        ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "100"}, channel, {}, platform::ChildProcess::Stdio::kNull));
        // Right after the exec the loader and the locale set-up briefly hold files of their own;
        // once the child sleeps only what it inherited is left.
        const std::vector<std::string> expected = {"0", "1", "2", "3"};
        for (int i = 0; i < 500 && !Sleeping(child.pid()); ++i) usleep(10000);
        EXPECT_EQ(Descriptors(child.pid()), expected);
        EXPECT_EQ(Target("/proc/" + std::to_string(child.pid()) + "/fd/3"), pipe_name);
        // Not our standard streams: a job must not write into its caller's output.
        for (const char* fd : {"0", "1", "2"})
            EXPECT_EQ(Target("/proc/" + std::to_string(child.pid()) + "/fd/" + fd), "/dev/null") << fd;
        child.Kill();
        if (saved >= 0) {
            dup2(saved, 3);
            close(saved);
        }
    }
    close(fds[0]);
    close(fds[1]);
    close(leaky);
}

TEST(ChildProcess, IgnoredSigchldCountsAsEnded) {
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/true", {"true"}, -1));
    WaitEnded(&child);
    EXPECT_FALSE(child.running());
    child.Kill();
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(ProcessIds, AreTheSystems) {
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(platform::CurrentThreadId(), static_cast<uint32_t>(gettid()));
}

TEST(CompanionLookup, VariableFirstThenAbsolutePathFoldersOnly) {
    std::string root = support::FixtureDir() + "/lookup.XXXXXX";
    ASSERT_NE(mkdtemp(&root[0]), nullptr);
    const std::string name = "ostrel_lookup_probe";
    // A runnable copy in the current folder, in a relative PATH folder and in an absolute one, and
    // one that cannot be run in an absolute folder that comes first.
    ASSERT_TRUE(support::RunShell("cd '" + root +
                                  "' && mkdir rel abs idle && for d in . rel abs idle; do "
                                  ": > $d/" +
                                  name +
                                  "; done && "
                                  "chmod 755 ./" +
                                  name + " rel/" + name + " abs/" + name));
    const char* old_path = getenv("PATH");
    const std::string saved_path = old_path != nullptr ? old_path : "";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    setenv("PATH", ("rel::" + root + "/idle:" + root + "/abs").c_str(), 1);
    EXPECT_EQ(platform::FindCompanionProgram(name, nullptr), root + "/abs/" + name);
    setenv("PATH", "rel:.:", 1);
    EXPECT_EQ(platform::FindCompanionProgram(name, nullptr), "");
    setenv("OSTREL_LOOKUP_PROBE", "/named/elsewhere", 1);
    EXPECT_EQ(platform::FindCompanionProgram(name, "OSTREL_LOOKUP_PROBE"), "/named/elsewhere");
    setenv("OSTREL_LOOKUP_PROBE", "", 1);  // set but empty: the lookup as usual
    EXPECT_EQ(platform::FindCompanionProgram(name, "OSTREL_LOOKUP_PROBE"), "");
    unsetenv("OSTREL_LOOKUP_PROBE");
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_EQ(chdir(cwd), 0);
    support::RunShell("rm -rf '" + root + "'");
}

}  // namespace

TEST(CompanionLookup, InstallLocationRelativeToTheProgramBeforePath) {
    std::string root = support::FixtureDir() + "/lookup_installed.XXXXXX";
    ASSERT_NE(mkdtemp(&root[0]), nullptr);
    const std::string name = "ostrel_installed_probe";
    // The installed copy; one in an absolute PATH folder that must lose to it; one that cannot be
    // run in a second install folder, which must be passed over.
    ASSERT_TRUE(support::RunShell("cd '" + root + "' && mkdir -p libexec/ostrel onpath broken && : > libexec/ostrel/" +
                                  name + " && : > onpath/" + name + " && : > broken/" + name +
                                  " && chmod 755 libexec/ostrel/" + name + " onpath/" + name));
    char exe[4096];
    ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
    const std::filesystem::path program_dir = std::filesystem::path(exe).parent_path();
    const std::string installed = std::filesystem::relative(root + "/libexec/ostrel", program_dir).string();
    const std::string broken = std::filesystem::relative(root + "/broken", program_dir).string();
    ASSERT_EQ(installed.rfind("..", 0), 0u) << installed;  // a path that climbs, as an install's does

    const char* old_path = getenv("PATH");
    const std::string saved_path = old_path != nullptr ? old_path : "";
    setenv("PATH", (root + "/onpath").c_str(), 1);
    const std::string found = root + "/libexec/ostrel/" + name;
    struct Case {
        platform::CompanionInstall install;
        std::string expected;
    } cases[] = {
        {{installed, ""}, found},      // relative to this object (here the program itself)
        {{"", installed}, found},      // relative to the running program
        {{broken, installed}, found},  // a copy that cannot run is skipped
        {{broken, ""}, root + "/onpath/" + name},
        {{"", ""}, root + "/onpath/" + name},
    };
    for (const Case& c : cases) {
        const std::string got = platform::FindCompanionProgram(name, nullptr, c.install);
        EXPECT_EQ(std::filesystem::weakly_canonical(got), std::filesystem::weakly_canonical(c.expected))
            << c.install.from_object << " | " << c.install.from_program;
    }
    setenv("OSTREL_LOOKUP_PROBE", "/named/elsewhere", 1);
    EXPECT_EQ(platform::FindCompanionProgram(name, "OSTREL_LOOKUP_PROBE", {installed, installed}), "/named/elsewhere");
    unsetenv("OSTREL_LOOKUP_PROBE");
    setenv("PATH", saved_path.c_str(), 1);
    support::RunShell("rm -rf '" + root + "'");
}
