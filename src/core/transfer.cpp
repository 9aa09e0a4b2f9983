/*
 * Builds the delay embeddings of a source, a target and an optional condition over stacked trials,
 * and estimates transfer entropy from them as the conditional KSG sum, leaving each row's Theiler
 * window out of its search and counts when W > 0. The constructor lays out every embedded row once
 * in Parts::base, with the source past zeroed, and builds the count structures of (next, pasts)
 * and of the pasts alone. Each estimate copies base into a Work, fills the source past for one
 * delay and one shuffle, finds the k-th neighbour distances, counts three marginal spaces and sums
 * digamma terms. transferTest runs the estimates at every delay, then the surrogates, either side
 * by side with one Work per worker or in turn on a shared Work, and writes null values indexed by
 * surrogate and delay.
 */
#include "transfer.h"

#include "ksg.h"
#include "neighbours.h"
#include "rounded.h"
#include "surrogates.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace arvel {

// Takes the longest reach back of any part of an embedded row. For example, ky = 2 and ty = 1 give
// 2, while lx = 3, tx = 2 and largest delay 4 give 2 * 2 + 4 = 8. Without a condition f = 8, and
// rows 0 ... 7 of each trial are not embedded.
std::size_t firstEmbeddedRow(const TransferSettings& s, bool condition,
                             int largestDelay)
{
    // In 64 bits, where a 32-bit size_t would wrap; a row beyond size_t's
    // range leaves no rows in any trial.
    using Wide = unsigned long long;
    const auto span = [](int history, int tau, int delay) {
        return static_cast<Wide>(history - 1) * static_cast<Wide>(tau) +
               static_cast<Wide>(delay);
    };
    Wide f = std::max(span(s.targetHistory, s.targetTau, 1),
                      span(s.sourceHistory, s.sourceTau, largestDelay));
    if (condition)
        f = std::max(f, span(s.conditionHistory, s.conditionTau, s.conditionDelay));
    const Wide most = static_cast<Wide>(static_cast<std::size_t>(-1));
    return static_cast<std::size_t>(f < most ? f : most);
}

// Counts the offsets e that keep the rotation in range at both the smallest and the largest delay:
// W + 1 rows are cut at each end, plus the spread high - low. For length 100, W = 0, low 1 and
// high 3, excluded = 4 and there are 97 shifts: rotations 1 ... 97 at delay 1, reaching 3 ... 99
// at delay 3.
std::size_t circularShifts(std::size_t length, std::size_t theiler, int low,
                           int high)
{
    // Rotations r in [W + 1, length - W - 1] at every delay u, r = e + u,
    // counted in 64 bits.
    using Wide = unsigned long long;
    const Wide excluded = 2 * (static_cast<Wide>(theiler) + 1) +
                          static_cast<Wide>(high - low);
    const Wide rows = length;
    return rows >= excluded ? static_cast<std::size_t>(rows - excluded + 1) : 0;
}

// Holds everything an estimate reads: the series by reference, the embedding layout, the base
// matrix with the source past zeroed, and the shared count structures. Nothing in the shown
// estimate path writes to it after the constructor, so estimates at any delay and on any thread
// only read it.
struct TransferEntropy::Parts {
    const CMatrix& source;
    const CMatrix& target;
    const CMatrix* condition;
    std::vector<std::size_t> lengths;
    TransferSettings s;
    // The largest delay the rows were embedded for; transferTest rejects larger ones.
    int largestDelay = 1;
    std::size_t first = 0;                // of every trial
    std::vector<std::size_t> seriesStart;  // each trial's first stacked row
    // Has one entry more than lengths. start[t + 1] - start[t] is trial t's embedded rows, max(0,
    // length - f), and the last entry is N.
    std::vector<std::size_t> start;        // each trial's first embedded row, and N
    std::vector<std::uint32_t> trialOf;    // each embedded row's trial (Theiler)
    // cx is the source's columns, dx = lx * cx, dy the target's columns, and d every column of an
    // embedded row.
    int cx = 0, dx = 0, dy = 0, d = 0;
    // Is 0, or -2 when a scanned value reaches 2^1022; it is passed to every search and count
    // structure alike.
    int shift = 0;
    bool nonFinite = false;
    CMatrix base;  // the embedded rows; the source past is filled per estimate
    std::vector<int> xz;
    // These are built only for finite series; valueIn returns before they are used otherwise.
    std::unique_ptr<CountSpace> yz, z;
    // Is looked up by a count c, so every count must be below N.
    std::vector<double> psi;  // psi(c + 1), c = 0 ... N - 1

    Parts(const CMatrix& x, const CMatrix& y, const CMatrix* w)
        : source(x), target(y), condition(w)
    {
    }

    std::size_t rows() const { return start.back(); }

    // The embedded rows of trial t, or of no trial, within W of row i.
    void window(std::size_t i, std::size_t& lo, std::size_t& hi) const
    {
        // The window is clamped to the trial's own embedded rows, so the unsigned subtraction
        // never goes below start[t]. For a trial at rows 10 ... 19 with W = 3 and i = 11: lo = 11
        // - min(3, 1) = 10 and hi = 11 + min(3, 8) = 14.
        const std::uint32_t t = trialOf[i];
        lo = i - std::min(s.theiler, i - start[t]);
        hi = i + std::min(s.theiler, start[t + 1] - 1 - i);
    }

    // Fills the source past at delay u into the first dx columns of m.
    void fillSource(int u, const SourceShuffle& shuffle, CMatrix& m) const
    {
        const std::size_t n = rows();
        const std::size_t stacked = static_cast<std::size_t>(source.rows());
        for (std::size_t t = 0; t + 1 < start.size(); ++t)
            for (std::size_t i = start[t]; i < start[t + 1]; ++i) {
                // The row whose source past row i takes, and where it is.
                const std::size_t from = shuffle.rows != nullptr ? shuffle.rows[i] : i;
                const std::size_t trial = trialOf[from];
                // time is the row's position within its own trial, so a trial shuffle reads the
                // same position in the other trial; transferTest requires equal lengths for that.
                const std::size_t time = first + (from - start[trial]);
                std::size_t sourceTrial = trial;
                std::size_t rotation = 0;
                if (shuffle.trials != nullptr) sourceTrial = shuffle.trials[trial];
                if (shuffle.rotation != nullptr) rotation = shuffle.rotation[trial];
                const std::size_t length = lengths[sourceTrial];
                // History j of the source fills columns j * cx ... j * cx + cx - 1 of row i,
                // column-major in m with n rows.
                for (int j = 0; j < s.sourceHistory; ++j) {
                    const std::size_t lag = static_cast<std::size_t>(u) +
                                            static_cast<std::size_t>(j) *
                                                static_cast<std::size_t>(s.sourceTau);
                    // With u at most the largest delay, lag <= f <= time, so time - lag never
                    // wraps. A rotation is below length, so one subtraction brings at back into
                    // [0, length). For example, length 100, time 10, lag 3 and rotation 97 give at
                    // = 104, read from row 4.
                    std::size_t at = time - lag + rotation;
                    if (at >= length) at -= length;
                    const double* row = source.data + seriesStart[sourceTrial] + at;
                    // The source is column-major over all stacked rows, so column c of a row lies
                    // c * stacked values further on.
                    for (int c = 0; c < cx; ++c)
                        m.data[i + static_cast<std::size_t>(j * cx + c) * n] =
                            row[static_cast<std::size_t>(c) * stacked];
                }
            }
    }
};

namespace {

// Whether a block of values holds a NaN or an infinity, and the shift that
// the largest of them asks for (maxNormShift).
void scanSeries(const CMatrix* m, bool& nonFinite, double& largest)
{
    // Leaves both outputs unchanged for a missing or empty matrix, so the three series can be
    // scanned into the same pair in turn.
    if (m == nullptr || m->cols() == 0) return;
    const ValueScan scan = scanValues(
        m->data, static_cast<std::size_t>(m->rows()) * static_cast<std::size_t>(m->cols()));
    nonFinite = nonFinite || scan.nan || scan.infinite;
    largest = std::max(largest, scan.largest);
}

// A result set that passes on the distances of every point but those of
// the samples lo ... hi: the query's own Theiler window.
template <class Slots>
struct Excluding {
    Slots& slots;
    const std::uint32_t* sample;  // at each position
    std::size_t lo, hi;

    double worstDist() const { return slots.worstDist(); }
    bool addPoint(double dist, std::size_t position)
    {
        // Positions index the tree's reordered points; sample maps them back to sample indices,
        // because the window is given in samples. Points in the window never reach the slots, so
        // the k-th distance is taken over the samples outside it.
        const std::size_t j = sample[position];
        if (j >= lo && j <= hi) return true;
        return slots.addPoint(dist, position);
    }
};

// eps[i], the max-norm distance from sample i to its k-th nearest sample
// outside its window, over the points (sample-major, scaled; reordered by
// the tree's build).
template <int D>
void excludedDistances(std::vector<double>& points, std::size_t n, std::size_t d,
                       std::size_t k, const TransferEntropy::Parts& parts,
                       unsigned threads, std::vector<double>& eps)
{
    // The build reorders the points in place, so the point at position p belongs to sample[p], not
    // to sample p.
    kd::Tree<D> tree(points.data(), n, d, MaxNorm::leafSize(d), MaxNorm::medianSplit(d));
    kd::buildTree(tree, points.data(), threads);
    const std::vector<std::uint32_t>& sample = kd::release::order(tree.index);
    // Up to kSortedUpToLow neighbours are kept sorted; more use a selection over a buffer of 2 k
    // slots.
    const bool sorted = k <= kSortedUpToLow;
    Chunks chunks(n, chunkSize(n, threads), "search");
    runWorkers(threads, [&](WorkerFailure& failure) {
        // Each worker has its own slots and searcher, reused across its queries after init.
        std::vector<double> slots(sorted ? k : 2 * k);
        kd::SortedSlots few(k, slots.data(), MaxNorm::kNone);
        kd::SelectedSlots many(k, slots.data(), MaxNorm::kNone);
        const kd::MaxNormSearcher<D> searcher(tree.index, points.data());
        std::size_t begin = 0, end = 0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                // Results are stored by sample index, so eps ends in the samples' order whatever
                // order the tree used.
                const std::uint32_t s = sample[p];
                std::size_t lo = 0, hi = 0;
                parts.window(s, lo, hi);
                const double* query = points.data() + p * d;
                if (sorted) {
                    few.init();
                    Excluding<kd::SortedSlots> r{few, sample.data(), lo, hi};
                    searcher.search(query, r);
                    eps[s] = few.kth();
                } else {
                    many.init();
                    Excluding<kd::SelectedSlots> r{many, sample.data(), lo, hi};
                    searcher.search(query, r);
                    eps[s] = many.kth();
                }
            }
    });
}

// One estimate's buffers, reused from one surrogate to the next.
struct Work {
    CMatrix samples;
    std::vector<double> eps, points;
    // counts[0], [1] and [2] hold the counts in (source past, Z), (next, Z) and Z, where Z is the
    // target past and the condition past.
    std::vector<std::uint32_t> counts[3];
};

}  // namespace

TransferEntropy::TransferEntropy(const CMatrix& source, const CMatrix& target,
                                 const CMatrix* condition,
                                 std::vector<std::size_t> lengths,
                                 const TransferSettings& settings,
                                 int largestDelay, unsigned threads)
    : parts_(new Parts(source, target, condition))
{
    Parts& p = *parts_;
    const TransferSettings& s = settings;
    // A condition without columns is treated as none, both here and in Parts, so no condition
    // settings are checked or embedded for it.
    if (condition != nullptr && condition->cols() == 0) condition = p.condition = nullptr;
    if (s.k < 1 || s.targetHistory < 1 || s.targetTau < 1 || s.sourceHistory < 1 ||
        s.sourceTau < 1 || largestDelay < 1 ||
        (condition != nullptr &&
         (s.conditionHistory < 1 || s.conditionTau < 1 || s.conditionDelay < 0)) ||
        source.cols() < 1 || target.cols() < 1 || target.rows() != source.rows() ||
        (condition != nullptr && condition->rows() != source.rows()))
        throw std::invalid_argument("TransferEntropy: settings out of their domain");
    p.s = s;
    p.largestDelay = largestDelay;
    p.lengths = std::move(lengths);
    p.first = firstEmbeddedRow(s, condition != nullptr, largestDelay);

    // The trials' rows, stacked and embedded.
    std::size_t stacked = 0, embedded = 0;
    // seriesStart[t] is the trial's first stacked row. A trial of at most f rows adds no embedded
    // row but keeps its entry, so trial numbers stay aligned with lengths.
    p.start.push_back(0);
    for (const std::size_t length : p.lengths) {
        p.seriesStart.push_back(stacked);
        stacked += length;
        embedded += length > p.first ? length - p.first : 0;
        p.start.push_back(embedded);
    }
    if (stacked != static_cast<std::size_t>(source.rows()))
        throw std::invalid_argument("TransferEntropy: the trials' lengths are not the rows");
    const std::size_t n = embedded;
    // With k + 2 W + 1 rows, at least k rows lie outside any window of 2 W + 1 rows.
    if (n < static_cast<std::size_t>(s.k) + 2 * s.theiler + 1)
        throw std::invalid_argument("TransferEntropy: too few embedded rows");
    p.trialOf.resize(n);
    for (std::size_t t = 0; t + 1 < p.start.size(); ++t)
        std::fill(p.trialOf.begin() + static_cast<std::ptrdiff_t>(p.start[t]),
                  p.trialOf.begin() + static_cast<std::ptrdiff_t>(p.start[t + 1]),
                  static_cast<std::uint32_t>(t));

    // The columns.
    const int cy = target.cols();
    const int cw = condition != nullptr ? condition->cols() : 0;
    p.cx = source.cols();
    p.dx = s.sourceHistory * p.cx;
    p.dy = cy;
    const int dz = s.targetHistory * cy + (condition != nullptr ? s.conditionHistory * cw : 0);
    // An embedded row holds the source past in columns 0 ... dx - 1, the next value in dx ... dx +
    // dy - 1, then the target past and the condition past in dz columns.
    p.d = p.dx + p.dy + dz;
    p.base.resize(static_cast<int>(n), p.d);

    double largest = 0.0;
    scanSeries(&source, p.nonFinite, largest);
    scanSeries(&target, p.nonFinite, largest);
    scanSeries(condition, p.nonFinite, largest);
    // A scanned value of 2^1022 or more sets shift -2 for the whole object, so source, target and
    // condition are all searched at the same scale.
    p.shift = largest >= 0x1p1022 ? -2 : 0;

    // The next value, the target's past and the condition's past.
    const std::size_t rowsIn = static_cast<std::size_t>(source.rows());
    // Copies column c of stacked row `row` of m (column-major over rowsIn rows) to column `column`
    // of embedded row i in base (column-major over n rows).
    const auto put = [&](int column, std::size_t i, const CMatrix& m, int c,
                         std::size_t row) {
        p.base.data[i + static_cast<std::size_t>(column) * n] =
            m.data[row + static_cast<std::size_t>(c) * rowsIn];
    };
    for (std::size_t t = 0; t + 1 < p.start.size(); ++t)
        for (std::size_t i = p.start[t]; i < p.start[t + 1]; ++i) {
            // row is the stacked row that embedded row i stands for, as in seriesRow. Its position
            // in the trial is at least f, so row - 1 - j ty and row - c - j tw stay inside the
            // trial.
            const std::size_t row = p.seriesStart[t] + p.first + (i - p.start[t]);
            int column = p.dx;
            for (int c = 0; c < cy; ++c) put(column++, i, target, c, row);
            for (int j = 0; j < s.targetHistory; ++j)
                for (int c = 0; c < cy; ++c)
                    put(column++, i, target, c,
                        row - 1 - static_cast<std::size_t>(j) * static_cast<std::size_t>(s.targetTau));
            for (int j = 0; j < (condition != nullptr ? s.conditionHistory : 0); ++j)
                for (int c = 0; c < cw; ++c)
                    put(column++, i, *condition, c,
                        row - static_cast<std::size_t>(s.conditionDelay) -
                            static_cast<std::size_t>(j) * static_cast<std::size_t>(s.conditionTau));
        }
    // Zeroes the source past; every estimate overwrites these columns through fillSource on its
    // own copy.
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(p.dx); ++i) p.base.data[i] = 0.0;

    // Z is the target past and the condition past; xz and yz put the source past or the next value
    // before it.
    const std::vector<int> z = columnRange(p.dx + p.dy, dz);
    p.xz = columnRange(0, p.dx);
    p.xz.insert(p.xz.end(), z.begin(), z.end());
    std::vector<int> yz = columnRange(p.dx, p.dy);
    yz.insert(yz.end(), z.begin(), z.end());
    // (next, Z) and Z depend on neither the delay nor the shuffle, so they are built once. (source
    // past, Z) changes with both and is built in each estimate.
    if (!p.nonFinite) {
        p.yz.reset(new CountSpace(p.base, yz, p.shift, threads));
        p.z.reset(new CountSpace(p.base, z, p.shift, threads));
    }
    // Holds digamma(c + 1) for c up to N - 1, looked up by count in every estimate.
    p.psi.resize(n);
    for (std::size_t c = 0; c < n; ++c)
        p.psi[c] = digammaInteger(static_cast<long long>(c) + 1);
}

TransferEntropy::~TransferEntropy() = default;

std::size_t TransferEntropy::rows() const { return parts_->rows(); }

bool TransferEntropy::nonFinite() const { return parts_->nonFinite; }

int TransferEntropy::sourceColumns() const { return parts_->dx; }

std::size_t TransferEntropy::seriesRow(std::size_t i) const
{
    const Parts& p = *parts_;
    const std::uint32_t t = p.trialOf[i];
    return p.seriesStart[t] + p.first + (i - p.start[t]);
}

namespace {

// The estimate of the embedded rows in w.samples, whose source past is
// filled, as cmiksg forms it, with the samples in each one's window left
// out of its search and its counts.
double estimate(const TransferEntropy::Parts& p, unsigned threads, Work& w,
                double* local)
{
    const std::size_t n = p.rows();
    const std::size_t d = static_cast<std::size_t>(p.d);
    const std::size_t k = static_cast<std::size_t>(p.s.k);
    threads = clampThreads(threads, n);
    // With no window, the estimator's own search gives eps; with one, the excluding search does,
    // over the points gathered and scaled the same way.
    if (p.s.theiler == 0) {
        maxNormDistances(w.samples, p.s.k, threads, NeighbourSearch::automatic,
                         p.shift, w.eps);
    } else {
        w.eps.assign(n, 0.0);
        std::vector<double> points =
            gatherColumns(w.samples, columnRange(0, p.d), p.shift);
        withDimension(d, [&](auto D) {
            excludedDistances<decltype(D)::value>(points, n, d, k, p, threads, w.eps);
        });
    }
    // Only the (source past, Z) structure is built here, because its columns change with each
    // delay and shuffle; the other two come from Parts.
    CountSpace(w.samples, p.xz, p.shift, threads).count(w.eps, nullptr, threads, w.counts[0]);
    p.yz->count(w.eps, nullptr, threads, w.counts[1]);
    p.z->count(w.eps, nullptr, threads, w.counts[2]);

    if (p.s.theiler > 0) {
        // The trees counted the samples in each one's window too: those
        // within eps are taken off, by the same comparisons.
        w.points = gatherColumns(w.samples, columnRange(0, p.d), p.shift);
        const double* points = w.points.data();
        const std::size_t dx = static_cast<std::size_t>(p.dx);
        const std::size_t dxy = dx + static_cast<std::size_t>(p.dy);
        Chunks chunks(n, chunkSize(n, threads), "counts");
        runWorkers(threads, [&](WorkerFailure& failure) {
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end))
                for (std::size_t i = begin; i < end && goOn(failure, i - begin); ++i) {
                    const double e = w.eps[i];
                    // A distance of 0, or NaN, admits no row strictly closer, so nothing would be
                    // taken off.
                    if (!(0.0 < e)) continue;
                    std::size_t lo = 0, hi = 0;
                    p.window(i, lo, hi);
                    const double* a = points + i * d;
                    for (std::size_t j = lo; j <= hi; ++j) {
                        if (j == i) continue;
                        const double* b = points + j * d;
                        // mx, my and mz are the max-norm distances over the source past, next and
                        // Z columns. A joint space such as (source past, Z) takes the larger of
                        // its two.
                        double mx = 0.0, my = 0.0, mz = 0.0;
                        for (std::size_t c = 0; c < dx; ++c)
                            mx = std::max(mx, kd::coordinateDistance(a[c], b[c]));
                        for (std::size_t c = dx; c < dxy; ++c)
                            my = std::max(my, kd::coordinateDistance(a[c], b[c]));
                        for (std::size_t c = dxy; c < d; ++c)
                            mz = std::max(mz, kd::coordinateDistance(a[c], b[c]));
                        // Each comparison gives 0 or 1, which is subtracted from the count.
                        w.counts[0][i] -= std::max(mx, mz) < e;
                        w.counts[1][i] -= std::max(my, mz) < e;
                        w.counts[2][i] -= mz < e;
                    }
                }
        });
    }

    // Each local value is psi(k) - psi(n_xz + 1) - psi(n_yz + 1) + psi(n_z + 1), rounded at each
    // step in a fixed order. For example, k = 4 with counts 5, 7 and 9 gives psi(4) - psi(6) -
    // psi(8) + psi(10).
    const double constant = digammaInteger(p.s.k);
    CompensatedSum S;
    for (std::size_t i = 0; i < n; ++i) {
        const double pair = rounded(p.psi[w.counts[0][i]] + p.psi[w.counts[1][i]]);
        const double v = rounded(constant - rounded(pair - p.psi[w.counts[2][i]]));
        if (local != nullptr) local[i] = v;
        S.add(v);
    }
    // The sum runs serially in row order, so the mean does not depend on the number of threads.
    return rounded(S.value() / static_cast<double>(n));
}

// A worker's copy of the embedded rows, with its buffers.
void prepare(const TransferEntropy::Parts& p, Work& w)
{
    // Copies base in full, so each Work starts with the source past zeroed and the other columns
    // as embedded. Reserving n avoids growth when eps and counts are filled.
    const std::size_t n = p.rows();
    w.samples.resize(static_cast<int>(n), p.d);
    std::copy(p.base.data, p.base.data + n * static_cast<std::size_t>(p.d),
              w.samples.data);
    w.eps.reserve(n);
    for (std::vector<std::uint32_t>& c : w.counts) c.reserve(n);
}

double valueIn(const TransferEntropy::Parts& p, int delay, const SourceShuffle& shuffle,
               unsigned threads, Work& w, double* local)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Non-finite series have no count structures, so this return must come before estimate.
    if (p.nonFinite) {
        if (local != nullptr) std::fill(local, local + p.rows(), nan);
        return nan;
    }
    p.fillSource(delay, shuffle, w.samples);
    return estimate(p, threads, w, local);
}

}  // namespace

double TransferEntropy::value(int delay, const SourceShuffle& shuffle,
                              unsigned threads, double* local) const
{
    // A fresh Work per call gives each caller its own buffers, while Parts is only read.
    Work w;
    prepare(*parts_, w);
    return valueIn(*parts_, delay, shuffle, threads, w, local);
}

void transferTest(const TransferEntropy& te, const std::vector<int>& delays,
                  const TransferSurrogates& surrogates, std::size_t B,
                  unsigned threads, double* values, double* null, double* local)
{
    const TransferEntropy::Parts& p = *te.parts_;
    const std::size_t n = p.rows();
    const std::size_t U = delays.size();
    const std::size_t trials = p.lengths.size();
    if (U == 0) throw std::invalid_argument("transferTest: no delay");
    const int low = *std::min_element(delays.begin(), delays.end());
    const int high = *std::max_element(delays.begin(), delays.end());
    if (low < 1 || high > p.largestDelay)
        throw std::invalid_argument("transferTest: delays beyond the embedding");
    // Only trials with embedded rows need a rotation. A trial too short for W and the delay spread
    // throws before any estimate is run.
    if (B > 0 && surrogates.kind == TransferSurrogates::circular)
        for (std::size_t t = 0; t < trials; ++t)
            if (p.start[t + 1] > p.start[t] &&
                circularShifts(p.lengths[t], p.s.theiler, low, high) == 0)
                throw std::invalid_argument("transferTest: a trial too short to rotate");
    // Trial surrogates read a position of one trial in another, so every length must match.
    if (B > 0 && surrogates.kind == TransferSurrogates::trials)
        for (std::size_t t = 1; t < trials; ++t)
            if (p.lengths[t] != p.lengths[0])
                throw std::invalid_argument("transferTest: trials of different lengths");

    // The calling thread follows the surrogates alone, once they start.
    CallMonitor* outer = MonitorScope::current();
    std::unique_ptr<SurrogateMonitor> quiet;
    std::unique_ptr<MonitorScope> scope;
    // scope is declared after quiet, so it is destroyed first, while the monitor it points to
    // still exists.
    if (outer != nullptr) {
        quiet.reset(new SurrogateMonitor(outer));
        scope.reset(new MonitorScope(quiet.get()));
    }

    threads = threads == 0 ? 1 : threads;
    // each is the number of threads for one estimate: one per kSamplesPerThread samples, at least
    // 1 and at most threads. For example, 8 threads with n / kSamplesPerThread = 3 gives 3.
    const std::size_t useful = n / kSamplesPerThread;
    const unsigned each =
        useful >= threads ? threads : useful == 0 ? 1u : static_cast<unsigned>(useful);

    // The estimates at each delay; local values land in their stacked rows.
    const std::size_t R = static_cast<std::size_t>(p.source.rows());
    // The surrogates reuse this Work when they run one after another.
    Work first;
    prepare(p, first);
    const SourceShuffle none;
    for (std::size_t u = 0; u < U; ++u) {
        double* column = local != nullptr ? local + u * R : nullptr;
        values[u] = valueIn(p, delays[u], none, each, first, column);
        if (column == nullptr) continue;
        // Embedded row i stands for a stacked row at or after i: moved from
        // the last down, none is overwritten before it is moved.
        for (std::size_t i = n; i-- > 0;) column[te.seriesRow(i)] = column[i];
        // The first min(f, length) rows of each trial have no embedded row; they become NaN,
        // overwriting whatever the move left there.
        for (std::size_t t = 0; t < trials; ++t) {
            const std::size_t begin = p.seriesStart[t];
            const std::size_t skipped = std::min(p.first, p.lengths[t]);
            std::fill(column + begin, column + begin + skipped,
                      std::numeric_limits<double>::quiet_NaN());
        }
    }
    if (B == 0) return;

    // A circular surrogate serves every delay; the others are estimated at
    // each. Item b + B u is surrogate b at delay u.
    const bool shared = surrogates.kind == TransferSurrogates::circular;
    // For example, B = 100 and U = 3 give 100 circular items, each written to three null columns,
    // or else 300 items, item 205 being surrogate 5 at delay 2.
    const std::size_t items = shared ? B : B * U;
    const auto run = [&](std::size_t item, unsigned on, Work& w,
                         std::vector<std::size_t>& rotation,
                         std::vector<std::uint32_t>& order) {
        const std::size_t b = item % B;
        const std::size_t u = shared ? 0 : item / B;
        SourceShuffle shuffle;
        int delay = delays[u];
        if (surrogates.kind == TransferSurrogates::circular) {
            // At the smallest delay, rotations r = e + low.
            CounterStream stream(surrogates.seed, b);
            for (std::size_t t = 0; t < trials; ++t) {
                const std::size_t shifts = circularShifts(p.lengths[t], p.s.theiler, low, high);
                // shifts is 0 only for a trial without embedded rows, which the checks above let
                // through and whose rotation is never read.
                rotation[t] = shifts == 0 ? 0
                                          : p.s.theiler + 1 +
                                                static_cast<std::size_t>(stream.below(shifts));
            }
            shuffle.rotation = rotation.data();
            delay = low;
        } else if (surrogates.kind == TransferSurrogates::trials) {
            // The permutation depends on b only, so surrogate b shuffles the trials the same way
            // at every delay.
            rowShuffle(surrogates.seed, b, trials, order.data());
            shuffle.trials = order.data();
        } else {
            const double* column = surrogates.permutations + b * n;
            for (std::size_t i = 0; i < n; ++i)
                order[i] = static_cast<std::uint32_t>(column[i]) - 1u;
            shuffle.rows = order.data();
        }
        const double v = valueIn(p, delay, shuffle, on, w, nullptr);
        if (shared)
            for (std::size_t j = 0; j < U; ++j) null[b + B * j] = v;
        else
            null[b + B * u] = v;
    };
    // Circular surrogates use rotation only and leave order unused.
    const std::size_t orderSize =
        surrogates.kind == TransferSurrogates::given ? n : trials;

    // For example, n = 10000 on 8 threads gives n * threads = 80000 <= 2^22, so whole surrogates
    // run one per worker on 1 thread each. With n above 2^16, they always run in turn on `each`
    // threads.
    const bool sideBySide =
        items > 1 && threads > 1 && n <= (std::size_t(1) << 16) &&
        (each < threads || n * threads <= (std::size_t(1) << 22));
    // Chunks hold one item each, so begin is the item number.
    Chunks chunks(items, 1, "surrogates");
    if (sideBySide) {
        const unsigned workers =
            static_cast<unsigned>(std::min<std::size_t>(threads, items));
        runWorkers(workers, [&](WorkerFailure& failure) {
            // Each worker owns its Work and its scratch vectors, because run writes into all of
            // them.
            Work w;
            prepare(p, w);
            std::vector<std::size_t> rotation(trials);
            std::vector<std::uint32_t> order(orderSize);
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end)) run(begin, 1, w, rotation, order);
        });
    } else {
        std::vector<std::size_t> rotation(trials);
        std::vector<std::uint32_t> order(orderSize);
        // A single worker runs the items in turn, reusing the first estimate's Work, and each
        // estimate inside uses `each` threads.
        runWorkers(1, [&](WorkerFailure& failure) {
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end)) run(begin, each, first, rotation, order);
        });
    }
}

}  // namespace arvel
