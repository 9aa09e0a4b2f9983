// Speed and memory of the estimators, printed as figures and ratios.
//
//   arvel_bench [grid] [--quick | --all]
//       Entropy and mutual information of seeded Gaussian and uniform
//       samples, n = 10^4, 10^5, 10^6, d = 1, 2, 3, 5, 10, k = 1, 4, 10:
//       per case the wall time (best of several runs), the peak memory
//       above the input and the estimate. Each case runs in a process of
//       its own, so that no heap freed by another case is counted or
//       reused. The cases that take minutes (10^6 samples in 10 dimensions,
//       mutual information in 5 or more dimensions at 10^6 and in 10 at
//       10^5) run with --all only; --quick stops at 10^5 samples.
//   arvel_bench order
//       Searching in the tree's leaf order against the plain loop in sample
//       order: the same bits, and the speed-up.
//   arvel_bench duplicates
//       Half a million points, most of them one point, against as many
//       distinct points: the search stops at k + 1 exact duplicates.
//   arvel_bench case H|I gauss|uniform n d k [repeats] [file]
//       One case, as the grid runs it, printed as one line of seconds,
//       peak bytes, estimate, and the estimate less its neighbour statistic
//       (the constant log(n - 1) - psi(k) + log V_d; for I its combination
//       over the three entropies). With a file name, the samples are also
//       written to file.x (and file.y for I) as n * d raw doubles, column
//       after column, for the comparison with other tools.
//   arvel_bench ksg n dx dy dz k [repeats] [file]
//       The KSG estimate of I(X;Y) (dz = 0) or of I(X;Y|Z), on all threads
//       and on one, printed as one line: seconds, seconds on one thread,
//       the estimate. Z is Gaussian, X Gaussian plus Z's first column, and
//       Y = 0.6 X + 0.8 E column by column (X's columns in turn). With a
//       file name, the joined matrix X | Y | Z is written to file.xyz as
//       n * (dx + dy + dz) raw doubles, column after column.
//   arvel_bench surrogates n B k [file]
//       A surrogate test of B surrogates of n samples, 1 | 1 column, against
//       B separate calls of the estimator on the shuffled samples (each on
//       the threads an estimate of n samples gets), for miksg and mikl,
//       printed as one line: for miksg the test's seconds on all threads and
//       on one, and the separate calls' seconds, then the same three for
//       mikl, then whether every null value equals its separate call, bit
//       for bit (1 or 0). X and Y are those of "ksg" (Y = 0.6 X + 0.8 E);
//       with a file name they are written to file.xyz as for "ksg".
//   arvel_bench te scan n [B]
//       Transfer entropy from X to Y of a coupled autoregressive pair of n
//       samples (x_t = 0.5 x_{t-1} + e_t, y_t = 0.5 y_{t-1} + 0.4 x_{t-1}
//       + f_t, standard normal noise, seeded), k = 4, both histories 2: one
//       test of B circular surrogates (1000 by default) over the delays
//       1 ... 10, against ten tests of one delay each, each with its own
//       embedding up to that delay, all on every thread. Printed as one
//       line: the scan's seconds, the ten tests' seconds, the processor
//       seconds of each (all threads; on a loaded machine their ratio
//       moves less than that of the wall times), and whether the
//       test of delay 10 alone, which embeds the same rows, gives the
//       scan's value there bit for bit and the scan's null is one column
//       repeated (1 or 0); then a line of each delay's value and p-value.
//   arvel_bench te one n [file]
//       One transfer entropy of that pair, k = 4, histories 1, delay 1, on
//       all threads, printed as one line: seconds (the embedding and the
//       estimate), the estimate. With a file name, X | Y is written to
//       file.xy as n * 2 raw doubles, column after column.
//   arvel_bench local [n]
//       The peak memory of each estimator (entkl, mikl in 1 + 1 columns,
//       miksg 1 | 1, cmiksg 1 | 1 | 1; n = 10^6 by default) without and with
//       its local values, whose n doubles are allocated in the measured call
//       as the host's output array is, and the growth in bytes a sample.
//       Each peak is the median of three runs: a run's peak varies by some
//       250 KB (thread stacks and the allocator's arenas), 0.25 bytes a
//       sample at 10^6.
//
// Peak memory is the resident size's high-water mark above the resident
// size once the input is in memory. The input is the sample matrix X (for
// I, X and Y); the mutual information also counts the joined matrix X | Y
// that its caller builds, as the plug-in does.
#include "hest_continuous.h"
#include "ksg.h"
#include "mi_continuous.h"
#include "surrogates.h"
#include "transfer.h"
#include "utilFunctions.h"
#include "workers.h"
#include "test_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>
#endif

using arvel::CMatrix;

namespace {

template <class F>
double seconds(F f, int repeats = 1)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> s =
            std::chrono::steady_clock::now() - t;
        if (s.count() < best) best = s.count();
    }
    return best;
}

// Fixed-seed samples: standard Gaussian, or uniform on [0, 1)^d.
void sample(CMatrix& m, bool gauss, int n, int d, std::uint64_t seed)
{
    arvel_test::Rng rng(seed);
    m.resize(n, d);
    for (int p = 0; p < n * d; ++p) m.data[p] = gauss ? rng.gauss() : rng.uniform();
}

#if defined(__linux__)
long statusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kb = std::atol(line + std::strlen(field) + 1);
    if (f != nullptr) std::fclose(f);
    return kb;
}

// Writing 5 to clear_refs resets the high-water mark VmHWM to VmRSS.
long resetPeak()
{
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear != nullptr) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    return statusKb("VmRSS:");
}
long peakAbove(long baseKb) { return (statusKb("VmHWM:") - baseKb) * 1024; }
#else
long resetPeak() { return 0; }
long peakAbove(long) { return -1; }
#endif

void writeRaw(const std::string& name, const CMatrix& m)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    const std::size_t count =
        static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols());
    if (f == nullptr || std::fwrite(m.data, sizeof(double), count, f) != count) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

struct CaseResult {
    double seconds, estimate, constant;
    long peakBytes;
};

// One entropy (mutual = false) or mutual-information case.
CaseResult runCase(bool mutual, bool gauss, int n, int d, int k, int repeats,
                   const char* file)
{
    CMatrix x, y;
    sample(x, gauss, n, d, 42);
    if (mutual) {
        // Y = 0.6 X + 0.8 E: correlated, each coordinate with its partner.
        sample(y, gauss, n, d, 43);
        for (int p = 0; p < n * d; ++p) y.data[p] = 0.6 * x.data[p] + 0.8 * y.data[p];
    }
    if (file != nullptr) {
        writeRaw(std::string(file) + ".x", x);
        if (mutual) writeRaw(std::string(file) + ".y", y);
    }
    // The first run alone is measured for memory: later runs would also
    // count what the allocator keeps of the earlier ones.
    CaseResult r{};
    CMatrix xy;
    const auto estimate = [&] {
        if (!mutual) return arvel::entkl(x, k);
        arvel_test::join(x, y, xy);
        const double i = arvel::mikl(x, y, xy, k);
        xy.resize(0, 0);
        return i;
    };
    const long base = resetPeak();
    r.seconds = seconds([&] { r.estimate = estimate(); });
    r.peakBytes = peakAbove(base);
    // Runs of more than a second vary less than they take; one will do.
    if (repeats > 1 && r.seconds < 1.0)
        r.seconds = std::min(r.seconds, seconds(estimate, repeats - 1));
    if (mutual) {
        arvel_test::join(x, y, xy);
        r.constant = r.estimate - (arvel::calculateMlogRho(x, k) +
                                   arvel::calculateMlogRho(y, k) -
                                   arvel::calculateMlogRho(xy, k));
    } else {
        r.constant = r.estimate - arvel::calculateMlogRho(x, k);
    }
    return r;
}

// Runs one case in a child process and reads its result from a pipe.
bool runIsolated(bool mutual, bool gauss, int n, int d, int k, int repeats,
                 CaseResult& out)
{
#if defined(__linux__)
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        const CaseResult r = runCase(mutual, gauss, n, d, k, repeats, nullptr);
        const ssize_t w = write(fds[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
#else
    out = runCase(mutual, gauss, n, d, k, repeats, nullptr);
    return true;
#endif
}

double analytic(bool mutual, bool gauss, int d)
{
    const double pi = 3.141592653589793;
    if (mutual) return gauss ? -0.5 * d * std::log(1.0 - 0.36) : std::nan("");
    return gauss ? 0.5 * d * (1.0 + std::log(2.0 * pi)) : 0.0;
}

int grid(bool quick, bool all)
{
    std::printf("Entropy H and mutual information I (Y = 0.6 X + 0.8 E, per "
                "coordinate), best of 3 runs (1 where a run takes over a "
                "second)\n");
    std::printf("peak: memory above the input at the estimate's peak; bound: "
                "8nd + 40n bytes for H, 32nd + 40n for I\n\n");
    std::printf("%-2s %-7s %8s %3s %3s %10s %10s %10s %9s %9s %6s\n", "", "samples",
                "n", "d", "k", "estimate", "analytic", "seconds", "ns/sample",
                "peak MB", "/bound");
    const int top = quick ? 100000 : 1000000;
    int failures = 0;
    for (const bool mutual : {false, true})
        for (const bool gauss : {true, false})
            for (int n = 10000; n <= top; n *= 10)
                for (const int d : {1, 2, 3, 5, 10})
                    for (const int k : {1, 4, 10}) {
                        const bool slow = (n >= 1000000 && (d >= 10 || (mutual && d >= 5))) ||
                                          (n >= 100000 && mutual && d >= 10);
                        if (slow && !all) continue;
                        CaseResult r{};
                        const int repeats = 3;
                        if (!runIsolated(mutual, gauss, n, d, k, repeats, r)) {
                            std::printf("case failed\n");
                            ++failures;
                            continue;
                        }
                        const double nd = static_cast<double>(n) * d;
                        const double bound = (mutual ? 32.0 : 8.0) * nd + 40.0 * n;
                        std::printf("%-2s %-7s %8d %3d %3d %10.4f %10.4f %10.3f "
                                    "%9.0f %9.1f %6.2f\n",
                                    mutual ? "I" : "H", gauss ? "gauss" : "uniform",
                                    n, d, k, r.estimate, analytic(mutual, gauss, d),
                                    r.seconds, r.seconds / n * 1e9,
                                    static_cast<double>(r.peakBytes) / 1e6,
                                    static_cast<double>(r.peakBytes) / bound);
                    }
    if (!all)
        std::printf("\n(10^6 samples in 10 dimensions, I in 5 or more at "
                    "10^6 and I in 10 at 10^5 run with --all)\n");
    return failures == 0 ? 0 : 1;
}

int order(bool quick)
{
    const int n = quick ? 100000 : 1000000;
    std::printf("Leaf order against sample order, n = %d, k = 4\n", n);
    std::printf("   %2s %12s %12s %8s %10s\n", "d", "plain s", "leaf s",
                "speedup", "same bits");
    int failures = 0;
    for (int d : {1, 2, 3, 5}) {
        // The library's loop is the reference only where its tree and
        // distances are sound and the same as Arvel's.
        if (!arvel_test::libraryLoopComparable(d)) {
            std::printf("   %2d   (the library's loop is not comparable with "
                        "this nanoflann release)\n", d);
            continue;
        }
        CMatrix x;
        sample(x, true, n, d, 9);
        double a = 0.0, b = 0.0;
        const double sp = seconds([&] { a = arvel_test::libraryLoop(x, 4); });
        const double sl = seconds([&] { b = arvel::calculateMlogRho(x, 4); }, 3);
        const bool same = std::memcmp(&a, &b, 8) == 0;
        failures += same ? 0 : 1;
        std::printf("   %2d %12.3f %12.3f %8.2f %10s\n", d, sp, sl, sp / sl,
                    same ? "yes" : "NO");
    }
    return failures == 0 ? 0 : 1;
}

int duplicates(bool quick)
{
    const int half = quick ? 100000 : 500000;
    std::printf("%d points in 2-D, k = 1 and k = 4\n", half);
    std::printf("   %-28s %8s %8s %9s\n", "points", "k=1 s", "k=4 s", "ratio");
    double distinct = 0.0;
    for (double share : {0.0, 0.9, 0.99, 0.999, 1.0}) {
        CMatrix x;
        sample(x, true, half, 2, 5);
        const int equal = static_cast<int>(share * half);
        for (int i = 0; i < equal; ++i) {
            x.data[i] = 0.25;
            x.data[i + half] = -0.5;
        }
        const double s1 = seconds([&] { arvel::entkl(x, 1); });
        const double s4 = seconds([&] { arvel::entkl(x, 4); });
        if (share == 0.0) distinct = s1 + s4;
        char label[64];
        std::snprintf(label, sizeof label, "%5.1f%% one point", 100 * share);
        std::printf("   %-28s %8.3f %8.3f %9.2f\n",
                    share == 0.0 ? "all distinct" : label, s1, s4,
                    (s1 + s4) / distinct);
    }
    // The library's own result set searches on through every duplicate.
    if (!arvel_test::libraryLoopComparable(2)) return 0;
    const int m = 20000;
    CMatrix x;
    sample(x, true, m, 2, 5);
    for (int i = 0; i < m - 20; ++i) {
        x.data[i] = 0.25;
        x.data[i + m] = -0.5;
    }
    double a = 0.0, b = 0.0;
    const double sp = seconds([&] { a = arvel_test::libraryLoop(x, 1); });
    const double so = seconds([&] { b = arvel::calculateMlogRho(x, 1); });
    const bool same = std::memcmp(&a, &b, 8) == 0;
    std::printf("   %d points, all but 20 one point: plain search %.3f s, "
                "stopping search %.4f s (%.0f times faster), same bits: %s\n",
                m, sp, so, sp / so, same ? "yes" : "NO");
    return same ? 0 : 1;
}

// The peak memory of run(), in a child process of its own.
long isolatedPeak(const std::function<void()>& run)
{
#if defined(__linux__)
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(fds[0]);
        const long base = resetPeak();
        run();
        const long peak = peakAbove(base);
        const ssize_t w = write(fds[1], &peak, sizeof peak);
        _exit(w == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
    }
    close(fds[1]);
    long peak = -1;
    const ssize_t got = read(fds[0], &peak, sizeof peak);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof peak) && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0
               ? peak
               : -1;
#else
    (void)run;
    return -1;
#endif
}

// "arvel_bench local": each estimator's peak without and with its local
// values. The samples are made before the measured call; the joined
// matrices that the host layer builds are made inside it, as there.
int localMemory(int n)
{
    std::printf("Peak memory with local values, n = %d (bytes above the "
                "input; growth target: at most 8 a sample)\n", n);
    std::printf("   %-8s %12s %12s %10s\n", "", "without MB", "with MB",
                "B/sample");
    CMatrix x, y, z;
    arvel_test::fillGauss(x, n, 1, 51);
    arvel_test::fillGauss(y, n, 1, 52);
    arvel_test::fillGauss(z, n, 1, 53);
    const std::size_t rows = static_cast<std::size_t>(n);
    const auto joined = [&](int sets, CMatrix& m) {
        const CMatrix* parts[] = {&x, &y, &z};
        m.resize(n, sets);
        for (int s = 0; s < sets; ++s)
            std::copy(parts[s]->data, parts[s]->data + rows,
                      m.data + static_cast<std::size_t>(s) * rows);
    };
    const char* names[] = {"entkl", "mikl", "miksg", "cmiksg"};
    double worst = 0.0;
    for (int e = 0; e < 4; ++e) {
        long peak[2];
        for (int with = 0; with < 2; ++with) {
            long runs[3];
            for (long& r : runs) r = isolatedPeak([&] {
                std::vector<double> local(with ? rows : 0);
                double* const out = with ? local.data() : nullptr;
                CMatrix m;
                switch (e) {
                case 0: arvel::entkl(x, 4, out); break;
                case 1: joined(2, m); arvel::mikl(x, y, m, 4, out); break;
                case 2: joined(2, m); arvel::miksg(m, 1, 4, arvel::threadCount(rows), out); break;
                default: joined(3, m); arvel::cmiksg(m, 1, 1, 4, arvel::threadCount(rows), out);
                }
            });
            std::sort(runs, runs + 3);
            peak[with] = runs[0] < 0 ? -1 : runs[1];
        }
        const double growth = static_cast<double>(peak[1] - peak[0]) / n;
        worst = std::max(worst, growth);
        std::printf("   %-8s %12.1f %12.1f %10.2f\n", names[e],
                    static_cast<double>(peak[0]) / 1e6,
                    static_cast<double>(peak[1]) / 1e6, growth);
        if (peak[0] < 0 || peak[1] < 0) return 1;
    }
    std::printf("   largest growth: %.2f bytes a sample\n", worst);
    return 0;
}

// One thread, uniform samples in d dimensions: each way of finding the
// k + 1-th nearest distance for each k, the same bits from all of them,
// and the automatic choice. A method whose time would exceed a minute
// (about n^2 distances) is skipped with "-".
int methods(int n, int d, const std::vector<int>& ks)
{
    using arvel::NeighbourSearch;
    std::printf("n = %d, d = %d, one thread (seconds)\n", n, d);
    std::printf("   %7s %10s %10s %10s %10s %6s\n", "k", "sorted", "selected",
                "scan", "automatic", "same");
    int failures = 0;
    CMatrix x;
    sample(x, false, n, d, 11);
    for (int k : ks) {
        if (k < 1 || k >= n) continue;
        const NeighbourSearch all[] = {NeighbourSearch::sortedSlots,
                                       NeighbourSearch::selectedSlots,
                                       NeighbourSearch::scan,
                                       NeighbourSearch::automatic};
        double t[4], v[4];
        bool ran[4];
        for (int m = 0; m < 4; ++m) {
            const double cost = static_cast<double>(m == 0 ? k : 1) * n;
            ran[m] = m == 3 || (m == 2 ? static_cast<double>(n) * n < 2e9 : cost * 200 < 3e10);
            t[m] = ran[m] ? seconds([&] { v[m] = arvel::calculateMlogRho(x, k, 1, all[m]); }) : 0.0;
        }
        bool same = true;
        for (int m = 0; m < 3; ++m)
            if (ran[m]) same = same && std::memcmp(&v[m], &v[3], 8) == 0;
        failures += same ? 0 : 1;
        std::printf("   %7d", k);
        for (int m = 0; m < 4; ++m)
            if (ran[m]) std::printf(" %10.3f", t[m]); else std::printf(" %10s", "-");
        std::printf(" %6s\n", same ? "yes" : "NO");
    }
    return failures == 0 ? 0 : 1;
}

// The KSG case of "arvel_bench ksg".
int ksgCase(int n, int dx, int dy, int dz, int k, int repeats, const char* file)
{
    const int d = dx + dy + dz;
    CMatrix m, x, y, z;
    arvel_test::fillGauss(x, n, dx, 42);
    arvel_test::fillGauss(y, n, dy, 43);
    arvel_test::fillGauss(z, n, dz > 0 ? dz : 1, 44);
    m.resize(n, d);
    const std::size_t rows = static_cast<std::size_t>(n);
    const auto at = [rows](CMatrix& c, std::size_t i, int j) -> double& {
        return c.data[i + static_cast<std::size_t>(j) * rows];
    };
    for (std::size_t i = 0; i < rows; ++i) {
        for (int j = 0; j < dx; ++j)
            at(m, i, j) = at(x, i, j) + (dz > 0 ? at(z, i, 0) : 0.0);
        for (int j = 0; j < dy; ++j)
            at(m, i, dx + j) = 0.6 * at(m, i, j % dx) + 0.8 * at(y, i, j);
        for (int j = 0; j < dz; ++j) at(m, i, dx + dy + j) = at(z, i, j);
    }
    if (file != nullptr) writeRaw(std::string(file) + ".xyz", m);
    const unsigned all = arvel::threadCount(rows);
    double value = 0.0, one = 0.0;
    const auto run = [&](unsigned threads) {
        return dz > 0 ? arvel::cmiksg(m, dx, dy, k, threads)
                      : arvel::miksg(m, dx, k, threads);
    };
    const double t = seconds([&] { value = run(all); }, repeats);
    const double t1 = seconds([&] { one = run(1); }, repeats);
    std::printf("%.6f %.6f %.17g\n", t, t1, value);
    return value == one || (std::isnan(value) && std::isnan(one)) ? 0 : 1;
}

// "arvel_bench surrogates".
int surrogatesCase(int n, std::size_t B, int k, const char* file)
{
    CMatrix m;
    arvel_test::fillGauss(m, n, 2, 42);
    for (int i = 0; i < n; ++i) m.data[n + i] = 0.6 * m.data[i] + 0.8 * m.data[n + i];
    if (file != nullptr) writeRaw(std::string(file) + ".xyz", m);
    const std::size_t rows = static_cast<std::size_t>(n);
    const unsigned all = arvel::threadCount(static_cast<std::size_t>(-1));
    const unsigned each = arvel::threadCount(rows);
    const arvel::SurrogateRows drawn(1, rows, 0, {});
    std::vector<double> null(B), separate(B);
    bool same = true;
    for (const arvel::Estimator e : {arvel::Estimator::miksg, arvel::Estimator::mikl}) {
        const double t = seconds([&] {
            arvel::surrogateTest(e, m, 1, 1, k, drawn, B, all, null.data());
        });
        const double t1 = seconds([&] {
            arvel::surrogateTest(e, m, 1, 1, k, drawn, B, 1, null.data());
        });
        // The loop a user would write: shuffle Y, estimate, B times.
        std::vector<std::uint32_t> shuffle(rows);
        CMatrix s, x, y;
        s.resize(n, 2);
        x.resize(n, 1);
        y.resize(n, 1);
        const double ts = seconds([&] {
            for (std::size_t b = 0; b < B; ++b) {
                drawn.rows(b, shuffle.data());
                for (std::size_t i = 0; i < rows; ++i) {
                    s.data[i] = m.data[i];
                    s.data[rows + i] = m.data[rows + shuffle[i]];
                }
                if (e == arvel::Estimator::miksg) {
                    separate[b] = arvel::miksg(s, 1, k, each);
                } else {
                    std::copy(s.data, s.data + rows, x.data);
                    std::copy(s.data + rows, s.data + 2 * rows, y.data);
                    separate[b] = arvel::mikl(x, y, s, k);
                }
            }
        });
        same = same && std::memcmp(null.data(), separate.data(), 8 * B) == 0;
        std::printf("%.6f %.6f %.6f ", t, t1, ts);
    }
    std::printf("%d\n", same ? 1 : 0);
    return same ? 0 : 1;
}

// The coupled pair of "arvel_bench te", X | Y: x drives y at lag 1.
void coupledPair(CMatrix& m, int n)
{
    arvel_test::fillGauss(m, n, 2, 42);
    double* x = m.data;
    double* y = m.data + n;
    for (int t = 1; t < n; ++t) {
        x[t] += 0.5 * x[t - 1];
        y[t] += 0.5 * y[t - 1] + 0.4 * x[t - 1];
    }
}

// "arvel_bench te scan": the delays 1 ... 10 in one test, against one test
// per delay.
int transferScan(int n, std::size_t B)
{
    CMatrix m, x, y;
    coupledPair(m, n);
    x.resize(n, 1);
    y.resize(n, 1);
    std::copy(m.data, m.data + n, x.data);
    std::copy(m.data + n, m.data + 2 * n, y.data);
    const std::vector<std::size_t> lengths{static_cast<std::size_t>(n)};
    arvel::TransferSettings s;
    s.k = 4;
    s.targetHistory = s.sourceHistory = 2;
    const std::size_t U = 10;
    const unsigned all = arvel::threadCount(static_cast<std::size_t>(-1));
    arvel::TransferSurrogates circular;
    circular.kind = arvel::TransferSurrogates::circular;
    circular.seed = 7;
    std::vector<int> delays(U);
    for (std::size_t u = 0; u < U; ++u) delays[u] = static_cast<int>(u + 1);

    std::vector<double> values(U), null(B * U);
    const std::clock_t c0 = std::clock();
    const double ts = seconds([&] {
        arvel::TransferEntropy te(x, y, nullptr, lengths, s, static_cast<int>(U), all);
        arvel::transferTest(te, delays, circular, B, all, values.data(),
                            null.data(), nullptr);
    });
    // A user's loop: a test of each delay, each embedding the rows its
    // delay allows.
    std::vector<double> one(U), oneNull(B * U);
    const std::clock_t c1 = std::clock();
    const double tu = seconds([&] {
        for (std::size_t u = 0; u < U; ++u) {
            const int delay = delays[u];
            arvel::TransferEntropy te(x, y, nullptr, lengths, s, delay, all);
            arvel::transferTest(te, {delay}, circular, B, all, &one[u],
                                oneNull.data() + B * u, nullptr);
        }
    });
    const std::clock_t c2 = std::clock();
    // Delay 10 alone embeds the rows of the scan: the same value. A
    // circular surrogate serves every delay of the scan: one column.
    bool same = std::memcmp(&one[U - 1], &values[U - 1], 8) == 0;
    for (std::size_t u = 1; u < U; ++u)
        same = same && std::memcmp(null.data(), null.data() + B * u, 8 * B) == 0;
    const auto cpu = [](std::clock_t a, std::clock_t b) {
        return static_cast<double>(b - a) / CLOCKS_PER_SEC;
    };
    std::printf("%.6f %.6f %.3f %.3f %d\n", ts, tu, cpu(c0, c1), cpu(c1, c2),
                same ? 1 : 0);
    std::printf("delay, value, p-value:");
    for (std::size_t u = 0; u < U; ++u) {
        std::size_t above = 0;
        for (std::size_t b = 0; b < B; ++b) above += null[b + B * u] >= values[u];
        std::printf("  %d %.4f %.4f", delays[u], values[u],
                    static_cast<double>(above + 1) / static_cast<double>(B + 1));
    }
    std::printf("\n");
    return same ? 0 : 1;
}

// "arvel_bench te one": one estimate on all threads.
int transferOne(int n, const char* file)
{
    CMatrix m, x, y;
    coupledPair(m, n);
    if (file != nullptr) writeRaw(std::string(file) + ".xy", m);
    x.resize(n, 1);
    y.resize(n, 1);
    std::copy(m.data, m.data + n, x.data);
    std::copy(m.data + n, m.data + 2 * n, y.data);
    arvel::TransferSettings s;
    s.k = 4;
    const unsigned all = arvel::threadCount(static_cast<std::size_t>(n));
    double value = 0.0;
    const double t = seconds([&] {
        arvel::TransferEntropy te(x, y, nullptr, {static_cast<std::size_t>(n)}, s, 1, all);
        value = te.value(1, arvel::SourceShuffle(), all, nullptr);
    });
    std::printf("%.6f %.17g\n", t, value);
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: arvel_bench [grid] [--quick|--all]\n"
                 "       arvel_bench order|duplicates [--quick]\n"
                 "       arvel_bench methods n d k...\n"
                 "       arvel_bench case H|I gauss|uniform n d k [repeats] [file]\n"
                 "       arvel_bench ksg n dx dy dz k [repeats] [file]\n"
                 "       arvel_bench surrogates n B k [file]\n"
                 "       arvel_bench te scan n [B]\n"
                 "       arvel_bench te one n [file]\n"
                 "       arvel_bench local [n]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
    bool quick = false, all = false;
    for (int a = 1; a < argc; ++a) {
        quick = quick || std::strcmp(argv[a], "--quick") == 0;
        all = all || std::strcmp(argv[a], "--all") == 0;
    }
    if (mode == "methods") {
        if (argc < 5) return usage();
        std::vector<int> ks;
        for (int a = 4; a < argc; ++a) ks.push_back(std::atoi(argv[a]));
        return methods(std::atoi(argv[2]), std::atoi(argv[3]), ks);
    }
    if (mode == "case") {
        if (argc < 7) return usage();
        const bool mutual = std::strcmp(argv[2], "I") == 0;
        const bool gauss = std::strcmp(argv[3], "gauss") == 0;
        const int n = std::atoi(argv[4]), d = std::atoi(argv[5]), k = std::atoi(argv[6]);
        const int repeats = argc > 7 ? std::atoi(argv[7]) : 3;
        if (n < 2 || d < 1 || k < 1 || k >= n || repeats < 1) return usage();
        const CaseResult r =
            runCase(mutual, gauss, n, d, k, repeats, argc > 8 ? argv[8] : nullptr);
        std::printf("%.6f %ld %.17g %.17g\n", r.seconds, r.peakBytes, r.estimate,
                    r.constant);
        return 0;
    }
    if (mode == "ksg") {
        if (argc < 7) return usage();
        const int n = std::atoi(argv[2]), dx = std::atoi(argv[3]),
                  dy = std::atoi(argv[4]), dz = std::atoi(argv[5]),
                  k = std::atoi(argv[6]);
        const int repeats = argc > 7 ? std::atoi(argv[7]) : 3;
        if (n < 2 || dx < 1 || dy < 1 || dz < 0 || k < 1 || k >= n || repeats < 1)
            return usage();
        return ksgCase(n, dx, dy, dz, k, repeats, argc > 8 ? argv[8] : nullptr);
    }
    if (mode == "surrogates") {
        if (argc < 5) return usage();
        return surrogatesCase(std::atoi(argv[2]),
                              static_cast<std::size_t>(std::atol(argv[3])),
                              std::atoi(argv[4]), argc > 5 ? argv[5] : nullptr);
    }
    if (mode == "te") {
        const std::string what = argc > 2 ? argv[2] : "";
        const int n = argc > 3 ? std::atoi(argv[3]) : 0;
        if (n <= 0 || (what != "scan" && what != "one")) return usage();
        try {
            if (what == "scan")
                return transferScan(
                    n, argc > 4 ? static_cast<std::size_t>(std::atol(argv[4])) : 1000);
            return transferOne(n, argc > 4 ? argv[4] : nullptr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (mode == "local")
        return localMemory(argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 1000000);
    if (mode == "order") return order(quick);
    if (mode == "duplicates") return duplicates(quick);
    if (mode == "grid") return grid(quick, all);
    if (!mode.empty()) return usage();
    int status = grid(quick, all);
    std::printf("\n");
    status |= order(quick);
    std::printf("\n");
    status |= duplicates(quick);
    return status;
}
