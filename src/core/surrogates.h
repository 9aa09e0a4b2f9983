// Surrogate (permutation) tests of the mutual information estimates: the
// estimate of the samples and its null distribution, the estimates of B
// surrogates in which the rows of one variable are shuffled, so that its
// dependence on the other is broken and everything else is kept.
//
// A surrogate's estimate is, bit for bit, the estimator's value on the
// shuffled samples, whatever the number of threads; what a shuffle leaves
// unchanged is computed once:
// - mikl: the terms of H(X) and H(Y) (a surrogate sums Y's in its own
//   order) and one search in X | Y_pi per surrogate;
// - miksg: the count structures of X and of Y, and one joint search per
//   surrogate;
// - cmiksg (X shuffled): the count structures of (Y, Z) and of Z, and per
//   surrogate the joint search and the structure of (X_pi, Z).
#ifndef ARVEL_SURROGATES_H
#define ARVEL_SURROGATES_H

#include "CMatrix.h"
#include "workers.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace arvel {

// Philox4x64-10 (Salmon, Moraes, Dror and Shaw, "Parallel random numbers:
// as easy as 1, 2, 3", SC 2011): ten rounds of two 64 x 64 -> 128-bit
// multiplications and a key schedule, a bijection of the 256-bit counter
// for each 128-bit key. Checked against NumPy's Philox (tests/core).
void philox4x64(const std::uint64_t counter[4], const std::uint64_t key[2],
                std::uint64_t out[4]);

// The stream of 64-bit values of stream number `stream` under `seed`: the
// outputs of Philox4x64-10 keyed by (seed, stream) at the counters 0, 1,
// 2, ..., four values each, in order. The same on every platform, and any
// stream is reached at once, without those before it.
class CounterStream {
public:
    CounterStream(std::uint64_t seed, std::uint64_t stream);
    std::uint64_t next();
    // The stream's 32-bit values: each 64-bit value's low half, then its
    // high half.
    std::uint32_t next32();
    // Uniform in [0, m), m >= 1, by Lemire's multiply and reject: from
    // 32-bit values for m up to 2^32 - 1, else from 64-bit ones.
    std::uint64_t below(std::uint64_t m);

private:
    std::uint64_t key_[2];
    std::uint64_t counter_ = 0;
    std::uint64_t block_[4] = {0, 0, 0, 0};
    int used_ = 4;
    std::uint64_t saved_ = 0;
    bool half_ = false;
};

// A uniform random permutation of the rows 0 ... n - 1 from stream b of
// seed: Fisher-Yates, from the last position down.
void rowShuffle(std::uint64_t seed, std::uint64_t b, std::size_t n,
                std::uint32_t* rows);

// The m rows nearest to each row in the max-norm over `columns` (0-based)
// of samples, the row itself among them, nearer first and the lower row
// first at equal distance: row i's at [i * m, i * m + m). Needs
// 1 <= m <= n and finite values.
std::vector<std::uint32_t> nearestRows(const CMatrix& samples,
                                       const std::vector<int>& columns,
                                       std::size_t m, unsigned threads);

// Runge's local shuffle (J. Runge, "Conditional independence testing based
// on a nearest-neighbor estimator of conditional mutual information",
// AISTATS 2018, algorithm 1), from stream b of seed: the rows are visited
// in a random order, and row i takes the first row not yet taken among its
// m neighbours (nearestRows), visited in a random order; when all are
// taken, the last of them. The result is a permutation but where all of a
// row's neighbours were taken, which repeats a row.
void localShuffle(std::uint64_t seed, std::uint64_t b, std::size_t n,
                  std::size_t m, const std::vector<std::uint32_t>& neighbours,
                  std::uint32_t* rows);

// Where each surrogate's rows come from.
class SurrogateRows {
public:
    // Given: the n x B matrix P (column-major doubles), column b holding
    // surrogate b's rows from 1, every column a permutation of 1 ... n
    // (arePermutations).
    SurrogateRows(const double* P, std::size_t n, std::size_t B);
    // Whether every column of P is a permutation of 1 ... n.
    static bool arePermutations(const double* P, std::size_t n, std::size_t B);
    // Drawn from seed: uniform permutations (m = 0), or local shuffles
    // among the m nearest rows (neighbours from nearestRows).
    SurrogateRows(std::uint64_t seed, std::size_t n, std::size_t m,
                  std::vector<std::uint32_t> neighbours);

    // Drawn from seed for samples whose condition Z takes the columns from
    // firstZ on: local shuffles among the m nearest rows in Z (nearestRows,
    // on `threads`), or uniform permutations for m = 0 and for samples with
    // a NaN or infinite value, which reach no tree (every estimate of them
    // is NaN).
    static SurrogateRows drawn(const CMatrix& samples, int firstZ,
                               std::uint64_t seed, std::size_t m,
                               unsigned threads);

    // Surrogate b's n rows, from 0. Safe from several threads.
    void rows(std::size_t b, std::uint32_t* out) const;
    // Whether every surrogate's rows are a permutation.
    bool permutations() const { return given_ != nullptr || m_ == 0; }

private:
    const double* given_ = nullptr;
    std::size_t n_;
    std::uint64_t seed_ = 0;
    std::size_t m_ = 0;
    std::vector<std::uint32_t> neighbours_;
};

// The calling thread's monitor during a test: it asks the call's monitor
// whether to stop, and passes on the progress of the estimate and of the
// structures made once, then that of the surrogates alone (stage
// "surrogates"), not that of each surrogate's stages.
class SurrogateMonitor final : public CallMonitor {
public:
    explicit SurrogateMonitor(CallMonitor* outer);
    bool stopRequested() override;
    void progress(const char* stage, std::size_t done, std::size_t total) override;

private:
    CallMonitor* outer_;
    bool started_ = false;
};

enum class Estimator { mikl, miksg, cmiksg };

// The estimate of samples (n x (dx + dy + dz), X then Y then Z; for mikl
// dz = 0 and dx = dy) by the estimator with neighbour order k, and in
// null[0 ... B - 1] the estimates of the B surrogates: for mikl and miksg
// with the rows of Y taken as rows.rows(b) gives them, for cmiksg those of
// X. The checks and the non-finite values are the estimators' own
// (std::invalid_argument outside their domain; mikl, miksg and cmiksg of
// the shuffled samples give each null value, bit for bit). For mikl and
// miksg the rows must be permutations (std::invalid_argument otherwise).
//
// Threads: up to `threads`. Whole surrogates of at most 2^16 samples run
// side by side, one on each thread, when an estimate of n samples gets
// fewer (one for each kSamplesPerThread) or when n times the threads is at
// most 2^22; otherwise one after the other, each on the threads.
//
// The one exception to the same bits: the samples are searched divided by 4
// when a coordinate reaches 2^1022 (maxNormShift), decided once for the
// test; a local shuffle that leaves such a row out could differ from the
// estimator's own run in the last bits of subnormal values. On the
// calling thread of a monitored call the progress is that of the
// surrogates, stage "surrogates".
double surrogateTest(Estimator estimator, const CMatrix& samples, int dx,
                     int dy, int k, const SurrogateRows& rows, std::size_t B,
                     unsigned threads, double* null);

}  // namespace arvel

#endif
