// The neighbour statistic on several threads: the same bits for every
// thread count, the thread count read from the environment, a call
// stopped by its monitor, and the progress lines it prints.
#include "ksg.h"
#include "progress.h"
#include "utilFunctions.h"
#include "workers.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

using arvel::CMatrix;
using arvel::calculateMlogRho;

namespace {

// Sets where a fault of the threaded path would show: Gaussian, enough
// that the tree's build forks; mostly one point, where searches stop early
// and chunks take very different times; extreme magnitudes, searched
// scaled; and five dimensions, the run-time dimension's search.
struct Set {
    const char* name;
    int n, d;
    double scale;      // of Gaussian samples
    double duplicate;  // share of rows that are one point
};

void makeSet(const Set& s, CMatrix& m, std::uint64_t seed)
{
    arvel_test::fillGauss(m, s.n, s.d, seed);
    const int equal = static_cast<int>(s.duplicate * s.n);
    for (int i = 0; i < s.n * s.d; ++i) {
        m.data[i] *= s.scale;
        if (i % s.n < equal) m.data[i] = 0.5 * s.scale;
    }
}

}  // namespace

TEST(Threads, SameBitsForEveryThreadCount)
{
    const Set sets[] = {
        {"gauss 2-D", 70000, 2, 1.0, 0.0},
        {"90% one point", 50000, 3, 1.0, 0.9},
        {"extreme magnitude", 40000, 1, 1e300, 0.0},
        {"tiny magnitude", 20000, 2, 1e-300, 0.2},
        {"five dimensions", 20000, 5, 1.0, 0.0},
    };
    std::uint64_t seed = 40;
    for (const Set& s : sets) {
        CMatrix m;
        makeSet(s, m, seed++);
        for (int k : {1, 4}) {
            const double one = calculateMlogRho(m, k, 1);
            for (unsigned threads : {2u, 3u, 8u}) {
                SCOPED_TRACE(testing::Message() << s.name << " k " << k
                                                << " threads " << threads);
                EXPECT_TRUE(arvel_test::sameBits(calculateMlogRho(m, k, threads), one));
            }
        }
    }
}

TEST(Threads, CountFromTheEnvironment)
{
    unsigned cpus = 0;
#if defined(__linux__)
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    cpus = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const std::size_t many = 1 << 24;
    const struct {
        const char* arvel;  // nullptr: unset
        const char* omp;
        std::size_t n;
        unsigned want;      // 0: the CPUs this process may use
    } cases[] = {
        {"4", nullptr, many, 4},
        {"1", "6", many, 1},
        {"3", "6", many, 3},
        {nullptr, "6", many, 6},
        {"0", "5", many, 5},
        {"-2", "5", many, 5},
        {"2.5", "5", many, 5},
        {"4 ", "5", many, 5},
        {"", "5", many, 5},
        {"abc", "4,2", many, 0},
        {nullptr, nullptr, many, 0},
        {"100000000000000000000", nullptr, many, 256},
        {"8", nullptr, 100, 1},
        {"8", nullptr, 2 * arvel::kSamplesPerThread - 1, 1},
        {"8", nullptr, 3 * arvel::kSamplesPerThread, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ARVEL_NUM_THREADS "
                     << (c.arvel ? c.arvel : "unset") << " OMP_NUM_THREADS "
                     << (c.omp ? c.omp : "unset") << " n " << c.n);
        if (c.arvel) setenv("ARVEL_NUM_THREADS", c.arvel, 1);
        else unsetenv("ARVEL_NUM_THREADS");
        if (c.omp) setenv("OMP_NUM_THREADS", c.omp, 1);
        else unsetenv("OMP_NUM_THREADS");
        const unsigned got = arvel::threadCount(c.n);
        if (c.want != 0)
            EXPECT_EQ(got, c.want);
        else if (cpus != 0)
            EXPECT_EQ(got, cpus);
        else
            EXPECT_GE(got, 1u);
    }
    unsetenv("ARVEL_NUM_THREADS");
    unsetenv("OMP_NUM_THREADS");
}

namespace {

// A monitor that asks the call to stop at its stopAt-th poll (0: never),
// and keeps what the call reported.
struct StopAt : arvel::CallMonitor {
    explicit StopAt(long at) : stopAt(at) {}
    bool stopRequested() override { return ++polls == stopAt; }
    void progress(const char* stage, std::size_t done, std::size_t total) override
    {
        // A pass starts at 0; within it, progress only grows.
        if (done > total) fault = std::string(stage) + ": done beyond total";
        if (stage == last && done != 0 && done < lastDone)
            fault = std::string(stage) + ": progress went back";
        last = stage;
        lastDone = done;
        stages.insert(stage);
    }
    long stopAt;
    long polls = 0;
    std::string last, fault;
    std::size_t lastDone = 0;
    std::set<std::string> stages;
};

}  // namespace

// A stop asked at any poll ends the call with Interrupted once its workers
// have ended, and the next call is whole: the same bits as a call never
// monitored. The polls are those of the calling thread, between chunks of
// the searches and the counts and between nodes of the tree's build (which
// forks from 2^15 points).
TEST(Threads, StopAtEveryPoll)
{
    CMatrix gauss, ksg;
    arvel_test::fillGauss(gauss, 40000, 3, 61);
    arvel_test::fillGauss(ksg, 3000, 3, 62);
    const struct {
        const char* name;
        std::function<double()> estimate;
        const char* stages;  // the stages it reports, in order of name
    } cases[] = {
        {"entropy statistic, sorted slots",
         [&] { return calculateMlogRho(gauss, 4, 3); }, "search tree"},
        {"entropy statistic, scan",
         [&] { return calculateMlogRho(ksg, 1000, 2); }, "search tree"},
        {"cmiksg, 1 | 1 | 1",
         [&] { return arvel::cmiksg(ksg, 1, 1, 10, 3); }, "counts search tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double want = c.estimate();
        long total = 0;
        {
            StopAt never(0);
            arvel::MonitorScope scope(&never);
            EXPECT_TRUE(arvel_test::sameBits(c.estimate(), want));
            EXPECT_EQ(never.fault, "");
            std::string stages;
            for (const std::string& s : never.stages)
                stages += (stages.empty() ? "" : " ") + s;
            EXPECT_EQ(stages, c.stages);
            total = never.polls;
        }
        ASSERT_GT(total, 1);
        // Every poll up to 50, beyond that 50 spread over all of them. On
        // several threads the calling thread's share of the chunks, and so
        // its number of polls, varies: a call may end before the poll.
        const long step = total <= 50 ? 1 : total / 50;
        for (long at = 1; at <= total; at += step) {
            SCOPED_TRACE(testing::Message() << "stop at poll " << at << " of " << total);
            StopAt stop(at);
            bool interrupted = false;
            {
                arvel::MonitorScope scope(&stop);
                try {
                    c.estimate();
                } catch (const arvel::Interrupted&) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                EXPECT_EQ(stop.polls, at);
            } else {
                EXPECT_LT(stop.polls, at);
            }
            EXPECT_TRUE(arvel_test::sameBits(c.estimate(), want));
        }
    }
}

// The progress lines of a call that starts at t = 100 s, on a test clock:
// none in the first two seconds, then at most one every two, with the
// stage's share done and its time left at its pace so far.
TEST(Progress, LinesEveryTwoSecondsAfterTheFirstTwo)
{
    arvel::ProgressLines lines("entkl", 100.0);
    const struct {
        double now;
        const char* stage;
        std::size_t done, total;
        const char* want;  // nullptr: no line
    } steps[] = {
        {100.0, "tree", 0, 1000, nullptr},
        {101.9, "tree", 900, 1000, nullptr},
        {102.0, "search", 0, 4000, "entkl: search, 0% done"},
        {103.0, "search", 1000, 4000, nullptr},
        {104.0, "search", 1000, 4000, "entkl: search, 25% done, 6 s left"},
        {105.0, "search", 3999, 4000, nullptr},
        {107.5, "counts", 0, 10, "entkl: counts, 0% done"},
        {110.0, "counts", 3, 10, "entkl: counts, 30% done, 6 s left"},
        {112.0, "surrogates", 0, 1000, "entkl: surrogate 1 of 1000, 0% done"},
        {114.0, "surrogates", 250, 1000,
         "entkl: surrogate 251 of 1000, 25% done, 6 s left"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.now << " s, " << s.stage);
        char line[80] = "";
        const bool due = lines.update(s.stage, s.done, s.total, s.now, line,
                                      sizeof line);
        EXPECT_EQ(due, s.want != nullptr);
        if (due && s.want) {
            EXPECT_STREQ(line, s.want);
        }
    }
}
