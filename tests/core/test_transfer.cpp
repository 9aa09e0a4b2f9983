// Transfer entropy: the embedding against one built here row by row and
// estimated by cmiksg, trials against pooling by hand, the Theiler window
// against a brute-force oracle, delay scans and surrogates against single
// estimates, and a Gaussian pair whose transfer entropy is known.
#include "kd/distance.h"
#include "ksg.h"
#include "rounded.h"
#include "surrogates.h"
#include "test_util.h"
#include "transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace arvel;
using arvel_test::Rng;

namespace {

// A coupled autoregressive pair, `trials` trials of n rows stacked, with
// cx = cy columns and a condition of cw columns (0: none).
struct Series {
    // Each matrix is column-major, with the trials stacked one after another in its rows. The
    // entries of lengths add up to the row count.
    CMatrix x, y, w;
    std::vector<std::size_t> lengths;
};

// Each trial restarts at t = 0 with no autoregressive term, so no sample depends on a row of an
// earlier trial. The draws go row by row: within a row, x then y for each column, then the w
// columns. Changing that order changes every sample for a given seed.
void coupled(Series& s, const std::vector<std::size_t>& lengths, int c, int cw,
             std::uint64_t seed)
{
    Rng rng(seed);
    std::size_t rows = 0;
    for (std::size_t l : lengths) rows += l;
    // Element (i, j) is read at i + j * rows, so the stacked row count is the column stride
    // throughout.
    const int R = static_cast<int>(rows);
    s.x.resize(R, c);
    s.y.resize(R, c);
    s.w.resize(R, cw);
    s.lengths = lengths;
    std::size_t start = 0;
    for (std::size_t l : lengths) {
        for (std::size_t t = 0; t < l; ++t) {
            const std::size_t i = start + t;
            for (int j = 0; j < c; ++j) {
                double& x = s.x.data[i + j * rows];
                double& y = s.y.data[i + j * rows];
                x = rng.gauss();
                y = rng.gauss();
                if (t > 0) {
                    x += 0.5 * s.x.data[i - 1 + j * rows];
                    // Column j of y is driven only by column j of x, one step back.
                    y += 0.5 * s.y.data[i - 1 + j * rows] + 0.4 * s.x.data[i - 1 + j * rows];
                }
            }
            // Every w column is noise plus 0.3 times the first column of y at the same row.
            for (int j = 0; j < cw; ++j) s.w.data[i + j * rows] = rng.gauss() + 0.3 * s.y.data[i];
        }
        start += l;
    }
}

// The embedded matrix [source past | next | target past | condition past]
// of the rows t >= first of each trial, built value by value; the source
// of each trial rotated by rotation[t] rows (null: none).
void embedByHand(const Series& s, const TransferSettings& e, bool condition,
                 int delay, std::size_t first, const std::vector<std::size_t>* rotation,
                 CMatrix& out)
{
    // All three series share this stride, because coupled gives them the same stacked row count.
    const std::size_t R = static_cast<std::size_t>(s.x.rows());
    const int cx = s.x.cols(), cy = s.y.cols(), cw = s.w.cols();
    std::vector<std::vector<double>> rows;
    std::size_t start = 0;
    for (std::size_t trial = 0; trial < s.lengths.size(); ++trial) {
        const std::size_t l = s.lengths[trial];
        // A trial no longer than first contributes no row, as with the two-row trial in
        // TrialsArePooledEmbeddings.
        for (std::size_t t = first; t < l; ++t) {
            std::vector<double> r;
            for (int j = 0; j < e.sourceHistory; ++j) {
                // The index is unsigned, so first must cover delay + (sourceHistory - 1) *
                // sourceTau. The rotation wraps within the trial: for l = 150, at = 10 and a
                // rotation of 140 give (10 + 140) % 150 = 0.
                std::size_t at = t - delay - j * e.sourceTau;
                if (rotation != nullptr) at = (at + (*rotation)[trial]) % l;
                for (int c = 0; c < cx; ++c) r.push_back(s.x.data[start + at + c * R]);
            }
            // This is the "next" block: y at t itself. It sits between the source past and the
            // target past.
            for (int c = 0; c < cy; ++c) r.push_back(s.y.data[start + t + c * R]);
            for (int j = 0; j < e.targetHistory; ++j)
                for (int c = 0; c < cy; ++c)
                    r.push_back(s.y.data[start + t - 1 - j * e.targetTau + c * R]);
            if (condition)
                for (int j = 0; j < e.conditionHistory; ++j)
                    for (int c = 0; c < cw; ++c)
                        r.push_back(s.w.data[start + t - e.conditionDelay -
                                             j * e.conditionTau + c * R]);
            rows.push_back(r);
        }
        start += l;
    }
    const int n = static_cast<int>(rows.size());
    // Reading rows[0] requires at least one embedded row.
    const int d = static_cast<int>(rows[0].size());
    out.resize(n, d);
    // The row vectors are transposed into the column-major layout that cmiksg reads.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < d; ++j) out.data[i + j * n] = rows[i][j];
}

// The estimates at the delays, and B surrogates of the given kind.
std::vector<double> scan(const TransferEntropy& te, const std::vector<int>& delays,
                         unsigned threads, std::size_t B = 0,
                         TransferSurrogates surrogates = TransferSurrogates(),
                         std::vector<double>* null = nullptr)
{
    // The nulls are laid out surrogate-major within each delay: the surrogate b at delay index u
    // sits at b + B * u.
    std::vector<double> values(delays.size());
    std::vector<double> nulls(B * delays.size());
    transferTest(te, delays, surrogates, B, threads, values.data(), nulls.data(),
                 nullptr);
    if (null != nullptr) *null = nulls;
    return values;
}

// ky and ty are the target's history and spacing, and lx and tx the source's. cw, lw, tw and c are
// the condition's columns, history, spacing and delay. columns is the column count of both x and
// y.
struct EmbeddingCase {
    const char* name;
    int ky, ty, lx, tx, delay;
    int cw, lw, tw, c;  // condition
    int columns;
};

}  // namespace

TEST(Transfer, IsCmiksgOfTheEmbedding)
{
    const EmbeddingCase cases[] = {
        {"defaults", 1, 1, 1, 1, 1, 0, 1, 1, 1, 1},
        {"histories and taus", 3, 2, 2, 3, 1, 0, 1, 1, 1, 1},
        {"a later delay", 1, 1, 2, 1, 4, 0, 1, 1, 1, 1},
        {"two columns each", 2, 1, 1, 1, 2, 0, 1, 1, 1, 2},
        {"a condition", 1, 1, 1, 1, 1, 1, 2, 2, 1, 1},
        {"a condition at lag 0", 2, 1, 1, 1, 3, 2, 1, 1, 0, 1},
    };
    // Each case must match cmiksg on the hand-built matrix exactly, not approximately. Its x block
    // is the source past (lx * columns), its y block the next value (columns), and the rest the
    // target and condition pasts.
    for (const EmbeddingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Series s;
        coupled(s, {300}, c.columns, c.cw, 11);
        TransferSettings e;
        e.targetHistory = c.ky;
        e.targetTau = c.ty;
        e.sourceHistory = c.lx;
        e.sourceTau = c.tx;
        e.conditionHistory = c.lw;
        e.conditionTau = c.tw;
        e.conditionDelay = c.c;
        const bool condition = c.cw > 0;
        // The sixth argument is the largest delay the object serves, which fixes its embedded
        // rows. Here only c.delay is ever asked for.
        const TransferEntropy te(s.x, s.y, condition ? &s.w : nullptr, s.lengths, e,
                                 c.delay, 2);
        CMatrix m;
        embedByHand(s, e, condition, c.delay, firstEmbeddedRow(e, condition, c.delay),
                    nullptr, m);
        ASSERT_EQ(te.rows(), static_cast<std::size_t>(m.rows()));
        const double expected = cmiksg(m, c.lx * c.columns, c.columns, e.k, 1);
        EXPECT_EQ(te.value(c.delay, SourceShuffle(), 1, nullptr), expected);
        // The scan runs on three threads and must still give the same bits as the single value.
        EXPECT_EQ(scan(te, {c.delay}, 3)[0], expected);
    }
}

TEST(Transfer, TrialsArePooledEmbeddings)
{
    // Trials of different lengths, one too short to embed: the embedding
    // never crosses a trial.
    Series s;
    // The four trials stack to 412 rows. With both histories 2 at delay 2, first = max(1 + 1, 1 +
    // 2) = 3. Each trial therefore drops 3 rows, and the two-row trial drops all of them.
    coupled(s, {120, 2, 90, 200}, 1, 0, 5);
    TransferSettings e;
    e.targetHistory = 2;
    e.sourceHistory = 2;
    const TransferEntropy te(s.x, s.y, nullptr, s.lengths, e, 2, 2);
    CMatrix m;
    embedByHand(s, e, false, 2, firstEmbeddedRow(e, false, 2), nullptr, m);
    EXPECT_EQ(te.rows(), 120u - 3 + 90 - 3 + 200 - 3);
    std::vector<double> local(te.rows());
    EXPECT_EQ(te.value(2, SourceShuffle(), 2, local.data()), cmiksg(m, 2, 1, 4, 2));
    // Local values land in the stacked rows, NaN where no row is embedded.
    std::vector<double> stacked(412);
    double value = 0.0;
    // No surrogates and one thread; the local values are written per stacked row, 412 slots in
    // all.
    transferTest(te, {2}, TransferSurrogates(), 0, 1, &value, nullptr, stacked.data());
    for (std::size_t i = 0; i < te.rows(); ++i)
        EXPECT_EQ(stacked[te.seriesRow(i)], local[i]) << "row " << i;
    // These are rows inside the first three rows of each trial: 0 to 2, 120 to 121, 122 to 124 and
    // 212 to 214. None of them is embedded.
    for (const std::size_t row : {0u, 2u, 120u, 121u, 122u, 124u, 212u, 214u})
        EXPECT_TRUE(std::isnan(stacked[row])) << "row " << row;
}

TEST(Transfer, TheilerWindowMatchesBruteForce)
{
    // Trials of 40 and 35 rows, windows 0 to 6: the oracle leaves out, for
    // each sample, the samples of its trial within the window, in the k-th
    // distance and in the three counts, by direct comparison of all pairs.
    Series s;
    coupled(s, {40, 35}, 1, 0, 21);
    for (int k : {1, 4}) {
        for (std::size_t W : {0u, 1u, 3u, 6u}) {
            SCOPED_TRACE("k " + std::to_string(k) + ", window " + std::to_string(W));
            TransferSettings e;
            e.k = k;
            e.theiler = W;
            e.targetHistory = 2;
            const TransferEntropy te(s.x, s.y, nullptr, s.lengths, e, 1, 2);
            CMatrix m;
            // With targetHistory 2 and the default source history of 1, first is 2. The embedding
            // has four columns: source, next and two target-past values.
            embedByHand(s, e, false, 1, 2, nullptr, m);
            const int n = m.rows();
            const std::vector<int> trial = [&] {
                std::vector<int> t(n, 0);
                // The first trial embeds 40 - 2 = 38 rows, so embedded rows from 38 on belong to
                // the second trial.
                for (int i = 38; i < n; ++i) t[i] = 1;
                return t;
            }();
            // This is the max-norm over the columns from `from` up to, but not including, `to`,
            // taken coordinate by coordinate with the library's distance.
            const auto dist = [&](int i, int j, int from, int to) {
                double r = 0.0;
                for (int c = from; c < to; ++c)
                    r = std::max(r, kd::coordinateDistance(m.coeff(i, c), m.coeff(j, c)));
                return r;
            };
            const auto excluded = [&](int i, int j) {
                // W = 0 excludes only j == i, which the loops skip anyway, so the oracle then
                // reduces to plain KSG.
                return trial[i] == trial[j] && std::abs(i - j) <= static_cast<int>(W);
            };
            CompensatedSum S;
            std::vector<double> local(n), expected(n);
            for (int i = 0; i < n; ++i) {
                std::vector<double> d;
                for (int j = 0; j < n; ++j)
                    if (j != i && !excluded(i, j)) d.push_back(dist(i, j, 0, 4));
                std::sort(d.begin(), d.end());
                const double eps = d[k - 1];
                long long nxz = 0, nyz = 0, nz = 0;
                for (int j = 0; j < n; ++j) {
                    // A k-th distance of zero or NaN fails eps > 0, leaving all three counts at 0.
                    if (j == i || excluded(i, j) || !(eps > 0)) continue;
                    // Columns 2 and 3 are the target past, the conditioning block. Column 0 is the
                    // source and column 1 the next value. Neighbours count only when strictly
                    // inside eps.
                    const double z = dist(i, j, 2, 4);
                    nxz += std::max(dist(i, j, 0, 1), z) < eps;
                    nyz += std::max(dist(i, j, 1, 2), z) < eps;
                    nz += z < eps;
                }
                const double pair = rounded(digammaInteger(nxz + 1) + digammaInteger(nyz + 1));
                // Every intermediate is rounded in a fixed grouping, so the oracle reproduces the
                // library's bits rather than an algebraically equal value.
                expected[i] = rounded(digammaInteger(k) - rounded(pair - digammaInteger(nz + 1)));
                S.add(expected[i]);
            }
            // The mean is taken over the compensated sum of the local values, then rounded.
            EXPECT_EQ(te.value(1, SourceShuffle(), 2, local.data()), rounded(S.value() / n));
            EXPECT_EQ(local, expected);
        }
    }
}

TEST(Transfer, DelayScanIsEachDelayOnTheSameRows)
{
    Series s;
    coupled(s, {500, 400}, 1, 0, 8);
    TransferSettings e;
    e.targetHistory = 2;
    e.sourceHistory = 2;
    e.theiler = 2;
    const std::vector<int> delays = {1, 2, 3, 5, 8};
    // Every delay uses the rows left by delay 8, so the scanned values are comparable.
    const TransferEntropy te(s.x, s.y, nullptr, s.lengths, e, 8, 2);
    const std::vector<double> values = scan(te, delays, 2);
    for (std::size_t u = 0; u < delays.size(); ++u) {
        SCOPED_TRACE("delay " + std::to_string(delays[u]));
        EXPECT_EQ(values[u], te.value(delays[u], SourceShuffle(), 1, nullptr));
    }
    // Without the window, each is cmiksg on the rows the largest delay leaves.
    e.theiler = 0;
    const TransferEntropy plain(s.x, s.y, nullptr, s.lengths, e, 8, 2);
    const std::vector<double> plainValues = scan(plain, delays, 3);
    for (std::size_t u = 0; u < delays.size(); ++u) {
        CMatrix m;
        // first is max(2, 1 + 8) = 9 for every delay here, which is why each trial drops 9 rows.
        embedByHand(s, e, false, delays[u], firstEmbeddedRow(e, false, 8), nullptr, m);
        EXPECT_EQ(plainValues[u], cmiksg(m, 2, 1, 4, 1)) << "delay " << delays[u];
    }
    // Coupled at delay 1: the scan peaks there.
    EXPECT_EQ(std::max_element(plainValues.begin(), plainValues.end()) - plainValues.begin(), 0);
}

TEST(Transfer, SurrogatesAreTheEstimateOfTheShuffledSource)
{
    Series s;
    coupled(s, {150, 150}, 1, 0, 3);
    TransferSettings e;
    e.theiler = 3;
    const std::vector<int> delays = {1, 2, 4};
    const TransferEntropy te(s.x, s.y, nullptr, s.lengths, e, 4, 2);
    const std::size_t B = 4, n = te.rows();

    // Circular: one rotation serves every delay. At the smallest delay the
    // rotation is W + 1 plus a uniform draw below the shifts left.
    TransferSurrogates circular;
    circular.seed = 77;
    std::vector<double> null, again;
    const std::vector<double> values = scan(te, delays, 1, B, circular, &null);
    scan(te, delays, 2, B, circular, &again);
    EXPECT_EQ(null, again);  // side by side on two threads, one after the other on one
    // Asking for surrogates must leave the estimates themselves unchanged.
    EXPECT_EQ(values, scan(te, delays, 1));
    // A trial of 150 rows with W = 3 and delays 1 to 4 leaves 150 - 2 * (3 + 1) - (4 - 1) + 1 =
    // 140 shifts.
    const std::size_t shifts = circularShifts(150, 3, 1, 4);
    EXPECT_EQ(shifts, 150u - 8 - 3 + 1);
    for (std::size_t b = 0; b < B; ++b) {
        CounterStream stream(77, b);
        std::vector<std::size_t> rotation(2);
        // Each of the two trials gets its own rotation, W + 1 = 4 plus a draw in [0, 140).
        for (std::size_t& r : rotation) r = 4 + stream.below(shifts);
        for (std::size_t u = 0; u < delays.size(); ++u) {
            std::vector<std::size_t> at(rotation);
            // The rotation drawn applies at delay 1. A delay d adds d - 1 to it.
            for (std::size_t& r : at) r += delays[u] - 1;
            const SourceShuffle shuffle{at.data(), nullptr, nullptr};
            EXPECT_EQ(null[b + B * u], te.value(delays[u], shuffle, 1, nullptr))
                << "surrogate " << b << ", delay " << delays[u];
        }
    }

    // Trials: a permutation of the trials; given: of the embedded rows.
    TransferSurrogates trials;
    trials.kind = TransferSurrogates::trials;
    trials.seed = 5;
    scan(te, delays, 2, B, trials, &null);
    for (std::size_t b = 0; b < B; ++b) {
        std::uint32_t order[2];
        // The trial order of surrogate b comes from seed 5. The trials kind needs trials of one
        // length, here 150 each.
        rowShuffle(5, b, 2, order);
        const SourceShuffle shuffle{nullptr, order, nullptr};
        for (std::size_t u = 0; u < delays.size(); ++u)
            EXPECT_EQ(null[b + B * u], te.value(delays[u], shuffle, 1, nullptr));
    }
    // P is an n x 2, 1-based matrix. Column 0 reverses the rows, and column 1 shifts them by 7:
    // row i takes (i + 7) % n + 1.
    std::vector<double> P(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        P[i] = static_cast<double>(n - i);
        P[n + i] = static_cast<double>((i + 7) % n + 1);
    }
    TransferSurrogates given;
    given.kind = TransferSurrogates::given;
    given.permutations = P.data();
    scan(te, {2}, 2, 2, given, &null);
    e.theiler = 0;
    // With no window, the given surrogates can be compared with cmiksg, which knows no Theiler
    // window.
    const TransferEntropy plain(s.x, s.y, nullptr, s.lengths, e, 4, 2);
    scan(plain, {2}, 2, 2, given, &null);
    CMatrix m;
    embedByHand(s, e, false, 2, firstEmbeddedRow(e, false, 4), nullptr, m);
    for (std::size_t b = 0; b < 2; ++b) {
        CMatrix shuffled;
        arvel_test::copyMatrix(m, shuffled);
        // Only column 0, the source past (one column by default), is permuted; the next value and
        // the target past stay in place.
        for (std::size_t i = 0; i < n; ++i)
            shuffled.data[i] = m.data[static_cast<std::size_t>(P[b * n + i]) - 1];
        EXPECT_EQ(null[b], cmiksg(shuffled, 1, 1, 4, 1)) << "permutation " << b;
    }
}

TEST(Transfer, NonFiniteSeriesGiveNaN)
{
    Series s;
    coupled(s, {60}, 1, 0, 2);
    // The last row of y is infinite, which must make every estimate and every surrogate NaN.
    s.y.data[59] = std::numeric_limits<double>::infinity();
    const TransferEntropy te(s.x, s.y, nullptr, s.lengths, TransferSettings(), 2, 2);
    std::vector<double> null;
    TransferSurrogates circular;
    const std::vector<double> values = scan(te, {1, 2}, 2, 3, circular, &null);
    for (double v : values) EXPECT_TRUE(std::isnan(v));
    for (double v : null) EXPECT_TRUE(std::isnan(v));
}

TEST(Transfer, GaussianPairNearItsClosedForm)
{
    // y(t) = 0.5 y(t-1) + 0.4 x(t-1) + noise, x white with unit variance
    // here (x(t) = noise): TE(x -> y) = log(1 + 0.16) / 2, and 0 the other way.
    const int n = 20000;
    Rng rng(9);
    CMatrix x, y;
    x.resize(n, 1);
    y.resize(n, 1);
    for (int t = 0; t < n; ++t) {
        x.data[t] = rng.gauss();
        y.data[t] = rng.gauss() + (t > 0 ? 0.5 * y.data[t - 1] + 0.4 * x.data[t - 1] : 0.0);
    }
    const std::vector<std::size_t> one = {static_cast<std::size_t>(n)};
    const TransferEntropy forward(x, y, nullptr, one, TransferSettings(), 1, 2);
    // The roles are swapped: x is white and unaffected by y, so the estimate should be near zero.
    const TransferEntropy backward(y, x, nullptr, one, TransferSettings(), 1, 2);
    EXPECT_NEAR(forward.value(1, SourceShuffle(), 2, nullptr), std::log(1.16) / 2, 0.01);
    EXPECT_NEAR(backward.value(1, SourceShuffle(), 2, nullptr), 0.0, 0.01);
}

TEST(Transfer, RefusesTooFewRows)
{
    Series s;
    coupled(s, {20}, 1, 0, 1);
    TransferSettings e;
    e.theiler = 8;  // 19 rows embedded; k + 2 W + 1 = 21
    EXPECT_THROW(TransferEntropy(s.x, s.y, nullptr, s.lengths, e, 1, 1),
                 std::invalid_argument);
    // With the default k of 4, the window must leave more than k + 2W rows. With W = 7 that is 4 +
    // 14 = 18 < 19, so construction succeeds.
    e.theiler = 7;
    EXPECT_NO_THROW(TransferEntropy(s.x, s.y, nullptr, s.lengths, e, 1, 1));
}
