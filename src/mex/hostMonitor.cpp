#include "hostMonitor.h"

#include "mexApi.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// EnumProcessModules as kernel32's K32EnumProcessModules: no psapi.dll.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
#else
// On ELF systems the two names are weak references, bound by the dynamic
// linker when the module loads if the process has them, and null
// otherwise: no dlsym, and no library to link.
extern "C" {
extern int octave_interrupt_state __attribute__((weak));
bool utIsInterruptPending(void) __attribute__((weak));
}
#endif

namespace arvel {

namespace {

#if defined(_WIN32)
// The first loaded module that exports name.
FARPROC findExport(const char* name)
{
    // A host loads a few hundred libraries; those beyond are not searched.
    const DWORD kMostModules = 4096;
    static HMODULE modules[kMostModules];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return nullptr;
    const DWORD count = bytes / sizeof(HMODULE);
    for (DWORD i = 0; i < count && i < kMostModules; ++i)
        if (FARPROC p = GetProcAddress(modules[i], name)) return p;
    return nullptr;
}
#endif

}  // namespace

HostInterrupt::HostInterrupt()
{
#if defined(_WIN32)
    const FARPROC state = findExport("octave_interrupt_state");
    const FARPROC function = findExport("utIsInterruptPending");
    std::memcpy(&octave_, &state, sizeof octave_);
    std::memcpy(&matlab_, &function, sizeof matlab_);
#elif defined(__APPLE__)
    void* state = dlsym(RTLD_DEFAULT, "octave_interrupt_state");
    void* function = dlsym(RTLD_DEFAULT, "utIsInterruptPending");
    octave_ = static_cast<const volatile int*>(state);
    std::memcpy(&matlab_, &function, sizeof matlab_);
#else
    octave_ = &octave_interrupt_state;
    matlab_ = &utIsInterruptPending;
#endif
}

bool HostInterrupt::pending() const
{
    // Octave's variable is an int (a sig_atomic_t, or from Octave 9 a
    // lock-free std::atomic<int> of the same layout) that its signal
    // handler sets; it is only read here, so that Octave, once the module
    // has returned, raises the interrupt itself.
    if (octave_ != nullptr && *octave_ > 0) return true;
    return matlab_ != nullptr && matlab_();
}

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

HostMonitor::HostMonitor(const HostInterrupt& host, const char* function,
                         bool verbose, std::exception_ptr& hostException)
    : host_(host), verbose_(verbose), hostException_(hostException),
      lines_(function, steadySeconds())
{
}

const char* shownName(const char* invoked, char (&name)[64])
{
    // entkl_internal is shown as entkl, the function the user called.
    std::snprintf(name, sizeof name, "%s", invoked);
    const std::size_t length = std::strlen(name);
    const char suffix[] = "_internal";
    const std::size_t s = sizeof suffix - 1;
    if (length > s && std::strcmp(name + length - s, suffix) == 0)
        name[length - s] = '\0';
    return name;
}

bool HostMonitor::stopRequested()
{
    if (!interrupted_ && host_.pending()) interrupted_ = true;
    return interrupted_;
}

void HostMonitor::progress(const char* stage, std::size_t done, std::size_t total)
{
    // Nothing is printed once a stop is asked for: the host's print and
    // evaluation may act on its interrupt, which the call answers itself.
    if (!verbose_ || stopRequested()) return;
    char line[256];
    if (!lines_.update(stage, done, total, steadySeconds(), line, sizeof line))
        return;
    // The host may act on a Ctrl-C that comes while it prints or
    // evaluates, by throwing its own exception. The call then stops as
    // for any interrupt, and the host's exception goes back to it once
    // the call has released everything (hostException).
    try {
        mexPrintf("%s\n", line);
        // MATLAB shows printed text once its display is drawn; Octave once
        // its output is flushed.
        mexEvalString(host_.octave() ? "fflush(stdout);" : "drawnow;");
    } catch (...) {
        hostException_ = std::current_exception();
        interrupted_ = true;
    }
}

}  // namespace arvel
