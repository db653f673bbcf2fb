// Preloaded into a process under test (LD_PRELOAD), it counts the durable-file steps of a
// save — write, pwrite, writev, splice into a file, fdatasync, fsync, rename, renameat,
// renameat2 — and at the Nth one either kills the process with SIGKILL or, for writes,
// starts failing with ENOSPC.
//
// Settings, read once from the environment:
//   WRENLET_FAULT_MODE    count | kill | enospc | enospc-once (default count: nothing is
//                         injected)
//   WRENLET_FAULT_AT      N, 1-based (kill: every step counts; enospc: only writes count,
//                         and from the Nth write on every write fails, as on a full disk;
//                         enospc-once: only the Nth write fails, as when space was freed)
//   WRENLET_FAULT_UNDER   only files below this folder count (default: every regular file)
//   WRENLET_FAULT_ARM     "call": counting starts when the program calls wrenlet_fault_arm();
//                         any other text: counting starts with the first step on a file
//                         whose path contains it; unset: counting starts at once
//   WRENLET_FAULT_REPORT  a file that always holds the number of steps counted so far
//
// Only regular files and folders count: the event loop's eventfd and the pipes of the
// standard output are never touched, so the numbering is the same from run to run.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum class Mode { Count, Kill, Enospc, EnospcOnce };
enum class Step { Write, Sync, Rename };

struct Settings {
    Mode mode = Mode::Count;
    long at = 0;
    char under[PATH_MAX] = {};
    size_t underLength = 0;
    char armOn[PATH_MAX] = {};
    bool armByCall = false;
    int reportFd = -1;
};

Settings g_settings;
std::once_flag g_once;
std::atomic<bool> g_armed { false };
std::atomic<long> g_counted { 0 };
std::atomic<long> g_writes { 0 };
std::atomic<bool> g_full { false };
std::mutex g_reportLock;

void readSettings()
{
    Settings &s = g_settings;
    if (const char *mode = std::getenv("WRENLET_FAULT_MODE")) {
        if (std::strcmp(mode, "kill") == 0)
            s.mode = Mode::Kill;
        else if (std::strcmp(mode, "enospc") == 0)
            s.mode = Mode::Enospc;
        else if (std::strcmp(mode, "enospc-once") == 0)
            s.mode = Mode::EnospcOnce;
    }
    if (const char *at = std::getenv("WRENLET_FAULT_AT"))
        s.at = std::strtol(at, nullptr, 10);
    if (const char *under = std::getenv("WRENLET_FAULT_UNDER")) {
        std::snprintf(s.under, sizeof s.under, "%s", under);
        s.underLength = std::strlen(s.under);
    }
    const char *arm = std::getenv("WRENLET_FAULT_ARM");
    if (arm && std::strcmp(arm, "call") == 0)
        s.armByCall = true;
    else if (arm && *arm)
        std::snprintf(s.armOn, sizeof s.armOn, "%s", arm);
    else
        g_armed = true;
    if (const char *report = std::getenv("WRENLET_FAULT_REPORT"))
        s.reportFd = int(::syscall(
            SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

const Settings &settings()
{
    std::call_once(g_once, readSettings);
    return g_settings;
}

template <typename F> F real(F, const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool pathOfFd(int fd, char *out, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size - 1);
    if (n <= 0)
        return false;
    out[n] = '\0';
    return true;
}

bool absolutePath(int dirFd, const char *path, char *out, size_t size)
{
    if (path[0] == '/') {
        std::snprintf(out, size, "%s", path);
        return true;
    }
    char base[PATH_MAX];
    if (dirFd == AT_FDCWD) {
        if (!::getcwd(base, sizeof base))
            return false;
    } else if (!pathOfFd(dirFd, base, sizeof base)) {
        return false;
    }
    const int n = std::snprintf(out, size, "%s/%s", base, path);
    return n > 0 && size_t(n) < size;
}

bool under(const char *path)
{
    const Settings &s = settings();
    if (s.underLength == 0)
        return true;
    return std::strncmp(path, s.under, s.underLength) == 0
        && (path[s.underLength] == '/' || path[s.underLength] == '\0');
}

void report()
{
    const Settings &s = settings();
    if (s.reportFd < 0)
        return;
    std::lock_guard lock(g_reportLock);
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", g_counted.load());
    ::syscall(SYS_pwrite64, s.reportFd, text, size_t(n), off_t(0));
    ::syscall(SYS_ftruncate, s.reportFd, off_t(n));
}

/// Decides one step on `path`: true when the caller must fail it with ENOSPC. Kills the
/// process itself when this is the step to die at.
bool onStep(Step step, const char *path)
{
    const Settings &s = settings();
    if (!under(path))
        return false;
    if (!g_armed) {
        if (s.armOn[0] == '\0' || !std::strstr(path, s.armOn))
            return false;
        g_armed = true;
    }
    if (s.mode == Mode::Enospc || s.mode == Mode::EnospcOnce) {
        if (step != Step::Write)
            return false;
        const long n = ++g_writes;
        g_counted = n;
        report();
        if (s.mode == Mode::EnospcOnce)
            return n == s.at;
        if (s.at > 0 && n >= s.at)
            g_full = true;
        return g_full;
    }
    const long n = ++g_counted;
    report();
    if (s.mode == Mode::Kill && n == s.at)
        ::kill(::getpid(), SIGKILL);
    return false;
}

/// Nothing counts yet and no path can arm: the steps pass untouched (and unexamined).
bool idle()
{
    return !g_armed && settings().armOn[0] == '\0';
}

bool stepOnFd(Step step, int fd)
{
    if (idle())
        return false;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    char path[PATH_MAX];
    if (!pathOfFd(fd, path, sizeof path))
        return false;
    return onStep(step, path);
}

bool stepOnPath(int dirFd, const char *path)
{
    if (idle())
        return false;
    char full[PATH_MAX];
    if (!path || !absolutePath(dirFd, path, full, sizeof full))
        return false;
    return onStep(Step::Rename, full);
}

} // namespace

extern "C" {

/// Starts counting (WRENLET_FAULT_ARM=call). Programs look it up with dlsym, so they run
/// unchanged without the shim.
void wrenlet_fault_arm()
{
    settings();
    g_armed = true;
}

/// Stops counting; returns the number of steps counted.
long wrenlet_fault_disarm()
{
    g_armed = false;
    return g_counted.load();
}

ssize_t write(int fd, const void *data, size_t size)
{
    static const auto next = real(&write, "write");
    if (stepOnFd(Step::Write, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    static const auto next = real(&pwrite, "pwrite");
    if (stepOnFd(Step::Write, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
{
    static const auto next = real(&pwrite64, "pwrite64");
    if (stepOnFd(Step::Write, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec *parts, int count)
{
    static const auto next = real(&writev, "writev");
    if (stepOnFd(Step::Write, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, parts, count);
}

ssize_t splice(
    int in, loff_t *inOffset, int out, loff_t *outOffset, size_t size, unsigned int flags)
{
    static const auto next = real(&splice, "splice");
    if (stepOnFd(Step::Write, out)) {
        errno = ENOSPC;
        return -1;
    }
    return next(in, inOffset, out, outOffset, size, flags);
}

int fdatasync(int fd)
{
    static const auto next = real(&fdatasync, "fdatasync");
    stepOnFd(Step::Sync, fd);
    return next(fd);
}

int fsync(int fd)
{
    static const auto next = real(&fsync, "fsync");
    stepOnFd(Step::Sync, fd);
    return next(fd);
}

int rename(const char *from, const char *to)
{
    static const auto next = real(&rename, "rename");
    stepOnPath(AT_FDCWD, to);
    return next(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto next = real(&renameat, "renameat");
    stepOnPath(toDir, to);
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static const auto next = real(&renameat2, "renameat2");
    stepOnPath(toDir, to);
    return next(fromDir, from, toDir, to, flags);
}

} // extern "C"
