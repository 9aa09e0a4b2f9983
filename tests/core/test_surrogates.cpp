// Surrogate tests: the counter-based generator against NumPy's, the
// shuffles, the nearest rows against brute force, and every null value
// against the estimator run on the shuffled samples, on any number of
// threads.
#include "ksg.h"
#include "mi_continuous.h"
#include "surrogates.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

using arvel::CMatrix;
using arvel::Estimator;
using arvel::SurrogateRows;

namespace {

// The samples with the columns [first, first + count) taken from rows.
void shuffled(const CMatrix& m, int first, int count,
              const std::vector<std::uint32_t>& rows, CMatrix& out)
{
    const int n = m.rows();
    out.resize(n, m.cols());
    for (int j = 0; j < m.cols(); ++j)
        for (int i = 0; i < n; ++i)
            out.data[i + j * n] = j >= first && j < first + count
                                      ? m.data[rows[i] + j * n]
                                      : m.data[i + j * n];
}

// The estimator itself on samples (columns as surrogateTest takes them).
double direct(Estimator e, const CMatrix& m, int dx, int dy, int k)
{
    if (e == Estimator::miksg) return arvel::miksg(m, dx, k);
    if (e == Estimator::cmiksg) return arvel::cmiksg(m, dx, dy, k);
    const int n = m.rows();
    CMatrix x, y, xy;
    x.resize(n, dx);
    y.resize(n, dx);
    arvel_test::copyMatrix(m, xy);
    std::copy(m.data, m.data + n * dx, x.data);
    std::copy(m.data + n * dx, m.data + 2 * n * dx, y.data);
    return arvel::mikl(x, y, xy, k);
}

// n samples: X Gaussian (dx columns), Y = 0.6 X + 0.8 E, Z Gaussian added
// to X (dz columns, 0: none), on a grid of `step` when step > 0 (ties).
void samples(CMatrix& m, int n, int dx, int dy, int dz, std::uint64_t seed,
             double step = 0.0)
{
    arvel_test::Rng rng(seed);
    m.resize(n, dx + dy + dz);
    for (int i = 0; i < n; ++i) {
        double z = 0.0;
        for (int j = 0; j < dz; ++j) {
            z = rng.gauss();
            m.data[i + (dx + dy + j) * n] = z;
        }
        for (int j = 0; j < dx; ++j) m.data[i + j * n] = rng.gauss() + z;
        for (int j = 0; j < dy; ++j)
            m.data[i + (dx + j) * n] = 0.6 * m.data[i + (j % dx) * n] + 0.8 * rng.gauss();
    }
    if (step > 0.0)
        for (int p = 0; p < m.rows() * m.cols(); ++p)
            m.data[p] = step * std::floor(m.data[p] / step);
}

bool isPermutation(std::vector<std::uint32_t> rows)
{
    std::sort(rows.begin(), rows.end());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != i) return false;
    return true;
}

}  // namespace

TEST(Philox, AgreesWithNumPy)
{
    // NumPy 1.24's numpy.random.Philox (Philox4x64-10), keys and counters
    // given as uint64 arrays (NumPy adds 1 to the counter before a block);
    // the third is also the known answer of Random123, the generator's own.
    const std::uint64_t M = ~0ULL;
    const struct {
        std::uint64_t key[2], counter[4], want[4];
    } cases[] = {
        {{0, 0}, {0, 0, 0, 0},
         {0x16554d9eca36314cULL, 0xdb20fe9d672d0fdcULL, 0xd7e772cee186176bULL, 0x7e68b68aec7ba23bULL}},
        {{M, M}, {M, M, M, M},
         {0x87b092c3013fe90bULL, 0x438c3c67be8d0224ULL, 0x9cc7d7c69cd777b6ULL, 0xa09caebf594f0ba0ULL}},
        {{0x452821e638d01377ULL, 0xbe5466cf34e90c6cULL},
         {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL},
         {0xa528f45403e61d95ULL, 0x38c72dbd566e9788ULL, 0xa5a1610e72fd18b5ULL, 0x57bd43b5e52b7fe6ULL}},
        {{12345, 7}, {3, 0, 0, 0},
         {0x801129e6d686eaacULL, 0x66b553ca01acd03eULL, 0x71f8a7d4415ff854ULL, 0x2122bdb34bbda3dbULL}},
    };
    for (const auto& c : cases) {
        std::uint64_t out[4];
        arvel::philox4x64(c.counter, c.key, out);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j], c.want[j]) << j;
    }
    // Stream 7 of seed 12345: counter 3's block is its values 12 to 15.
    arvel::CounterStream stream(12345, 7);
    for (int j = 0; j < 12; ++j) stream.next();
    EXPECT_EQ(stream.next(), 0x801129e6d686eaacULL);
    EXPECT_EQ(stream.next(), 0x66b553ca01acd03eULL);
}

TEST(Philox, BelowIsUniform)
{
    // 60000 draws below 3 and below 2^63 + 1 (the most rejections): each
    // third within 2 percent, and the top half of the large range hit
    // about half the time.
    arvel::CounterStream stream(1, 2);
    int thirds[3] = {0, 0, 0}, high = 0;
    const std::uint64_t large = (1ULL << 63) + 1;
    for (int i = 0; i < 60000; ++i) {
        ++thirds[stream.below(3)];
        const std::uint64_t v = stream.below(large);
        ASSERT_LT(v, large);
        high += v >= (1ULL << 62);
    }
    for (int t : thirds) EXPECT_NEAR(t, 20000, 400);
    EXPECT_NEAR(high, 30000, 600);
}

TEST(Shuffles, PermutationsAndLocalShuffles)
{
    std::vector<std::uint32_t> a(1000), b(1000), c(1000);
    arvel::rowShuffle(9, 0, 1000, a.data());
    arvel::rowShuffle(9, 0, 1000, b.data());
    arvel::rowShuffle(9, 1, 1000, c.data());
    EXPECT_TRUE(isPermutation(a));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    // Local shuffles: each row takes one of its neighbours, and the rows
    // are a permutation but for the few whose neighbours were all taken.
    CMatrix m;
    samples(m, 500, 1, 1, 2, 3);
    const std::size_t nearest = 5;
    const std::vector<std::uint32_t> nearby =
        arvel::nearestRows(m, {2, 3}, nearest, 2);
    std::vector<std::uint32_t> rows(500);
    std::size_t repeated = 0;
    for (std::uint64_t s = 0; s < 20; ++s) {
        arvel::localShuffle(4, s, 500, nearest, nearby, rows.data());
        std::vector<int> times(500, 0);
        for (std::size_t i = 0; i < 500; ++i) {
            const auto own = nearby.begin() + static_cast<std::ptrdiff_t>(i * nearest);
            EXPECT_NE(std::find(own, own + nearest, rows[i]), own + nearest) << i;
            repeated += times[rows[i]]++ > 0;
        }
    }
    EXPECT_LT(repeated, 20u * 500 / 10);
}

TEST(NearestRows, MatchBruteForce)
{
    const struct {
        const char* name;
        int dz;
        double step;
        std::size_t m;
    } cases[] = {
        {"1 column", 1, 0.0, 5},
        {"2 columns", 2, 0.0, 3},
        {"grid of ties", 2, 0.5, 6},
        {"all rows", 1, 0.25, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMatrix m;
        samples(m, 200, 1, 1, c.dz, 8, c.step);
        std::vector<int> columns;
        for (int j = 0; j < c.dz; ++j) columns.push_back(2 + j);
        for (unsigned threads : {1u, 3u}) {
            const std::vector<std::uint32_t> got =
                arvel::nearestRows(m, columns, c.m, threads);
            for (int i = 0; i < 200; ++i) {
                std::vector<std::pair<double, std::uint32_t>> all;
                for (int j = 0; j < 200; ++j) {
                    double dist = 0.0;
                    for (int col : columns)
                        dist = std::max(dist, std::fabs(m.coeff(i, col) - m.coeff(j, col)));
                    all.push_back({dist, static_cast<std::uint32_t>(j)});
                }
                std::sort(all.begin(), all.end());
                for (std::size_t j = 0; j < c.m; ++j)
                    ASSERT_EQ(got[i * c.m + j], all[j].second) << "row " << i;
            }
        }
    }
}

// Every null value is the estimator on the shuffled samples, bit for bit,
// whether the rows are given or drawn, and the estimate is the estimator's.
// The threads only change how the work is shared: 1 and 3 threads with
// few samples (surrogates side by side), 2 with many (one after the other,
// each on two threads).
TEST(Surrogates, NullValuesAreTheEstimatorOnTheShuffledSamples)
{
    const struct {
        const char* name;
        Estimator e;
        int n, dx, dy, dz, k;
        double step;
        bool local;
    } cases[] = {
        {"mikl 1|1", Estimator::mikl, 300, 1, 1, 0, 3, 0.0, false},
        {"mikl 2|2 with ties", Estimator::mikl, 200, 2, 2, 0, 1, 0.25, false},
        {"miksg 1|1", Estimator::miksg, 300, 1, 1, 0, 3, 0.0, false},
        {"miksg 1|2 with ties", Estimator::miksg, 250, 1, 2, 0, 4, 0.5, false},
        {"miksg many samples", Estimator::miksg, 5000, 1, 1, 0, 3, 0.0, false},
        {"cmiksg 1|1|1", Estimator::cmiksg, 300, 1, 1, 1, 3, 0.0, false},
        {"cmiksg 2|1|2 local", Estimator::cmiksg, 250, 2, 1, 2, 4, 0.0, true},
        {"cmiksg local with ties", Estimator::cmiksg, 250, 1, 1, 1, 2, 0.5, true},
    };
    const std::size_t B = 6;
    std::uint64_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMatrix m;
        samples(m, c.n, c.dx, c.dy, c.dz, seed++, c.step);
        const std::size_t n = static_cast<std::size_t>(c.n);
        const bool conditional = c.e == Estimator::cmiksg;
        const int first = conditional ? 0 : c.dx;
        const int count = conditional ? c.dx : c.dy;

        // Drawn rows, then the same rows given as a matrix.
        std::vector<std::uint32_t> nearby;
        if (c.local) {
            std::vector<int> z;
            for (int j = 0; j < c.dz; ++j) z.push_back(c.dx + c.dy + j);
            nearby = arvel::nearestRows(m, z, 5, 1);
        }
        const SurrogateRows drawn(77, n, c.local ? 5 : 0, nearby);
        std::vector<double> P(n * B);
        std::vector<double> reference(B);
        std::vector<std::uint32_t> rows(n);
        for (std::size_t b = 0; b < B; ++b) {
            drawn.rows(b, rows.data());
            CMatrix s;
            shuffled(m, first, count, rows, s);
            reference[b] = direct(c.e, s, c.dx, c.dy, c.k);
            for (std::size_t i = 0; i < n; ++i) P[b * n + i] = rows[i] + 1.0;
        }
        const double estimate = direct(c.e, m, c.dx, c.dy, c.k);
        for (unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(threads);
            std::vector<double> null(B);
            double got = arvel::surrogateTest(c.e, m, c.dx, c.dy, c.k, drawn, B,
                                              threads, null.data());
            EXPECT_TRUE(arvel_test::sameBits(got, estimate));
            for (std::size_t b = 0; b < B; ++b)
                EXPECT_TRUE(arvel_test::sameBits(null[b], reference[b]))
                    << b << ": " << null[b] << " vs " << reference[b];
            if (c.local) continue;  // a local shuffle need not be a permutation
            const SurrogateRows given(P.data(), n, B);
            got = arvel::surrogateTest(c.e, m, c.dx, c.dy, c.k, given, B, threads,
                                       null.data());
            EXPECT_TRUE(arvel_test::sameBits(got, estimate));
            for (std::size_t b = 0; b < B; ++b)
                EXPECT_TRUE(arvel_test::sameBits(null[b], reference[b])) << b;
        }
    }
}

TEST(Surrogates, RefusesWhatIsNotAMatrixOfPermutations)
{
    const struct {
        const char* name;
        std::vector<double> P;  // 3 x 2
    } cases[] = {
        {"a repeated row", {1, 2, 3, 2, 2, 1}},
        {"0", {1, 2, 3, 0, 1, 2}},
        {"n + 1", {1, 2, 3, 4, 1, 2}},
        {"not whole", {1, 2, 3, 1.5, 2, 3}},
        {"NaN", {1, 2, 3, std::nan(""), 2, 1}},
        {"-Inf", {1, 2, 3, -HUGE_VAL, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SurrogateRows::arePermutations(c.P.data(), 3, 2));
    }
    const std::vector<double> good = {3, 1, 2, 1, 2, 3};
    EXPECT_TRUE(SurrogateRows::arePermutations(good.data(), 3, 2));
}

TEST(Surrogates, NonFiniteSamplesGiveNaN)
{
    CMatrix m;
    samples(m, 50, 1, 1, 1, 5);
    m.data[60] = HUGE_VAL;
    const SurrogateRows rows(1, 50, 0, {});
    std::vector<double> null(4, 0.0);
    for (Estimator e : {Estimator::miksg, Estimator::cmiksg}) {
        const int dy = 1;
        CMatrix part;
        if (e == Estimator::miksg) {
            part.resize(50, 2);
            std::copy(m.data, m.data + 100, part.data);
        }
        const CMatrix& s = e == Estimator::miksg ? part : m;
        EXPECT_TRUE(std::isnan(arvel::surrogateTest(e, s, 1, dy, 3, rows, 4, 2,
                                                    null.data())));
        for (double v : null) EXPECT_TRUE(std::isnan(v));
    }
}
