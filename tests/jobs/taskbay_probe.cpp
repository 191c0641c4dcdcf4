// A test build of Taskbay: the shipped program plus job modes that try, inside the box, what the
// box forbids. With --caller BASE it is instead a caller that starts one unpack job that sleeps,
// for tests that kill the caller.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "jobs/executor.h"
#include "jobs/jobs.h"
#include "platform/job_box.h"

namespace {

// Attempts one named action from inside a job and reports whether the system let it through.
// Refusal and WriteAll bring system call results to one form, 1 for done and minus errno for
// refused, and Probe picks the action by its first argument. main registers Probe and then hands
// its arguments to TaskbayMain, so the registration has to come first. With --caller it runs as
// the parent instead and names its own binary as the executor.
int32_t Refusal(int rc) { return rc >= 0 ? 1 : -errno; }

int32_t WriteAll(int fd, size_t bytes) {
    const std::string data(bytes, 'x');
    const ssize_t n = write(fd, data.data(), data.size());
    close(fd);
    return n == static_cast<ssize_t>(bytes) ? 1 : -errno;
}

int32_t Probe(const std::string& what, const std::string& target, int dir_fd) {
    if (what == "open") {
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        return Refusal(fd);
    }
    if (what == "create") {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        return Refusal(fd);
    }
    // Gives the number of bytes read, at most 64, and not the usual 1: a 10-byte file gives 10 and
    // an empty one 0.
    if (what == "read") {
        const int fd = platform::OpenJobFile(target.c_str());
        if (fd < 0) return fd;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        return n >= 0 ? static_cast<int32_t>(n) : -errno;
    }
    if (what == "connect") {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -errno;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The errno tells the cases apart: with no listener on the port, -ECONNREFUSED still means
        // that the connection attempt went out.
        return Refusal(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    if (what == "exec") {
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        return -errno;
    }
    if (what == "fork") {
        const pid_t pid = fork();
        // The child leaves at once through _exit, so it neither carries on with the job nor
        // flushes stdio buffers copied from the parent.
        if (pid == 0) _exit(0);
        return Refusal(pid);
    }
    if (what == "alloc") {
        const size_t bytes = 5ull * 1024 * 1024 * 1024;
        // The pages are never touched and MAP_NORESERVE asks for no swap reservation, so this 5
        // GiB request tests address space, not memory in use.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return -errno;
        munmap(p, bytes);
        return 1;
    }
    if (what == "thread") {
        int32_t ran = 0;
        std::thread t([&ran] { ran = 1; });
        t.join();
        return ran;
    }
    if (what == "spin") {
        // volatile keeps the endless loop in the program; it ends when the process is killed.
        for (volatile uint64_t i = 0;; i = i + 1) {
        }
    }
    if (what == "below") return dir_fd < 0 ? -EBADF : WriteAll(platform::CreateFileBelow(dir_fd, "00000000"), 1);
    if (what == "escape") return Refusal(platform::CreateFileBelow(dir_fd, "../escaped"));
    if (what == "absolute") {
        // The filter sees only the folder's descriptor; the path rules see the path.
        return Refusal(
            openat(dir_fd, (target + "/absolute.txt").c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (what == "big") return WriteAll(platform::CreateFileBelow(dir_fd, "00000000"), 100000);
    if (what == "sleep") {
        // Given a folder, the one-byte file is written before the wait, so its presence shows that
        // the job has started. The wait is 300 times 100 ms, about 30 s.
        if (dir_fd >= 0 && WriteAll(platform::CreateFileBelow(dir_fd, "00000000"), 1) != 1) return -1;
        for (int i = 0; i < 300; ++i) usleep(100000);
        return 1;
    }
    return -EINVAL;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts(
            "Usage: taskbay_probe MODE SERIAL CHANNEL HEXARGS | taskbay_probe --caller BASE\n"
            "Taskbay with test-only modes that try forbidden things inside the job box.");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--caller") == 0) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        // readlink adds no terminator, which is why one byte of the buffer was held back.
        self[n] = '\0';
        jobs::JobSettings settings;
        settings.executor = self;
        const std::string args = jobs::EncodeThreeStrings("sleep", argv[2], jobs::MakeUniqueName());
        return jobs::RunIntJob(jobs::testing::kModeBoxProbeUnpack, args, 600, nullptr, settings) == 1 ? 0 : 1;
    }
    jobs::testing::SetBoxProbe(Probe);
    return jobs::TaskbayMain(argc, argv);
}
