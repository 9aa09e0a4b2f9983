// Kraskov-Stoegbauer-Grassberger estimates of mutual information and of
// conditional mutual information, from max-norm neighbour distances and
// strict neighbour counts.
#ifndef ARVEL_KSG_H
#define ARVEL_KSG_H

#include "CMatrix.h"
#include "neighbours.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace arvel {

// Digamma function at the positive integers, psi(n) = -gamma + H(n - 1).
// NaN for n < 1.
double digammaInteger(long long n);

// A sum of doubles in the order they are added, with Neumaier's
// compensation: the rounding error of each addition is carried in a second
// double and added at the end, so that the sum of 10^6 terms keeps the
// accuracy of a few roundings, not of 10^6 of them.
class CompensatedSum {
public:
    void add(double x);
    double value() const;

private:
    double sum_ = 0.0;
    double carry_ = 0.0;
};

// The neighbour statistics of the estimators, for the n samples (rows) of
// samples, n >= 2, with 1 <= k < n and finite values:
// - eps[i], the max-norm distance from sample i to its k-th nearest other
//   sample over all columns;
// - counts[s][i], the number of samples j != i whose max-norm distance from
//   sample i over the columns marginals[s] (0-based) is strictly below
//   eps[i] (0 where eps[i] is 0).
// Sets with a coordinate of magnitude 2^1022 or more are searched divided by
// 4, exactly (but for the last bits of subnormal values among them), so that
// no difference overflows; eps is then in those units. The searches are
// shared among `threads` workers (workers.h); the results are the same for
// every number of threads.
void maxNormStatistics(const CMatrix& samples, int k,
                       const std::vector<std::vector<int>>& marginals,
                       unsigned threads, std::vector<double>& eps,
                       std::vector<std::vector<std::uint32_t>>& counts);
// The same with the given method of the k-th distance search (automatic:
// neighbourSearchFor); the results are the same bits for every method.
void maxNormStatistics(const CMatrix& samples, int k,
                       const std::vector<std::vector<int>>& marginals,
                       unsigned threads, NeighbourSearch method,
                       std::vector<double>& eps,
                       std::vector<std::vector<std::uint32_t>>& counts);

// The strict counts of one space of the samples (a set of their columns,
// 0-based), from a structure built once and asked as often as needed: a
// sorted copy of a single column, or a kd-tree over several. shift scales
// the values by 2^shift, as maxNormShift gives it. The structure's copy of
// the points is its own: the samples need not outlive it.
class CountSpace {
public:
    CountSpace(const CMatrix& samples, const std::vector<int>& columns,
               int shift, unsigned threads);
    ~CountSpace();
    CountSpace(const CountSpace&) = delete;
    CountSpace& operator=(const CountSpace&) = delete;

    // counts[i], for i < eps.size() = n: the number of rows other than
    // rows[i] (a permutation of the rows; null: i itself) whose max-norm
    // distance in this space from row rows[i] is strictly below eps[i], 0
    // where eps[i] is not positive. Shared among `threads` workers; the
    // same for any number of them. Safe to call from several threads.
    void count(const std::vector<double>& eps, const std::uint32_t* rows,
               unsigned threads, std::vector<std::uint32_t>& counts) const;

    struct Structure {
        virtual ~Structure() = default;
        virtual void count(const std::vector<double>& eps,
                           const std::uint32_t* rows, unsigned threads,
                           std::vector<std::uint32_t>& counts) const = 0;
    };

private:
    std::unique_ptr<Structure> structure_;
};

// The scaling of maxNormStatistics: -2 (a division by 4) for samples with a
// coordinate of magnitude 2^1022 or more, else 0.
int maxNormShift(const CMatrix& samples);

// eps of maxNormStatistics, the samples scaled by 2^shift.
void maxNormDistances(const CMatrix& samples, int k, unsigned threads,
                      NeighbourSearch method, int shift, std::vector<double>& eps);

// KSG estimator 1 of I(X;Y) in nats, from the n x (dx + dy) matrix XY, whose
// first dx columns are X and the others Y: the mean of the local values
//   i_j = [psi(k) + psi(n)] - [psi(n_x(j) + 1) + psi(n_y(j) + 1)],
// each bracket rounded to a double, with eps and the counts of
// maxNormStatistics in the spaces of X and of Y. The mean is the sum of the
// i_j in sample order by CompensatedSum, divided by n; with `local` given,
// the i_j land there, so that the estimate is their mean, bit for bit.
// NaN (and NaN local values) if any value is NaN or infinite (no tree is
// built). Needs n >= 2, 1 <= dx < XY.cols() and 1 <= k < n; otherwise
// std::invalid_argument. The threads are threadCount(n) (workers.h) unless
// given.
double miksg(const CMatrix& XY, int dx, int k);
double miksg(const CMatrix& XY, int dx, int k, unsigned threads,
             double* local = nullptr);

// The conditional form, I(X;Y|Z) in nats, from the n x (dx + dy + dz)
// matrix XYZ (X, then Y, then Z, dz >= 1): the mean, formed as above, of
//   i_j = psi(k) - [[psi(n_xz(j) + 1) + psi(n_yz(j) + 1)] - psi(n_z(j) + 1)],
// with eps over all columns and the counts in the spaces of (X, Z), (Y, Z)
// and Z. NaN for NaN or infinite values; std::invalid_argument unless
// n >= 2, dx, dy >= 1, dx + dy < XYZ.cols() and 1 <= k < n.
double cmiksg(const CMatrix& XYZ, int dx, int dy, int k);
double cmiksg(const CMatrix& XYZ, int dx, int dy, int k, unsigned threads,
              double* local = nullptr);

}  // namespace arvel

#endif
