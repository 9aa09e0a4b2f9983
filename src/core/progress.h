// The progress lines of a long call: at most one every two seconds, none
// in the first two, each naming the stage, the share of it done and the
// time it has left at its pace so far.
#ifndef ARVEL_PROGRESS_H
#define ARVEL_PROGRESS_H

#include <cstddef>

namespace arvel {

class ProgressLines {
public:
    // A call of function (its first 63 bytes) that started at `start` seconds (of any clock
    // that the later times share).
    ProgressLines(const char* function, double start);

    // done of total of stage at `now`; a stage's pass starts with done = 0.
    // Returns true, with the line in line (without a newline, cut to size
    // bytes with its zero), when one is due. Nothing is allocated.
    bool update(const char* stage, std::size_t done, std::size_t total,
                double now, char* line, std::size_t size);

    // Seconds between lines, and before the first.
    static constexpr double kEvery = 2.0;

private:
    char function_[64];
    double lastLine_;
    double stageStart_;
};

}  // namespace arvel

#endif
