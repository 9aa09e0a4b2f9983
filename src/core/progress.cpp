/*
 * Turns progress reports into text lines, limited by the time of the last line. A line is due only
 * once kEvery seconds have passed since the previous line or the start. It gives the stage, the
 * whole percent done and, after the stage's first report, the time left at the stage's pace so
 * far.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace arvel {

ProgressLines::ProgressLines(const char* function, double start)
    : lastLine_(start), stageStart_(start)
{
    std::snprintf(function_, sizeof function_, "%s", function);
}

bool ProgressLines::update(const char* stage, std::size_t done,
                           std::size_t total, double now, char* line,
                           std::size_t size)
{
    // The stage's start is reset before the rate check, so it is recorded even at a call that
    // prints nothing.
    if (done == 0) stageStart_ = now;
    if (now - lastLine_ < kEvery) return false;
    lastLine_ = now;
    const double share =
        total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    const double percent = std::floor(100.0 * share);
    // The surrogates are counted: "surrogate b of B", b the one begun last.
    char named[64];
    if (std::strcmp(stage, "surrogates") == 0)
        std::snprintf(named, sizeof named, "surrogate %zu of %zu",
                      done < total ? done + 1 : total, total);
    else
        std::snprintf(named, sizeof named, "%s", stage);
    if (done == 0 || now <= stageStart_) {
        std::snprintf(line, size, "%s: %s, %.0f%% done", function_, named,
                      percent);
    } else {
        // The stage's pace so far, carried to its end.
        const double left = (now - stageStart_) * (1.0 - share) / share;
        // For example, 25% done after 6 s gives 6 * 0.75 / 0.25 = 18 s left.
        std::snprintf(line, size, "%s: %s, %.0f%% done, %.0f s left",
                      function_, named, percent, std::ceil(left));
    }
    return true;
}

}  // namespace arvel
