// Transfer entropy from time series: how much the past of a source tells
// about the next value of a target beyond the target's own past (and the
// past of a condition), as the conditional mutual information of their
// delay embeddings, estimated by the conditional KSG estimator (ksg.h).
//
// The series come as trials stacked by rows. With rows counted from 0 in
// each trial, row t of a trial is embedded, for t from the first usable row
// f to the trial's end, as the row
//   [source past | next | target past | condition past]
// with
//   source past     X(t - u), X(t - u - tx), ..., X(t - u - (lx - 1) tx)
//   next            Y(t)
//   target past     Y(t - 1), Y(t - 1 - ty), ..., Y(t - 1 - (ky - 1) ty)
//   condition past  W(t - c), W(t - c - tw), ..., W(t - c - (lw - 1) tw)
// each value a row of its series (all its columns), and
//   f = max((ky - 1) ty + 1, (lx - 1) tx + U, (lw - 1) tw + c),
// U the largest delay asked for, so that every delay of a scan uses the
// same rows. The embedded rows of all trials are pooled into one estimate,
// cmiksg(source past, next, [target past, condition past], k), the same
// bits as that function on the embedded matrix.
//
// A Theiler window W > 0 keeps samples of the same trial whose rows lie
// within W of each other from being neighbours or being counted, in the
// joint search and in every count.
#ifndef ARVEL_TRANSFER_H
#define ARVEL_TRANSFER_H

#include "CMatrix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace arvel {

struct TransferSettings {
    int k = 4;
    int targetHistory = 1, targetTau = 1;  // ky, ty
    int sourceHistory = 1, sourceTau = 1;  // lx, tx
    // Of the condition, when there is one.
    int conditionHistory = 1, conditionTau = 1, conditionDelay = 1;  // lw, tw, c
    std::size_t theiler = 0;
};

// The first usable row of every trial, f above, for the largest delay.
std::size_t firstEmbeddedRow(const TransferSettings& s, bool condition,
                             int largestDelay);

// The source's rows in a surrogate, for each trial: rotated circularly by
// rotation[t] rows (row t of the trial takes the source's row
// (t + rotation) mod length), or taken whole from trial trials[t] (of the
// same length), or, after the embedding, the embedded source past of row
// rows[i] at row i. At most one is given; none: the source as it is.
struct SourceShuffle {
    const std::size_t* rotation = nullptr;
    const std::uint32_t* trials = nullptr;
    const std::uint32_t* rows = nullptr;
};

struct TransferSurrogates;

// The embedded series of one transfer entropy and what its estimates at
// every delay and for every surrogate share: the spaces of (next, target
// and condition past) and of (target and condition past), built once.
class TransferEntropy {
public:
    // source, target and condition (null or no columns: none) have the
    // trials' rows, lengths[t] rows for trial t; they are read, not
    // copied, and must outlive the object. Throws
    // std::invalid_argument where the settings leave fewer than
    // k + 2 W + 1 embedded rows, or are out of their domain (histories,
    // spacings and delays below 1, a condition delay below 0).
    TransferEntropy(const CMatrix& source, const CMatrix& target,
                    const CMatrix* condition, std::vector<std::size_t> lengths,
                    const TransferSettings& settings, int largestDelay,
                    unsigned threads);
    ~TransferEntropy();
    TransferEntropy(const TransferEntropy&) = delete;
    TransferEntropy& operator=(const TransferEntropy&) = delete;

    // The number of embedded rows, N.
    std::size_t rows() const;
    // Whether a value of the series is NaN or infinite: every estimate is
    // then NaN.
    bool nonFinite() const;
    // The row of the stacked series that embedded row i stands for.
    std::size_t seriesRow(std::size_t i) const;
    // The columns of the source past, dx.
    int sourceColumns() const;

    // The estimate at delay u (1 <= u <= the largest delay), the source
    // shuffled as shuffle says, on `threads`; with local given, the N local
    // values in embedded order, whose mean (CompensatedSum in order, over
    // N) is the estimate, bit for bit. Safe from several threads.
    double value(int delay, const SourceShuffle& shuffle, unsigned threads,
                 double* local) const;

    struct Parts;

private:
    friend void transferTest(const TransferEntropy&, const std::vector<int>&,
                             const TransferSurrogates&, std::size_t,
                             unsigned, double*, double*, double*);
    std::unique_ptr<Parts> parts_;
};

// The surrogates of a transfer entropy test.
struct TransferSurrogates {
    enum Kind { circular, trials, given } kind = circular;
    std::uint64_t seed = 0;  // circular, trials
    // given: the N x B permutations of the embedded rows from 1,
    // column-major (SurrogateRows::arePermutations).
    const double* permutations = nullptr;
};

// The estimates at delays[0 ... U - 1] (U >= 1, each from 1 to the largest
// delay te was made for; std::invalid_argument otherwise) into values, and with B > 0 the
// estimates of B surrogates at each delay into null (B x U, column-major:
// null[b + B u]); with local given, the local values of each delay into it
// (R x U, R the stacked series' rows, NaN in the rows not embedded).
//
// Circular surrogates rotate each trial's source: at delay u by r = e + u
// rows, e drawn from stream b of seed, uniform over the values that put r
// in [W + 1, length - W - 1] at every delay, so that no source value stays
// within the window of its own row. A source rotated by e + u and read at
// delay u is the same series for every u: surrogate b is one estimate that
// serves every delay, and its null values are equal across delays.
// Trial surrogates take the source of each trial from another (a uniform
// permutation of the trials, stream b), which needs trials of one length;
// given ones permute the embedded source rows. Both are estimated at every
// delay. Throws std::invalid_argument where the trials cannot be shuffled
// so (too short, or of different lengths). Threads as surrogateTest.
void transferTest(const TransferEntropy& te, const std::vector<int>& delays,
                  const TransferSurrogates& surrogates, std::size_t B,
                  unsigned threads, double* values, double* null,
                  double* local);

// The number of rotations a circular surrogate of a trial of `length` rows
// can take for delays from low to high and Theiler window W, 0 if none.
std::size_t circularShifts(std::size_t length, std::size_t theiler, int low,
                           int high);

}  // namespace arvel

#endif
