// Stand-in libmex: name, printing, evaluation and error report; and the two
// hosts' interrupt states, which a module finds at run time: MATLAB's
// utIsInterruptPending (of its libut) and Octave's octave_interrupt_state.
#include "standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stays empty until standinSetFunctionName stores a name, which snprintf cuts to 4095 characters.
char functionName[4096] = "";
// Text printed since the last standinClearPrinted, appended in order; printedLength stops at
// 65535, so the buffer stays zero-ended when output overflows.
char printed[65536] = "";
std::size_t printedLength = 0;
StandinErrorHandler errorHandler = nullptr;
char evaluated[4096] = "";
std::size_t evaluatedLength = 0;
// From the interruptAt-th poll since standinInterruptAt on, utIsInterruptPending answers true:
// with 3, the first two polls are false; 0 never interrupts.
long interruptAt = 0;
long interruptPolls = 0;

}  // namespace

extern "C" {

void standinSetFunctionName(const char* name)
{
    std::snprintf(functionName, sizeof functionName, "%s", name);
}

const char* standinPrinted(void) { return printed; }

void standinClearPrinted(void)
{
    printed[0] = '\0';
    printedLength = 0;
    evaluated[0] = '\0';
    evaluatedLength = 0;
}

void standinSetErrorHandler(StandinErrorHandler handler)
{
    errorHandler = handler;
}

const char* standinEvaluated(void) { return evaluated; }

void standinInterruptAt(long poll)
{
    interruptAt = poll;
    interruptPolls = 0;
}

long standinInterruptPolls(void) { return interruptPolls; }

// Exported, it makes HostInterrupt::octave() true for a module that finds it, so that module
// flushes with fflush(stdout); nothing here sets it above 0.
ARVEL_STANDIN_EXPORT int octave_interrupt_state = 0;

bool utIsInterruptPending(void)
{
    ++interruptPolls;
    return interruptAt > 0 && interruptPolls >= interruptAt;
}

int mexEvalString(const char* command)
{
    const std::size_t room = sizeof evaluated - evaluatedLength;
    const int written = std::snprintf(evaluated + evaluatedLength, room, "%s\n", command);
    // When the text does not fit, the length stops at the zero: with 10 bytes left, a 20-byte
    // command keeps 9 bytes, and later commands add nothing.
    if (written > 0)
        evaluatedLength += static_cast<std::size_t>(written) < room
                               ? static_cast<std::size_t>(written)
                               : room - 1;
    return 0;
}

const char* mexFunctionName(void) { return functionName; }

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int mexPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::size_t room = sizeof printed - printedLength;
    const int written =
        std::vsnprintf(printed + printedLength, room, format, args);
    va_end(args);
    if (written > 0)
        printedLength += static_cast<std::size_t>(written) < room
                             ? static_cast<std::size_t>(written)
                             : room - 1;
    return written;
}

void mexErrMsgTxt(const char* message)
{
    // A handler that returns does not prevent the abort; only one that leaves by throwing or
    // jumping lets a test go on.
    if (errorHandler != nullptr) errorHandler(message);
    std::fprintf(stderr, "mexErrMsgTxt without a handler: %s", message);
    std::abort();
}

}  // extern "C"
