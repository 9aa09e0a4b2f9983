// The plug-in's gateway and its four entry points.
//
// The host calls mexFunction for every call of a function the module
// provides; the invoked name picks the handler from funcMap. The handlers
// check every argument before they allocate anything, so that an error
// report, which never returns, leaves nothing of theirs behind; they then
// copy the samples, estimate, and return one 1 x 1 real double, and with a
// second output requested the n x 1 local values (the per-sample terms
// whose mean is the estimate).
#include "CMatrix.h"
#include "hest_continuous.h"
#include "hostMonitor.h"
#include "ksg.h"
#include "messages.h"
#include "mexApi.h"
#include "mi_continuous.h"
#include "mxHelper.h"
#include "surrogates.h"
#include "transfer.h"
#include "workers.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define ARVEL_EXPORT __declspec(dllexport)
#else
#define ARVEL_EXPORT __attribute__((visibility("default")))
#endif

namespace arvel {

using Handler = void (*)(int nlhs, mxArray* plhs[], int nrhs,
                         const mxArray* prhs[]);

// Function name -> handler. The only state that outlives a call.
std::map<std::string, Handler> funcMap;

namespace {

using namespace msg;

// The conversion reads M x N doubles from the array's real data, which only
// a real, full double array holds.
bool isRealFullDouble(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

const char* checkClasses(int nrhs, const mxArray* const* prhs)
{
    for (int i = 0; i < nrhs; ++i)
        if (!isRealFullDouble(prhs[i])) return kNotRealDouble;
    return nullptr;
}

// Rows and columns of a sample array, refused when they or the element
// count of a matrix of `joined` times its columns exceed the int range.
const char* sampleShape(const mxArray* a, int joined, int& rows, int& cols)
{
    const std::size_t m = mxGetM(a);
    const std::size_t n = mxGetN(a);
    if (m > static_cast<std::size_t>(INT_MAX) ||
        n > static_cast<std::size_t>(INT_MAX / joined))
        return kTooLarge;
    rows = static_cast<int>(m);
    cols = static_cast<int>(n);
    if (cols == 0) return kNoColumns;
    if (static_cast<long long>(rows) * cols * joined > INT_MAX)
        return kTooLarge;
    return nullptr;
}

// k from the first element of its array, truncated toward zero; it must
// lie in 1 ... rows - 1.
const char* readK(const mxArray* a, int rows, int& k)
{
    if (mxGetM(a) == 0 || mxGetN(a) == 0) return kKNotANumber;
    const double v = mxGetPr(a)[0];
    if (std::isnan(v)) return kKNotANumber;
    if (!(v >= 1.0)) return kKBelowOne;             // truncates below 1
    if (!(v < 2147483648.0)) return kKTooLarge;     // beyond any row count
    k = static_cast<int>(v);
    if (k >= rows) return kKTooLarge;
    return nullptr;
}

// The shapes of the sample arrays of the KSG entry points, count of them
// side by side: refused as too large when a row or column count, the
// joined column count, or the joined matrix's elements (of the largest row
// count) exceed the int range, which is checked before the row counts are
// compared, so that a truncated count cannot pass as equal.
const char* jointShape(const mxArray* const* arrays, int count, int& rows)
{
    unsigned long long columns = 0, most = 0;
    for (int a = 0; a < count; ++a) {
        const std::size_t m = mxGetM(arrays[a]);
        const std::size_t n = mxGetN(arrays[a]);
        if (m > static_cast<std::size_t>(INT_MAX) ||
            n > static_cast<std::size_t>(INT_MAX))
            return kTooLarge;
        columns += n;
        if (m > most) most = m;
    }
    if (columns > INT_MAX || most * columns > INT_MAX) return kTooLarge;
    for (int a = 1; a < count; ++a)
        if (mxGetM(arrays[a]) != mxGetM(arrays[0])) return kRowsDiffer;
    rows = static_cast<int>(mxGetM(arrays[0]));
    return nullptr;
}

// Runs estimate(local), which copies the samples into matrices of its own
// and estimates, and hands the result to the host as a new 1 x 1 real
// double array in the first output slot. With two or more outputs
// requested, the n local values go in an n x 1 real double array to the
// second slot: that array is made before anything of ours is held, and
// the estimator writes into it. No exception of ours may leave the
// plug-in: the matrices are released as estimate() unwinds, the local
// values' array is destroyed, and the failure is reported after the
// exception is gone. The host's own error report is not raised in here.
//
// The call is monitored (hostMonitor.h): a Ctrl-C in the host stops it
// within a chunk of searches, and once nothing is held the host reports
// the interrupt as it does for its own functions. With ARVEL_VERBOSE set
// to a positive number (the toolbox's 'Verbose' option), a long call
// prints its progress.

// The second output's rows, whether the estimate needs that array even
// when it is not asked for, a third output's value (written by the
// estimate), the name its progress shows (null: the invoked name's), and
// the report of an argument that the estimate refused (set by it; null:
// none).
struct Outputs {
    std::size_t second = 0;
    std::size_t secondCols = 1;
    bool secondNeeded = false;
    // With firstCols > 0 the first output is a 1 x firstCols array, made
    // with the second's, whose values the estimate writes through
    // *firstValues (its return value is not used).
    std::size_t firstCols = 0;
    double** firstValues = nullptr;
    const double* third = nullptr;
    const char* shown = nullptr;
    const char* const* refused = nullptr;
};

// How a call's estimate ended.
enum class Ending { value, failed, interrupted };

// Runs estimate(local) into value, or a failure's report into failure,
// monitored. A host exception raised while the call printed is rethrown
// from here once everything is released.
template <class Estimate>
Ending runEstimate(const Outputs& outputs, Estimate& estimate, double* local,
                   double& value, char (&failure)[256])
{
    bool interrupted = false;
    const char* name = mexFunctionName();
    const HostInterrupt host;
    std::exception_ptr hostException;
    try {
        char shown[64];
        HostMonitor monitor(host,
                            outputs.shown != nullptr
                                ? outputs.shown
                                : shownName(name != nullptr ? name : "", shown),
                            fromEnvironment("ARVEL_VERBOSE") > 0, hostException);
        MonitorScope scope(&monitor);
        value = estimate(local);
    } catch (const Interrupted&) {
        interrupted = true;
    } catch (const std::bad_alloc&) {
        std::snprintf(failure, sizeof failure, "%s", kOutOfMemory);
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "Estimation failed: %s\n",
                      e.what());
    }
    if (interrupted && hostException) {
        // The host raised its interrupt while the call printed: it is
        // handed back, as it came, now that the estimate's memory is
        // released; the caller's output array goes with the host's
        // unwinding of its call.
        std::rethrow_exception(hostException);
    }
    if (interrupted) return Ending::interrupted;
    if (failure[0] == '\0' && outputs.refused != nullptr && *outputs.refused != nullptr)
        std::snprintf(failure, sizeof failure, "%s", *outputs.refused);
    return failure[0] != '\0' ? Ending::failed : Ending::value;
}

// Runs the estimate and hands over its outputs, or reports its failure.
// Where the host's report (mexErrMsgTxt) or its interrupt (mexEvalString)
// may unwind through this function, no object with a destructor is alive:
// a module that carries its own unwinder (Arvel.mexa64, the Windows
// modules) cannot run a landing pad for an exception thrown by the host's.
template <class Estimate>
void estimateAndReturn(int nlhs, mxArray* plhs[], const Outputs& outputs,
                       Estimate estimate)
{
    double value = 0.0;
    char failure[256] = "";
    mxArray* localValues =
        nlhs >= 2 || outputs.secondNeeded
            ? mxCreateNumericMatrix(static_cast<mwSize>(outputs.second),
                                    static_cast<mwSize>(outputs.secondCols),
                                    mxDOUBLE_CLASS, mxREAL)
            : nullptr;
    double* const local = localValues != nullptr ? mxGetPr(localValues) : nullptr;
    mxArray* values =
        outputs.firstCols > 0
            ? mxCreateNumericMatrix(1, static_cast<mwSize>(outputs.firstCols),
                                    mxDOUBLE_CLASS, mxREAL)
            : nullptr;
    if (values != nullptr) *outputs.firstValues = mxGetPr(values);
    const Ending ending = runEstimate(outputs, estimate, local, value, failure);
    if (ending != Ending::value && localValues != nullptr)
        mxDestroyArray(localValues);
    if (ending != Ending::value && values != nullptr) mxDestroyArray(values);
    if (ending == Ending::interrupted) {
        // Everything is released. The host reports its interrupt as for
        // its own functions when it next evaluates a statement (Octave) or
        // draws (MATLAB), which unwinds from here; should it not, the call
        // ends with no output.
        mexEvalString(HostInterrupt().octave() ? "1;" : "drawnow;");
        return;
    }
    if (ending == Ending::failed) {
        mexErrMsgTxt(failure);
        return;
    }
    if (values != nullptr) {
        plhs[0] = values;
    } else {
        mxArray* result = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
        plhs[0] = result;
        mxGetPr(result)[0] = value;
    }
    if (localValues != nullptr) {
        if (nlhs >= 2)
            plhs[1] = localValues;
        else
            mxDestroyArray(localValues);
    }
    if (nlhs >= 3 && outputs.third != nullptr) {
        mxArray* third = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
        plhs[2] = third;
        mxGetPr(third)[0] = *outputs.third;
    }
}

}  // namespace

// entkl_internal(X) or entkl_internal(X, k)
void mexFunction_entkl(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[])
{
    if (nrhs < 1 || nrhs > 2) {
        mexErrMsgTxt(kEntklCount);
        return;
    }
    int n = 0, d = 0, k = 1;
    const char* fault = checkClasses(nrhs, prhs);
    if (!fault) fault = sampleShape(prhs[0], 1, n, d);
    if (!fault && nrhs == 2) fault = readK(prhs[1], n, k);
    if (!fault && nrhs == 1 && n < 2) fault = kKTooLarge;
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }

    Outputs outputs;
    outputs.second = mxGetM(prhs[0]);
    estimateAndReturn(nlhs, plhs, outputs, [&](double* local) {
        CMatrix X;
        mxToCMatrix(prhs[0], X);
        return entkl(X, k, local);
    });
}

// mikl_internal(X, Y) or mikl_internal(X, Y, k)
void mexFunction_mikl(int nlhs, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[])
{
    if (nrhs < 2 || nrhs > 3) {
        mexErrMsgTxt(kMiklCount);
        return;
    }
    // The shapes come first, as the counts are read alike for every class.
    // Counts that do not fit an int are refused before they are compared,
    // so that a truncated count cannot pass as equal.
    int n = 0, d = 0, k = 1, yRows = 0, yCols = 0;
    const char* xShape = sampleShape(prhs[0], 2, n, d);
    const char* yShape = sampleShape(prhs[1], 2, yRows, yCols);
    const char* fault = nullptr;
    if (xShape == kTooLarge || yShape == kTooLarge)
        fault = kTooLarge;
    else if (n != yRows || d != yCols)
        fault = kSizeDiffers;
    if (!fault) fault = checkClasses(nrhs, prhs);
    if (!fault) fault = xShape;  // no columns
    if (!fault && nrhs == 3) fault = readK(prhs[2], n, k);
    if (!fault && nrhs == 2 && n < 2) fault = kKTooLarge;
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }

    Outputs outputs;
    outputs.second = mxGetM(prhs[0]);
    estimateAndReturn(nlhs, plhs, outputs, [&](double* local) {
        CMatrix X, Y, XY;
        mxToCMatrix(prhs[0], X);
        mxToCMatrix(prhs[1], Y);
        mxToCMatrix(prhs[0], prhs[1], XY);
        return mikl(X, Y, XY, k, local);
    });
}

namespace {

// The checks of the KSG entry points, over `sets` sample arrays and an
// optional k (3 by default): the number of inputs, the shapes, the classes,
// columns in every set, then k. Returns the first fault, or null.
const char* checkKsg(int nrhs, const mxArray* prhs[], int sets,
                     const char* countMessage, int& k)
{
    if (nrhs < sets || nrhs > sets + 1) return countMessage;
    int n = 0;
    const char* fault = jointShape(prhs, sets, n);
    if (!fault) fault = checkClasses(nrhs, prhs);
    for (int a = 0; !fault && a < sets; ++a)
        if (mxGetN(prhs[a]) == 0) fault = kNoColumns;
    k = 3;
    if (!fault && nrhs == sets + 1) fault = readK(prhs[sets], n, k);
    if (!fault && nrhs == sets && k >= n) fault = kKTooLarge;
    return fault;
}

}  // namespace

// miksg_internal(X, Y) or miksg_internal(X, Y, k)
void mexFunction_miksg(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[])
{
    int k = 3;
    const char* fault = checkKsg(nrhs, prhs, 2, kMiklCount, k);
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }
    Outputs outputs;
    outputs.second = mxGetM(prhs[0]);
    estimateAndReturn(nlhs, plhs, outputs, [&](double* local) {
        CMatrix XY;
        mxJoinColumns(prhs, 2, XY);
        return miksg(XY, static_cast<int>(mxGetN(prhs[0])), k,
                     threadCount(mxGetM(prhs[0])), local);
    });
}

// cmiksg_internal(X, Y, Z) or cmiksg_internal(X, Y, Z, k)
void mexFunction_cmiksg(int nlhs, mxArray* plhs[], int nrhs,
                        const mxArray* prhs[])
{
    int k = 3;
    const char* fault = checkKsg(nrhs, prhs, 3, kCmiksgCount, k);
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }
    Outputs outputs;
    outputs.second = mxGetM(prhs[0]);
    estimateAndReturn(nlhs, plhs, outputs, [&](double* local) {
        CMatrix XYZ;
        mxJoinColumns(prhs, 3, XYZ);
        return cmiksg(XYZ, static_cast<int>(mxGetN(prhs[0])),
                      static_cast<int>(mxGetN(prhs[1])), k,
                      threadCount(mxGetM(prhs[0])), local);
    });
}

namespace {

// A whole number from a 1 x 1 real double array, in [low, high].
bool wholeScalar(const mxArray* a, double low, double high, double& v)
{
    if (mxGetM(a) != 1 || mxGetN(a) != 1) return false;
    v = mxGetPr(a)[0];
    return v >= low && v <= high && v == std::floor(v);
}

// A seed from the system's random source, below 2^53, so that it is a
// double exactly.
std::uint64_t freshSeed()
{
    std::random_device device;
    std::uint64_t seed = device();
    seed = (seed << 32) ^ device();
    seed ^= static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count());
    return seed & ((1ULL << 53) - 1);
}

}  // namespace

namespace {

// The arguments of a transfer entropy, args[0 ... 6] = X, Y, W, k,
// settings, delays, lengths, once checked. Nothing here has a destructor:
// the host's report may unwind past it.
struct TransferCall {
    TransferSettings settings;
    bool condition = false;
    int smallestDelay = 0, largestDelay = 0;
    std::size_t delays = 0;
    std::size_t rows = 0;      // embedded
    std::size_t stacked = 0;   // of the series
};

// Whether a is a non-empty row or column.
bool isVector(const mxArray* a)
{
    return (mxGetM(a) == 1 || mxGetN(a) == 1) && mxGetM(a) != 0 && mxGetN(a) != 0;
}

// Whether v is a whole number in [low, high].
bool whole(double v, double low, double high)
{
    return v >= low && v <= high && v == std::floor(v);
}

// Checks a transfer entropy's seven arguments in order: their classes, the
// series' shapes, the settings, the delays, the trials' lengths, the size
// of the embedding, k, and the rows the Theiler window needs.
const char* checkTransfer(const mxArray* const* args, TransferCall& call)
{
    const char* fault = checkClasses(7, args);
    if (fault) return fault;
    call.condition = mxGetN(args[2]) > 0;
    int stacked = 0;
    fault = jointShape(args, call.condition ? 3 : 2, stacked);
    if (fault) return fault;
    if (mxGetN(args[0]) == 0 || mxGetN(args[1]) == 0) return kNoColumns;
    call.stacked = static_cast<std::size_t>(stacked);

    const mxArray* settings = args[4];
    if (mxGetM(settings) > 8 || mxGetN(settings) > 8 ||
        mxGetM(settings) * mxGetN(settings) != 8)
        return kBadSettings;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        const double x = mxGetPr(settings)[i];
        if (!whole(x, i == 4 || i == 7 ? 0.0 : 1.0, 2147483647.0)) return kBadSettings;
        v[i] = static_cast<int>(x);
    }
    TransferSettings& s = call.settings;
    s.targetHistory = v[0];
    s.targetTau = v[1];
    s.sourceHistory = v[2];
    s.sourceTau = v[3];
    s.theiler = static_cast<std::size_t>(v[4]);
    s.conditionHistory = v[5];
    s.conditionTau = v[6];
    s.conditionDelay = v[7];

    const mxArray* delays = args[5];
    if (!isVector(delays)) return kBadDelays;
    call.delays = mxGetM(delays) * mxGetN(delays);
    for (std::size_t i = 0; i < call.delays; ++i) {
        const double x = mxGetPr(delays)[i];
        if (!whole(x, 1.0, 2147483647.0)) return kBadDelays;
        const int u = static_cast<int>(x);
        if (i == 0 || u < call.smallestDelay) call.smallestDelay = u;
        if (i == 0 || u > call.largestDelay) call.largestDelay = u;
    }

    const mxArray* lengths = args[6];
    if (!isVector(lengths)) return kBadLengths;
    const std::size_t trials = mxGetM(lengths) * mxGetN(lengths);
    const std::size_t first = firstEmbeddedRow(s, call.condition, call.largestDelay);
    double sum = 0.0;
    std::size_t rows = 0;
    for (std::size_t t = 0; t < trials; ++t) {
        const double x = mxGetPr(lengths)[t];
        if (!whole(x, 0.0, static_cast<double>(stacked))) return kBadLengths;
        sum += x;  // exact: each term and the sum stay below 2^53
        if (sum > static_cast<double>(stacked)) return kBadLengths;
        const std::size_t length = static_cast<std::size_t>(x);
        rows += length > first ? length - first : 0;
    }
    if (sum != static_cast<double>(stacked)) return kBadLengths;
    if (rows == 0) return kNoRows;
    call.rows = rows;

    // The embedded matrix: N x (lx cx + cy + ky cy + lw cw) in an int's range.
    using Wide = unsigned long long;
    const Wide cx = mxGetN(args[0]), cy = mxGetN(args[1]),
               cw = call.condition ? mxGetN(args[2]) : 0;
    const Wide columns = static_cast<Wide>(s.sourceHistory) * cx + cy +
                         static_cast<Wide>(s.targetHistory) * cy +
                         (call.condition ? static_cast<Wide>(s.conditionHistory) * cw : 0);
    if (columns > INT_MAX || columns * rows > INT_MAX) return kTooLarge;

    fault = readK(args[3], static_cast<int>(rows), s.k);
    if (fault) return fault;
    if (rows <= static_cast<Wide>(s.k) + 2 * static_cast<Wide>(s.theiler)) return kTooFewRows;
    return nullptr;
}

// The estimates at every delay into values, with B surrogates into null
// and the local values into local (either may be null).
void runTransfer(const mxArray* const* args, const TransferCall& call,
                 const TransferSurrogates& surrogates, std::size_t B,
                 double* values, double* null, double* local)
{
    CMatrix X, Y, W;
    mxToCMatrix(args[0], X);
    mxToCMatrix(args[1], Y);
    if (call.condition) mxToCMatrix(args[2], W);
    std::vector<int> delays(call.delays);
    for (std::size_t i = 0; i < call.delays; ++i)
        delays[i] = static_cast<int>(mxGetPr(args[5])[i]);
    const mxArray* lengths = args[6];
    std::vector<std::size_t> trials(mxGetM(lengths) * mxGetN(lengths));
    for (std::size_t t = 0; t < trials.size(); ++t)
        trials[t] = static_cast<std::size_t>(mxGetPr(lengths)[t]);
    const unsigned threads = threadCount(call.rows);
    const TransferEntropy te(X, Y, call.condition ? &W : nullptr, std::move(trials),
                             call.settings, call.largestDelay, threads);
    transferTest(te, delays, surrogates, B,
                 B > 0 ? threadCount(static_cast<std::size_t>(-1)) : threads,
                 values, null, local);
}

}  // namespace

// T = teksg_internal(X, Y, W, k, settings, delays, lengths)
// [T, L] = teksg_internal(...)
// The transfer entropy from X to Y, conditioned on W (none with no
// columns), of the trials stacked by rows with the given lengths, with
// settings [ky ty lx tx theiler lw tw c] (transfer.h), at each delay: T is
// 1 x U, L the R x U local values of the R stacked rows (NaN in the rows
// not embedded).
void mexFunction_teksg(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[])
{
    if (nrhs != 7) {
        mexErrMsgTxt(kTeksgCount);
        return;
    }
    TransferCall call;
    const char* fault = checkTransfer(prhs, call);
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }
    double* values = nullptr;
    Outputs outputs;
    outputs.firstCols = call.delays;
    outputs.firstValues = &values;
    outputs.second = call.stacked;
    outputs.secondCols = call.delays;
    estimateAndReturn(nlhs, plhs, outputs, [&](double* local) {
        runTransfer(prhs, call, TransferSurrogates(), 0, values, nullptr, local);
        return 0.0;
    });
}

// [T, null, seed] = surrogates_internal('teksg', X, Y, W, k, settings,
//                                       delays, lengths, B, seed, shuffle)
// [T, null, seed] = surrogates_internal('teksg', ..., lengths, P)
// The transfer entropy at each delay (1 x U) and the B x U estimates of its
// surrogates: the source rotated in each trial ('circular'), or taken from
// other trials ('trials'), from seed (empty: a fresh one); or the embedded
// source rows taken as the columns of P give them (N x B, permutations of
// 1:N, N the embedded rows). seed is the seed used (NaN with P).
void transferSurrogates(int nlhs, mxArray* plhs[], int count,
                        const mxArray* const* args)
{
    const bool given = count == 8;
    if (!given && count != 10) {
        mexErrMsgTxt(kSurrogatesCount);
        return;
    }
    TransferCall call;
    const char* fault = checkTransfer(args, call);
    std::size_t B = 0;
    bool drawSeed = false;
    double seedValue = std::numeric_limits<double>::quiet_NaN();
    TransferSurrogates surrogates;
    if (!fault && given) {
        const mxArray* P = args[7];
        fault = checkClasses(1, args + 7);
        if (!fault && (mxGetM(P) != call.rows || mxGetN(P) == 0 ||
                       mxGetN(P) > static_cast<std::size_t>(INT_MAX)))
            fault = kBadPermutations;
        B = mxGetN(P);
        surrogates.kind = TransferSurrogates::given;
        surrogates.permutations = mxGetPr(P);
    } else if (!fault) {
        fault = checkClasses(2, args + 7);
        double v = 0.0;
        if (!fault && !wholeScalar(args[7], 1.0, 2147483647.0, v))
            fault = kBadSurrogateCount;
        if (!fault) B = static_cast<std::size_t>(v);
        const mxArray* seed = args[8];
        drawSeed = mxGetM(seed) == 0 || mxGetN(seed) == 0;
        if (!fault && !drawSeed && !wholeScalar(seed, 0.0, 9007199254740992.0, seedValue))
            fault = kBadSeed;
        char shuffle[16] = "";
        if (!fault && (!mxIsChar(args[9]) ||
                       mxGetString(args[9], shuffle, sizeof shuffle) != 0))
            fault = kUnknownShuffle;
        if (!fault && std::strcmp(shuffle, "circular") == 0)
            surrogates.kind = TransferSurrogates::circular;
        else if (!fault && std::strcmp(shuffle, "trials") == 0)
            surrogates.kind = TransferSurrogates::trials;
        else if (!fault)
            fault = kUnknownShuffle;
        // What each kind of shuffle needs of the trials.
        const mxArray* lengths = args[6];
        const std::size_t trials = mxGetM(lengths) * mxGetN(lengths);
        const std::size_t first =
            firstEmbeddedRow(call.settings, call.condition, call.largestDelay);
        for (std::size_t t = 0; !fault && t < trials; ++t) {
            const std::size_t length = static_cast<std::size_t>(mxGetPr(lengths)[t]);
            if (surrogates.kind == TransferSurrogates::circular && length > first &&
                circularShifts(length, call.settings.theiler, call.smallestDelay,
                               call.largestDelay) == 0)
                fault = kShortTrials;
            if (surrogates.kind == TransferSurrogates::trials &&
                mxGetPr(lengths)[t] != mxGetPr(lengths)[0])
                fault = kTrialLengthsDiffer;
        }
    }
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }

    double* values = nullptr;
    Outputs outputs;
    outputs.firstCols = call.delays;
    outputs.firstValues = &values;
    outputs.second = B;
    outputs.secondCols = call.delays;
    outputs.secondNeeded = true;
    outputs.third = &seedValue;
    outputs.shown = "teksg";
    const char* refused = nullptr;
    outputs.refused = &refused;
    estimateAndReturn(nlhs, plhs, outputs, [&](double* null) {
        if (given) {
            // As for the other estimators' given permutations.
            if (!SurrogateRows::arePermutations(surrogates.permutations, call.rows, B)) {
                refused = kBadPermutations;
                return 0.0;
            }
        } else {
            if (drawSeed) seedValue = static_cast<double>(freshSeed());
            surrogates.seed = static_cast<std::uint64_t>(seedValue);
        }
        runTransfer(args, call, surrogates, B, values, null, nullptr);
        return 0.0;
    });
}

// [I, null, seed] = surrogates_internal(estimator, X, Y, k, P)
// [I, null, seed] = surrogates_internal(estimator, X, Y, k, B, seed, m)
// with a third sample array Z after Y for 'cmiksg'. The estimate of the
// samples by the estimator ('mikl', 'miksg' or 'cmiksg') with neighbour
// order k, and the B x 1 estimates of its surrogates: the rows of Y (of X
// for cmiksg) taken as the columns of P give them (an n x B matrix of
// permutations of 1:n), or drawn from seed (empty: a fresh one), shuffled
// over all rows (m = 0) or, for cmiksg, locally among the m nearest in Z.
// seed is the seed used (NaN with P).
void mexFunction_surrogates(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[])
{
    char text[8] = "";
    if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], text, sizeof text) != 0) {
        mexErrMsgTxt(kUnknownEstimator);
        return;
    }
    // (No object with a destructor may live where the host's report
    // unwinds, as in the other handlers.)
    if (std::strcmp(text, "teksg") == 0) {
        transferSurrogates(nlhs, plhs, nrhs - 1, prhs + 1);
        return;
    }
    Estimator estimator;
    if (std::strcmp(text, "mikl") == 0) estimator = Estimator::mikl;
    else if (std::strcmp(text, "miksg") == 0) estimator = Estimator::miksg;
    else if (std::strcmp(text, "cmiksg") == 0) estimator = Estimator::cmiksg;
    else {
        mexErrMsgTxt(kUnknownEstimator);
        return;
    }
    const int sets = estimator == Estimator::cmiksg ? 3 : 2;
    const bool given = nrhs == sets + 3;
    if (!given && nrhs != sets + 5) {
        mexErrMsgTxt(kSurrogatesCount);
        return;
    }
    const mxArray* const* args = prhs + 1;
    const int count = nrhs - 1;

    // The samples and k, checked as their estimator checks them.
    int n = 0, k = 1;
    const char* fault = nullptr;
    if (estimator == Estimator::mikl) {
        int d = 0, yRows = 0, yCols = 0;
        const char* xShape = sampleShape(args[0], 2, n, d);
        const char* yShape = sampleShape(args[1], 2, yRows, yCols);
        if (xShape == kTooLarge || yShape == kTooLarge)
            fault = kTooLarge;
        else if (n != yRows || d != yCols)
            fault = kSizeDiffers;
        if (!fault) fault = checkClasses(count, args);
        if (!fault) fault = xShape;
    } else {
        fault = jointShape(args, sets, n);
        if (!fault) fault = checkClasses(count, args);
        for (int a = 0; !fault && a < sets; ++a)
            if (mxGetN(args[a]) == 0) fault = kNoColumns;
    }
    if (!fault) fault = readK(args[sets], n, k);

    // The surrogates.
    std::size_t B = 0;
    bool drawSeed = false;
    double seedValue = std::numeric_limits<double>::quiet_NaN();
    std::size_t neighbours = 0;
    if (!fault && given) {
        const mxArray* P = args[sets + 1];
        if (mxGetM(P) != static_cast<std::size_t>(n) || mxGetN(P) == 0 ||
            mxGetN(P) > static_cast<std::size_t>(INT_MAX))
            fault = kBadPermutations;
        B = mxGetN(P);
    } else if (!fault) {
        double v = 0.0;
        // v is converted only once it is known to be in range.
        if (!wholeScalar(args[sets + 1], 1.0, 2147483647.0, v))
            fault = kBadSurrogateCount;
        else
            B = static_cast<std::size_t>(v);
        const mxArray* seed = args[sets + 2];
        drawSeed = mxGetM(seed) == 0 || mxGetN(seed) == 0;
        if (!fault && !drawSeed && !wholeScalar(seed, 0.0, 9007199254740992.0, seedValue))
            fault = kBadSeed;
        if (!fault) {
            const double most = estimator == Estimator::cmiksg ? (n < 1000 ? n : 1000) : 0;
            if (!wholeScalar(args[sets + 3], 0.0, most, v))
                fault = kBadShuffleNeighbours;
            else
                neighbours = static_cast<std::size_t>(v);
        }
    }
    if (fault) {
        mexErrMsgTxt(fault);
        return;
    }

    Outputs outputs;
    outputs.second = B;
    outputs.secondNeeded = true;
    outputs.third = &seedValue;
    outputs.shown = text;
    const char* refused = nullptr;
    outputs.refused = &refused;
    estimateAndReturn(nlhs, plhs, outputs, [&](double* null) {
        CMatrix samples;
        mxJoinColumns(args, sets, samples);
        const int dx = static_cast<int>(mxGetN(args[0]));
        const int dy = static_cast<int>(mxGetN(args[1]));
        const unsigned threads = threadCount(static_cast<std::size_t>(-1));
        if (given) {
            // A matrix that is not one of permutations is refused here, where
            // the check can hold its memory; no exception reports it.
            if (!SurrogateRows::arePermutations(mxGetPr(args[sets + 1]),
                                                static_cast<std::size_t>(n), B)) {
                refused = kBadPermutations;
                return 0.0;
            }
            const SurrogateRows rows(mxGetPr(args[sets + 1]), static_cast<std::size_t>(n), B);
            return surrogateTest(estimator, samples, dx, dy, k, rows, B, threads, null);
        }
        if (drawSeed) seedValue = static_cast<double>(freshSeed());
        const SurrogateRows rows = SurrogateRows::drawn(
            samples, dx + dy, static_cast<std::uint64_t>(seedValue), neighbours,
            threadCount(static_cast<std::size_t>(n)));
        return surrogateTest(estimator, samples, dx, dy, k, rows, B, threads, null);
    });
}

}  // namespace arvel

// The gateway. A name the module does not provide is printed, not raised.
extern "C" ARVEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                         const mxArray* prhs[])
{
    using arvel::funcMap;

    // Holds every name the host can call (63 characters) and its zero. A
    // longer name is never copied; no key is that long, so it is not found.
    char name[64];
    const char* invoked = mexFunctionName();
    if (invoked == nullptr) invoked = "";
    const std::size_t length = strnlen(invoked, sizeof name);
    const bool fits = length < sizeof name;
    if (fits) std::memcpy(name, invoked, length + 1);

    arvel::Handler handler = nullptr;
    bool outOfMemory = false;
    try {
        // Unique insertions: only the first call changes the table.
        funcMap.try_emplace(std::string("entkl_internal"),
                            &arvel::mexFunction_entkl);
        funcMap.try_emplace(std::string("mikl_internal"),
                            &arvel::mexFunction_mikl);
        funcMap.try_emplace(std::string("miksg_internal"),
                            &arvel::mexFunction_miksg);
        funcMap.try_emplace(std::string("cmiksg_internal"),
                            &arvel::mexFunction_cmiksg);
        funcMap.try_emplace(std::string("surrogates_internal"),
                            &arvel::mexFunction_surrogates);
        funcMap.try_emplace(std::string("teksg_internal"),
                            &arvel::mexFunction_teksg);
        if (fits) {
            const auto found = funcMap.find(std::string(name));
            if (found != funcMap.end()) handler = found->second;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        mexErrMsgTxt(arvel::msg::kOutOfMemory);
        return;
    }
    if (handler == nullptr) {
        mexPrintf("Function '%s' not found in mex file\n",
                  fits ? name : invoked);
        return;
    }
    handler(nlhs, plhs, nrhs, prhs);
}
