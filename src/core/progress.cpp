#include "progress.h"

#include <cmath>
#include <cstdio>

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
    if (done == 0) stageStart_ = now;
    if (now - lastLine_ < kEvery) return false;
    lastLine_ = now;
    const double share =
        total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    const double percent = std::floor(100.0 * share);
    if (done == 0 || now <= stageStart_) {
        std::snprintf(line, size, "%s: %s, %.0f%% done", function_, stage,
                      percent);
    } else {
        // The stage's pace so far, carried to its end.
        const double left = (now - stageStart_) * (1.0 - share) / share;
        std::snprintf(line, size, "%s: %s, %.0f%% done, %.0f s left",
                      function_, stage, percent, std::ceil(left));
    }
    return true;
}

}  // namespace arvel
