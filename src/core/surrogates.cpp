/*
 * Computes a surrogate test for mutual-information estimators: the samples' own estimate plus B
 * null values, each taken with one variable's rows reordered. SurrogateRows supplies the b-th
 * reordering in one of three ways: from given 1-based permutations, as a full shuffle, or as a
 * local shuffle among each row's m nearest rows in the conditioning columns. Shuffles come from a
 * counter-based generator keyed by seed and b, so surrogate b's rows do not depend on which thread
 * draws them. A Test subclass precomputes what stays fixed across surrogates, and surrogateTest
 * runs surrogates either side by side or one after another on all threads, with SurrogateMonitor
 * passing on surrogate progress.
 */
#include "surrogates.h"

#include "ksg.h"
#include "mi_continuous.h"
#include "neighbours.h"
#include "rounded.h"
#include "utilFunctions.h"
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace arvel {

namespace {

// The high and low 64 bits of a * b, from 32-bit halves (no 128-bit type
// on every target).
void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& high,
              std::uint64_t& low)
{
    // Each product of two 32-bit halves fits in 64 bits, and middle is the sum of three values
    // below 2^32, so it cannot overflow either.
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1;
    const std::uint64_t p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    low = (middle << 32) | (p00 & 0xFFFFFFFFu);
    // The high word collects the cross terms' high halves and middle's carry above bit 32.
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

}  // namespace

// Ten rounds, each multiplying words 0 and 2 by fixed multipliers and mixing the high halves with
// words 1 and 3 and the key. The key is advanced before every round but the first, so the output
// depends only on counter and key.
void philox4x64(const std::uint64_t counter[4], const std::uint64_t key[2],
                std::uint64_t out[4])
{
    const std::uint64_t M0 = 0xD2E7470EE14C6C93ULL, M1 = 0xCA5A826395121157ULL;
    const std::uint64_t W0 = 0x9E3779B97F4A7C15ULL, W1 = 0xBB67AE8584CAA73BULL;
    std::uint64_t c[4] = {counter[0], counter[1], counter[2], counter[3]};
    std::uint64_t k0 = key[0], k1 = key[1];
    for (int round = 0; round < 10; ++round) {
        if (round > 0) {
            k0 += W0;
            k1 += W1;
        }
        std::uint64_t hi0, lo0, hi1, lo1;
        multiply(M0, c[0], hi0, lo0);
        multiply(M1, c[2], hi1, lo1);
        const std::uint64_t next[4] = {hi1 ^ c[1] ^ k0, lo1, hi0 ^ c[3] ^ k1, lo0};
        std::copy(next, next + 4, c);
    }
    std::copy(c, c + 4, out);
}

// The key is (seed, stream), so streams with the same seed differ only through the key.
CounterStream::CounterStream(std::uint64_t seed, std::uint64_t stream)
    : key_{seed, stream}
{
}

std::uint64_t CounterStream::next()
{
    // Only the first counter word advances, giving one block of four 64-bit outputs per counter
    // value.
    if (used_ == 4) {
        const std::uint64_t counter[4] = {counter_++, 0, 0, 0};
        philox4x64(counter, key_, block_);
        used_ = 0;
    }
    return block_[used_++];
}

std::uint32_t CounterStream::next32()
{
    // Each 64-bit output serves two 32-bit draws, its low half first and then its high half.
    if (half_) {
        half_ = false;
        return static_cast<std::uint32_t>(saved_ >> 32);
    }
    saved_ = next();
    half_ = true;
    return static_cast<std::uint32_t>(saved_);
}

// Gives a uniform value in [0, m) by multiply-and-reject: the result is the high part of a random
// word times m, redrawn while the low part is below 2^w mod m, where w is the word width. For
// example, with m = 3 and 32-bit words the threshold is (2^32 - 3) % 3 = 1, so only a low part of
// 0 is redrawn.
std::uint64_t CounterStream::below(std::uint64_t m)
{
    if (m <= 0xFFFFFFFFu) {
        // From 32-bit values, the low half of each output first.
        std::uint64_t product = static_cast<std::uint64_t>(next32()) * m;
        std::uint32_t low = static_cast<std::uint32_t>(product);
        // The threshold is below m, so the modulo is worked out only for the rare low parts under
        // m.
        if (low < m) {
            const std::uint32_t threshold =
                static_cast<std::uint32_t>((0x100000000ULL - m) % m);
            while (low < threshold) {
                product = static_cast<std::uint64_t>(next32()) * m;
                low = static_cast<std::uint32_t>(product);
            }
        }
        return product >> 32;
    }
    std::uint64_t high, low;
    multiply(next(), m, high, low);
    if (low < m) {
        // In unsigned arithmetic, (0 - m) % m equals 2^64 mod m.
        const std::uint64_t threshold = (0 - m) % m;
        while (low < threshold) multiply(next(), m, high, low);
    }
    return high;
}

// Fisher–Yates shuffle of 0 ... n - 1 from stream b: position i - 1 swaps with a uniform position
// in [0, i). Every permutation is equally likely, and the same (seed, b) gives the same rows.
void rowShuffle(std::uint64_t seed, std::uint64_t b, std::size_t n,
                std::uint32_t* rows)
{
    for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<std::uint32_t>(i);
    CounterStream stream(seed, b);
    for (std::size_t i = n; i > 1; --i)
        std::swap(rows[i - 1], rows[static_cast<std::size_t>(stream.below(i))]);
}

namespace {

// The m nearest points met by a search, as (distance, row), ordered by
// distance and then by row. Once m are in, only points at the m-th
// distance or nearer are met: the search's bound is the next double above
// it, so that a point at the same distance and of a lower row is met too.
class NearestRows {
public:
    NearestRows(std::size_t m, const std::vector<std::uint32_t>& order)
        : m_(m), order_(order)
    {
        best_.reserve(m + 1);
    }
    void init() { best_.clear(); }
    double worstDist() const
    {
        // For example, with m = 2 and best (0.5, 7), (1.0, 3), the bound is the double just above
        // 1.0.
        return best_.size() < m_ ? std::numeric_limits<double>::infinity()
                                 : std::nextafter(best_.back().first,
                                                  std::numeric_limits<double>::infinity());
    }
    bool addPoint(double dist, std::size_t position)
    {
        const std::pair<double, std::uint32_t> p(dist, order_[position]);
        // upper_bound places the pair after any equal pairs, keeping the (distance, row) order;
        // order_ maps the tree position to the sample row.
        best_.insert(std::upper_bound(best_.begin(), best_.end(), p), p);
        if (best_.size() > m_) best_.pop_back();
        return true;
    }
    const std::vector<std::pair<double, std::uint32_t>>& best() const { return best_; }

private:
    std::size_t m_;
    // This is a reference to the tree's order, which must outlive this object.
    const std::vector<std::uint32_t>& order_;
    std::vector<std::pair<double, std::uint32_t>> best_;
};

// Builds a max-norm kd tree over the points, then on the threads finds each point's m nearest
// rows, nearest first. Point p is taken at tree position p, and its result is written to sample
// row order[p] of out.
template <int D>
void nearestRowsIn(std::vector<double>& points, std::size_t n, std::size_t d,
                   std::size_t m, unsigned threads,
                   std::vector<std::uint32_t>& out)
{
    kd::Tree<D> tree(points.data(), n, d, MaxNorm::leafSize(d),
                     MaxNorm::medianSplit(d));
    kd::buildTree(tree, points.data(), threads);
    const std::vector<std::uint32_t>& order = kd::release::order(tree.index);
    Chunks chunks(n, chunkSize(n, threads), "neighbours");
    runWorkers(threads, [&](WorkerFailure& failure) {
        const kd::MaxNormSearcher<D> searcher(tree.index, points.data());
        NearestRows result(m, order);
        std::size_t begin = 0, end = 0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                result.init();
                searcher.search(points.data() + p * d, result);
                std::uint32_t* row = out.data() + order[p] * m;
                // out holds m row numbers per sample, row r's at [r * m, r * m + m).
                for (std::size_t j = 0; j < m; ++j) row[j] = result.best()[j].second;
            }
    });
}

}  // namespace

// Checks 1 <= m <= n, and that n * m fits in size_t (bad_alloc otherwise), before allocating the
// table. withDimension then dispatches on d to a tree of fixed dimension.
std::vector<std::uint32_t> nearestRows(const CMatrix& samples,
                                       const std::vector<int>& columns,
                                       std::size_t m, unsigned threads)
{
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    if (m < 1 || m > n)
        throw std::invalid_argument("nearestRows: needs 1 <= m <= n");
    if (m > static_cast<std::size_t>(-1) / n) throw std::bad_alloc();
    std::vector<std::uint32_t> out(n * m);
    std::vector<double> points = gatherColumns(samples, columns, maxNormShift(samples));
    const std::size_t d = columns.size();
    threads = clampThreads(threads, n);
    withDimension(d, [&](auto D) {
        nearestRowsIn<decltype(D)::value>(points, n, d, m, threads, out);
    });
    return out;
}

// Visits the rows in a random order from stream b. Each row takes a random one of its m nearest
// rows not yet taken. A row whose m neighbours are all taken reuses the last one, so the result
// can repeat rows.
void localShuffle(std::uint64_t seed, std::uint64_t b, std::size_t n,
                  std::size_t m, const std::vector<std::uint32_t>& neighbours,
                  std::uint32_t* rows)
{
    CounterStream stream(seed, b);
    std::vector<std::uint32_t> visit(n);
    for (std::size_t i = 0; i < n; ++i) visit[i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = n; i > 1; --i)
        std::swap(visit[i - 1], visit[static_cast<std::size_t>(stream.below(i))]);
    std::vector<char> taken(n, 0);
    std::vector<std::uint32_t> nearby(m);
    for (const std::uint32_t i : visit) {
        // neighbours holds row i's m nearest rows at [i * m, i * m + m).
        std::copy(neighbours.begin() + static_cast<std::ptrdiff_t>(i * m),
                  neighbours.begin() + static_cast<std::ptrdiff_t>(i * m + m),
                  nearby.begin());
        for (std::size_t j = m; j > 1; --j)
            std::swap(nearby[j - 1], nearby[static_cast<std::size_t>(stream.below(j))]);
        std::size_t j = 0;
        while (taken[nearby[j]] && j + 1 < m) ++j;
        rows[i] = nearby[j];
        taken[nearby[j]] = 1;
    }
}

// P is kept as a pointer, not copied, so it must outlive this object.
SurrogateRows::SurrogateRows(const double* P, std::size_t n, std::size_t)
    : given_(P), n_(n)
{
}

// P holds B columns of n values, column b at P + b * n, and each column must be a 1-based
// permutation. For example, with n = 3, {3, 1, 2} passes but {1, 1, 3} fails.
bool SurrogateRows::arePermutations(const double* P, std::size_t n, std::size_t B)
{
    std::vector<char> seen(n);
    for (std::size_t b = 0; b < B; ++b) {
        std::fill(seen.begin(), seen.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = P[b * n + i];
            // Whole numbers from 1 to n, each once.
            if (!(v >= 1.0 && v <= static_cast<double>(n)) || v != std::floor(v))
                return false;
            char& s = seen[static_cast<std::size_t>(v) - 1];
            if (s) return false;
            s = 1;
        }
    }
    return true;
}

// m = 0 here selects full shuffles in rows().
SurrogateRows::SurrogateRows(std::uint64_t seed, std::size_t n, std::size_t m,
                             std::vector<std::uint32_t> neighbours)
    : n_(n), seed_(seed), m_(m), neighbours_(std::move(neighbours))
{
}

// Any NaN or infinite value in the samples falls back to full shuffles (m = 0), skipping the
// neighbour search. Otherwise neighbours are searched in the columns from firstZ on.
SurrogateRows SurrogateRows::drawn(const CMatrix& samples, int firstZ,
                                  std::uint64_t seed, std::size_t m,
                                  unsigned threads)
{
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    const ValueScan scan =
        scanValues(samples.data, n * static_cast<std::size_t>(samples.cols()));
    if (scan.nan || scan.infinite) m = 0;
    std::vector<std::uint32_t> nearby;
    if (m > 0)
        nearby = nearestRows(samples, columnRange(firstZ, samples.cols() - firstZ),
                             m, threads);
    return SurrogateRows(seed, n, m, std::move(nearby));
}

// Writes surrogate b's n rows into out, using given permutations if any, else a full shuffle (m =
// 0), else a local shuffle.
void SurrogateRows::rows(std::size_t b, std::uint32_t* out) const
{
    if (given_ != nullptr) {
        const double* column = given_ + b * n_;
        for (std::size_t i = 0; i < n_; ++i)
            out[i] = static_cast<std::uint32_t>(column[i]) - 1u;
    } else if (m_ == 0) {
        rowShuffle(seed_, b, n_, out);
    } else {
        localShuffle(seed_, b, n_, m_, neighbours_, out);
    }
}

SurrogateMonitor::SurrogateMonitor(CallMonitor* outer) : outer_(outer) {}

bool SurrogateMonitor::stopRequested() { return outer_->stopRequested(); }

void SurrogateMonitor::progress(const char* stage, std::size_t done,
                                std::size_t total)
{
    // After the first surrogates report, reports of other stages, such as the inner estimates' own
    // passes, are dropped. Before it, every stage passes through.
    const bool surrogates = std::strcmp(stage, "surrogates") == 0;
    started_ = started_ || surrogates;
    if (surrogates || !started_) outer_->progress(stage, done, total);
}

namespace {

// One worker's buffers, reused from one surrogate to the next. Made in
// full before the first surrogate, so that what a worker allocates does not
// depend on how many surrogates it happens to take.
struct Workspace {
    std::vector<std::uint32_t> rows;
    CMatrix shuffled;
    std::vector<double> eps;
    // Holds one count vector per space: x and y, or for the conditional test xz, yz and z.
    std::vector<std::uint32_t> counts[3];

    // Sizes rows and shuffled to the samples; only the KSG tests also reserve eps and the counts
    // to n.
    void reserve(const CMatrix& samples, bool ksg)
    {
        const std::size_t n = static_cast<std::size_t>(samples.rows());
        rows.resize(n);
        shuffled.resize(samples.rows(), samples.cols());
        if (!ksg) return;
        eps.reserve(n);
        for (std::vector<std::uint32_t>& c : counts) c.reserve(n);
    }
};

// The samples with the columns [first, first + count) taken from the rows
// rows[i] (null: unchanged), into out.
void shuffleColumns(const CMatrix& samples, int first, int count,
                    const std::uint32_t* rows, CMatrix& out)
{
    // Data is column-major, with column j at data + j * n. Row i of a shuffled column takes the
    // samples' row rows[i].
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    if (out.rows() != samples.rows() || out.cols() != samples.cols())
        out.resize(samples.rows(), samples.cols());
    for (int j = 0; j < samples.cols(); ++j) {
        const double* from = samples.data + static_cast<std::size_t>(j) * n;
        double* to = out.data + static_cast<std::size_t>(j) * n;
        if (rows != nullptr && j >= first && j < first + count)
            for (std::size_t i = 0; i < n; ++i) to[i] = from[rows[i]];
        else
            std::copy(from, from + n, to);
    }
}

// What an estimator keeps between surrogates, and one surrogate's value.
class Test {
public:
    virtual ~Test() = default;
    // The value of the samples with the shuffled variable's rows taken as
    // rows gives (null: the samples' own estimate).
    virtual double value(const std::uint32_t* rows, unsigned threads,
                         Workspace& w) const = 0;
};

class MiklTest final : public Test {
public:
    // X is the first d columns and Y the next d. Each one's own terms are computed once, and X's
    // are summed once into MX_ since X is never shuffled.
    MiklTest(const CMatrix& samples, int d, int k, unsigned threads)
        : samples_(samples), d_(d), k_(k)
    {
        const int n = samples.rows();
        constant_ = miklConstant(n, d, k);
        CMatrix x;
        x.resize(n, d);
        const std::size_t block =
            static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
        std::copy(samples.data, samples.data + block, x.data);
        calculateMlogRho(x, k, threads, NeighbourSearch::automatic, &termsX_);
        std::copy(samples.data + block, samples.data + 2 * block, x.data);
        calculateMlogRho(x, k, threads, NeighbourSearch::automatic, &termsY_);
        MX_ = scaledLogSum(termsX_, nullptr, d);
    }
    double value(const std::uint32_t* rows, unsigned threads,
                 Workspace& w) const override
    {
        // Only Y's columns [d, 2d) are reordered, so the joint term is the one recomputed in full
        // per surrogate.
        shuffleColumns(samples_, d_, d_, rows, w.shuffled);
        const double MXY = calculateMlogRho(w.shuffled, k_, threads);
        // Y's stored terms are summed with the surrogate's rows, avoiding a new neighbour search
        // on Y.
        const double MY = scaledLogSum(termsY_, rows, d_);
        return miklCombine(constant_, MX_, MY, MXY);
    }

private:
    const CMatrix& samples_;
    int d_, k_;
    double constant_, MX_;
    std::vector<double> termsX_, termsY_;
};

// miksg (shuffled: Y, columns [dx, dx + dy)) and cmiksg (shuffled: X,
// columns [0, dx)); the spaces without the shuffled columns are built once.
class KsgTest final : public Test {
public:
    // Without conditioning, X and Y are fixed spaces and only Y's counts take the shuffled rows.
    // With conditioning, YZ and Z stay fixed since only X is shuffled, while XZ holds X and is
    // rebuilt per surrogate.
    KsgTest(const CMatrix& samples, int dx, int dy, int k, bool conditional,
            unsigned threads)
        : samples_(samples), dx_(dx), dy_(dy), k_(k), conditional_(conditional),
          shift_(maxNormShift(samples))
    {
        const int d = samples.cols();
        const int n = samples.rows();
        if (!conditional) {
            x_.reset(new CountSpace(samples, columnRange(0, dx), shift_, threads));
            y_.reset(new CountSpace(samples, columnRange(dx, dy), shift_, threads));
            // The constant is psi(k) + psi(n), kept rounded so every build sums the same terms.
            constant_ = rounded(digammaInteger(k) + digammaInteger(n));
        } else {
            const std::vector<int> z = columnRange(dx + dy, d - dx - dy);
            xz_ = columnRange(0, dx);
            xz_.insert(xz_.end(), z.begin(), z.end());
            std::vector<int> yz = columnRange(dx, dy);
            yz.insert(yz.end(), z.begin(), z.end());
            y_.reset(new CountSpace(samples, yz, shift_, threads));
            z_.reset(new CountSpace(samples, z, shift_, threads));
            constant_ = digammaInteger(k);
        }
        // psi(c + 1) for every count c, 0 ... n - 1.
        psi_.resize(static_cast<std::size_t>(n));
        // psi_ is indexed by count directly, so each count must be below n.
        for (std::size_t c = 0; c < psi_.size(); ++c)
            psi_[c] = digammaInteger(static_cast<long long>(c) + 1);
    }
    double value(const std::uint32_t* rows, unsigned threads,
                 Workspace& w) const override
    {
        const int first = conditional_ ? 0 : dx_;
        const int count = conditional_ ? dx_ : dy_;
        shuffleColumns(samples_, first, count, rows, w.shuffled);
        maxNormDistances(w.shuffled, k_, threads, NeighbourSearch::automatic,
                         shift_, w.eps);
        const std::size_t n = w.eps.size();
        CompensatedSum S;
        if (!conditional_) {
            x_->count(w.eps, nullptr, threads, w.counts[0]);
            y_->count(w.eps, rows, threads, w.counts[1]);
            for (std::size_t i = 0; i < n; ++i)
                S.add(rounded(constant_ - rounded(psi_[w.counts[0][i]] +
                                                  psi_[w.counts[1][i]])));
        } else {
            // XZ contains the shuffled X, so this surrogate builds it from its own samples.
            CountSpace(w.shuffled, xz_, shift_, threads)
                .count(w.eps, nullptr, threads, w.counts[0]);
            y_->count(w.eps, nullptr, threads, w.counts[1]);
            z_->count(w.eps, nullptr, threads, w.counts[2]);
            for (std::size_t i = 0; i < n; ++i) {
                const double pair =
                    rounded(psi_[w.counts[0][i]] + psi_[w.counts[1][i]]);
                // The term is psi(k) - psi(nxz + 1) - psi(nyz + 1) + psi(nz + 1).
                S.add(rounded(constant_ - rounded(pair - psi_[w.counts[2][i]])));
            }
        }
        // The result is the mean of the n terms.
        return rounded(S.value() / static_cast<double>(n));
    }

private:
    const CMatrix& samples_;
    int dx_, dy_, k_;
    bool conditional_;
    int shift_;
    double constant_ = 0.0;
    std::vector<double> psi_;
    std::vector<int> xz_;
    std::unique_ptr<CountSpace> x_, y_, z_;
};

}  // namespace

// Returns the samples' own estimate and writes B surrogate values to null[0 ... B), surrogate b
// using rows.rows(b).
double surrogateTest(Estimator estimator, const CMatrix& samples, int dx,
                     int dy, int k, const SurrogateRows& rows, std::size_t B,
                     unsigned threads, double* null)
{
    const int n = samples.rows();
    const int d = samples.cols();
    const bool ksg = estimator != Estimator::mikl;
    const bool conditional = estimator == Estimator::cmiksg;
    // mikl needs dx = dy and exactly 2 * dx columns, miksg needs exactly dx + dy, and cmiksg needs
    // at least one Z column.
    if (n < 2 || k < 1 || k >= n || dx < 1 || dy < 1 ||
        (estimator == Estimator::mikl && (dx != dy || d != 2 * dx)) ||
        (estimator == Estimator::miksg && d != dx + dy) ||
        (conditional && d <= dx + dy))
        throw std::invalid_argument(
            "surrogateTest: needs 1 <= k < n, n >= 2 and the estimator's columns");
    // Only the conditional estimator accepts rows that may repeat, as local shuffles can.
    if (!conditional && !rows.permutations())
        throw std::invalid_argument("surrogateTest: shuffles must be permutations");

    const std::size_t count = static_cast<std::size_t>(n);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (ksg) {
        // NaN and infinite values make every KSG estimate NaN.
        const ValueScan scan = scanValues(
            samples.data, count * static_cast<std::size_t>(d));
        if (scan.nan || scan.infinite) {
            // This returns before any monitor or test is set up.
            std::fill(null, null + B, nan);
            return nan;
        }
    }

    // The calling thread follows the surrogates alone.
    CallMonitor* outer = MonitorScope::current();
    std::unique_ptr<SurrogateMonitor> quiet;
    std::unique_ptr<MonitorScope> scope;
    // For the rest of this call, the scope routes nested progress through the SurrogateMonitor;
    // both are released on return.
    if (outer != nullptr) {
        quiet.reset(new SurrogateMonitor(outer));
        scope.reset(new MonitorScope(quiet.get()));
    }

    // Whole surrogates side by side, one a thread, where an estimate would
    // not use every thread, and wherever the threads' copies of the samples
    // stay small (2^22 samples in all): a surrogate then runs its passes
    // without waiting for other threads, nor starting them. Otherwise one
    // after the other, each on the threads. Side by side, a stop (Ctrl-C,
    // a failure) reaches the other threads when they end their surrogate:
    // only surrogates of at most 2^16 samples, which take a fraction of a
    // second, run so.
    threads = threads == 0 ? 1 : threads;
    // each is the number of threads one estimate can use: one per kSamplesPerThread samples, at
    // least 1 and at most threads. For example, with count = 3 * kSamplesPerThread and 8 threads,
    // each is 3.
    const std::size_t useful = count / kSamplesPerThread;
    const unsigned each =
        useful >= threads ? threads : useful == 0 ? 1u : static_cast<unsigned>(useful);
    // For example, 1000 samples on 8 threads with each = 8 run side by side, since 8000 <= 2^22.
    const bool sideBySide =
        B > 1 && threads > 1 && count <= (std::size_t(1) << 16) &&
        (each < threads || count * threads <= (std::size_t(1) << 22));

    std::unique_ptr<Test> test;
    if (ksg)
        test.reset(new KsgTest(samples, dx, dy, k, conditional, each));
    else
        test.reset(new MiklTest(samples, dx, k, each));
    // The estimate uses the first workspace, which the one-after-another branch then reuses.
    Workspace first;
    const double estimate = test->value(nullptr, each, first);

    // Chunks hold one surrogate each, so begin is the surrogate index b.
    Chunks chunks(B, 1, "surrogates");
    if (sideBySide) {
        // There are never more workers than surrogates.
        const unsigned workers =
            static_cast<unsigned>(std::min<std::size_t>(threads, B));
        runWorkers(workers, [&](WorkerFailure& failure) {
            Workspace w;
            w.reserve(samples, ksg);
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end)) {
                rows.rows(begin, w.rows.data());
                // Each worker runs its surrogate on one thread with its own workspace, so workers
                // share only the read-only test and samples.
                null[begin] = test->value(w.rows.data(), 1, w);
            }
        });
    } else {
        // Only rows needs sizing here; the estimate above already filled first's other buffers.
        first.rows.resize(count);
        // A single worker takes the surrogates in turn, each estimate spread over `each` threads.
        runWorkers(1, [&](WorkerFailure& failure) {
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end)) {
                rows.rows(begin, first.rows.data());
                null[begin] = test->value(first.rows.data(), each, first);
            }
        });
    }
    return estimate;
}

}  // namespace arvel
