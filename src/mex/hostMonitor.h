// A call's link to the host (CallMonitor, workers.h): the host's Ctrl-C,
// found at run time, and the progress lines that ARVEL_VERBOSE asks for.
#ifndef ARVEL_HOSTMONITOR_H
#define ARVEL_HOSTMONITOR_H

#include "progress.h"
#include "workers.h"

#include <exception>

namespace arvel {

// The interrupt states of the two hosts, whichever this process has:
// Octave's octave_interrupt_state (positive while a Ctrl-C waits) and
// MATLAB's utIsInterruptPending (of libut). They are looked up when the
// module runs, not linked, so that it loads where either is absent.
class HostInterrupt {
public:
    HostInterrupt();
    bool pending() const;
    // Whether the host is Octave, whose variable this process has.
    bool octave() const { return octave_ != nullptr; }

private:
    const volatile int* octave_ = nullptr;
    bool (*matlab_)() = nullptr;
};

// The monitor of one call of the gateway: it stops the call at the host's
// Ctrl-C, and when verbose prints the progress lines of ProgressLines
// through mexPrintf, flushing the host's display after each.
class HostMonitor final : public CallMonitor {
public:
    // hostException receives an exception the host throws from its print
    // or evaluation (its way of raising a Ctrl-C), for the caller to
    // rethrow once the call has ended.
    HostMonitor(const HostInterrupt& host, const char* function, bool verbose,
                std::exception_ptr& hostException);
    bool stopRequested() override;
    void progress(const char* stage, std::size_t done, std::size_t total) override;
    // Whether the call was asked to stop.
    bool interrupted() const { return interrupted_; }

private:
    const HostInterrupt& host_;
    bool verbose_;
    std::exception_ptr& hostException_;
    bool interrupted_ = false;
    ProgressLines lines_;
};

// Seconds of a steady clock.
double steadySeconds();

// The name a call shows in its progress: the invoked name without its
// "_internal", in name.
const char* shownName(const char* invoked, char (&name)[64]);

}  // namespace arvel

#endif
