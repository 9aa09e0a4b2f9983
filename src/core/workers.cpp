#include "workers.h"

#include <cstdlib>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace arvel {

namespace {

// Threads beyond this many would only add their start-up.
const unsigned kMostThreads = 256;

}  // namespace

unsigned fromEnvironment(const char* name)
{
#if defined(_WIN32)
    char text[32];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    if (length == 0 || length >= sizeof text) return 0;
    const char* value = text;
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
#endif
    unsigned long count = 0;
    const char* c = value;
    for (; *c >= '0' && *c <= '9'; ++c) {
        count = count * 10 + static_cast<unsigned long>(*c - '0');
        if (count > kMostThreads) count = kMostThreads;
    }
    if (c == value || *c != '\0') return 0;
    return static_cast<unsigned>(count);
}

namespace {

unsigned cpuCount()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        if (count > 0) return count;
    }
#endif
#ifndef ARVEL_NO_THREADS
    const unsigned count = std::thread::hardware_concurrency();
    if (count > 0) return count;
#endif
    return 1;
}

// The monitor of the monitored call in progress and the thread that made
// it (MonitorScope). The host calls the module from one thread at a time;
// the threads a call starts see the monitor but are not its thread. (No
// thread_local: a module's thread-local storage needs its loader's help on
// some systems.)
std::atomic<CallMonitor*> callMonitor{nullptr};
#ifndef ARVEL_NO_THREADS
std::atomic<std::thread::id> callThread{std::thread::id()};
#endif

}  // namespace

// A scope made while another thread's is in place (a host that calls the
// module from two threads at once) leaves that one alone: its call runs
// unmonitored.
MonitorScope::MonitorScope(CallMonitor* monitor)
    : previous_(callMonitor.load(std::memory_order_acquire))
{
#ifndef ARVEL_NO_THREADS
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id owner = callThread.load(std::memory_order_acquire);
    if (previous_ != nullptr && owner != self) {
        active_ = false;
        return;
    }
    previousThread_ = owner;
    callThread.store(self, std::memory_order_release);
#endif
    callMonitor.store(monitor, std::memory_order_release);
}

MonitorScope::~MonitorScope()
{
    if (!active_) return;
    callMonitor.store(previous_, std::memory_order_release);
#ifndef ARVEL_NO_THREADS
    callThread.store(previousThread_, std::memory_order_release);
#endif
}

CallMonitor* MonitorScope::current()
{
    CallMonitor* monitor = callMonitor.load(std::memory_order_acquire);
#ifndef ARVEL_NO_THREADS
    if (monitor != nullptr &&
        std::this_thread::get_id() != callThread.load(std::memory_order_acquire))
        return nullptr;
#endif
    return monitor;
}

unsigned threadCount(std::size_t n)
{
#ifdef ARVEL_NO_THREADS
    (void)n;
    return 1;
#else
    unsigned wanted = fromEnvironment("ARVEL_NUM_THREADS");
    if (wanted == 0) wanted = fromEnvironment("OMP_NUM_THREADS");
    if (wanted == 0) wanted = cpuCount();
    if (wanted > kMostThreads) wanted = kMostThreads;
    const std::size_t useful = n / kSamplesPerThread;
    if (useful < wanted) wanted = useful == 0 ? 1 : static_cast<unsigned>(useful);
    return wanted;
#endif
}

}  // namespace arvel
