// Runs the plug-in's case table against the built module on the stand-in
// host: loads the module as a host does, sets the invoked name, calls
// mexFunction and checks, for every case, the outcome, that only the first
// output slot was written (and the second, with the local values, where two
// outputs were asked for), that the inputs were only read, and that nothing
// was left behind: no array but the result, and (where the module shares
// this program's heap) no block of its own.
//
//   arvel_host_tests MODULE CASES [VALUES_OUT] [PASSES]
//
// VALUES_OUT receives every value case's result ("name<TAB>%.17g", then for
// a case of two outputs a tab and its local values, separated by spaces),
// for the Octave tests to compare with. The table is run PASSES times (default 3)
// in one loaded module; the first case of the first pass is the module's
// first call.
#include "cases.h"
#include "standin.h"
#include "surrogates.h"
#include "transfer.h"
#include "test_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using arvel_test::Argument;
using arvel_test::Case;
using arvel_test::HostError;
using arvel_test::Outcome;

// ---- Heap of the module ---------------------------------------------------
// On ELF hosts the module's operator new and delete resolve to this
// program's, so live blocks can be counted around a call. (A Windows DLL
// carries its own; there only the host's arrays are counted.)
#if !defined(_WIN32) && !defined(ARVEL_NO_HEAP_COUNT)
#define ARVEL_HEAP_COUNT 1
namespace {
// Atomic: the module's worker threads allocate and free side by side.
std::atomic<long> liveBlocks{0};
}
void* operator new(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    ++liveBlocks;
    return p;
}
void operator delete(void* p) noexcept
{
    if (p != nullptr) {
        --liveBlocks;
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
static long heapBlocks() { return liveBlocks; }
#else
static long heapBlocks() { return 0; }
#endif

namespace {

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);


MexFunction loadModule(const char* path)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path,
                     GetLastError());
        return nullptr;
    }
    return reinterpret_cast<MexFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    return reinterpret_cast<MexFunction>(dlsym(module, "mexFunction"));
#endif
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

std::string show(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The core's surrogate test of a value case of surrogates_internal: the
// estimate, and with `null` given the surrogates' estimates. The rows are
// given (P) or drawn from a seed, which a value case gives.
double expectedSurrogates(const Case& c, std::vector<double>* null)
{
    std::string name;
    for (double v : c.arguments[0].values) name += static_cast<char>(v);
    const arvel::Estimator e = name == "mikl"    ? arvel::Estimator::mikl
                               : name == "miksg" ? arvel::Estimator::miksg
                                                 : arvel::Estimator::cmiksg;
    const std::size_t sets = e == arvel::Estimator::cmiksg ? 3 : 2;
    const std::size_t n = c.arguments[1].m;
    std::size_t total = 0;
    for (std::size_t s = 1; s <= sets; ++s) total += c.arguments[s].n;
    arvel::CMatrix samples;
    samples.resize(static_cast<int>(n), static_cast<int>(total));
    double* out = samples.data;
    for (std::size_t s = 1; s <= sets; ++s)
        out = std::copy(c.arguments[s].values.begin(), c.arguments[s].values.end(), out);
    const int dx = static_cast<int>(c.arguments[1].n);
    const int dy = static_cast<int>(c.arguments[2].n);
    const std::size_t after = sets + 2;  // P, or B
    std::vector<double> values;
    std::size_t B = 0;
    double result = 0.0;
    const unsigned threads = arvel::threadCount(static_cast<std::size_t>(-1));
    if (c.arguments.size() == after + 1) {
        B = c.arguments[after].n;
        values.resize(B);
        const arvel::SurrogateRows rows(c.arguments[after].values.data(), n, B);
        result = arvel::surrogateTest(e, samples, dx, dy, c.k, rows, B, threads,
                                      values.data());
    } else {
        B = static_cast<std::size_t>(c.arguments[after].values[0]);
        values.resize(B);
        const auto seed = static_cast<std::uint64_t>(c.arguments[after + 1].values[0]);
        const auto m = static_cast<std::size_t>(c.arguments[after + 2].values[0]);
        const arvel::SurrogateRows rows =
            arvel::SurrogateRows::drawn(samples, dx + dy, seed, m, threads);
        result = arvel::surrogateTest(e, samples, dx, dy, c.k, rows, B, threads,
                                      values.data());
    }
    if (null != nullptr) *null = values;
    return result;
}

// A matrix of the core from a case's argument.
void toMatrix(const Argument& a, arvel::CMatrix& m)
{
    m.resize(static_cast<int>(a.m), static_cast<int>(a.n));
    std::copy(a.values.begin(), a.values.end(), m.data);
}

// The core's transfer entropy of a value case of teksg_internal (first =
// 0) or of surrogates_internal('teksg', ...) (first = 1), at its one
// delay: the estimate, and with `out` given the local values, or the
// surrogates' estimates.
double expectedTransfer(const Case& c, std::size_t first, std::vector<double>* out)
{
    const std::vector<Argument>& a = c.arguments;
    arvel::CMatrix x, y, w;
    toMatrix(a[first], x);
    toMatrix(a[first + 1], y);
    toMatrix(a[first + 2], w);
    const std::vector<double>& v = a[first + 4].values;
    arvel::TransferSettings s;
    s.k = c.k;
    s.targetHistory = static_cast<int>(v[0]);
    s.targetTau = static_cast<int>(v[1]);
    s.sourceHistory = static_cast<int>(v[2]);
    s.sourceTau = static_cast<int>(v[3]);
    s.theiler = static_cast<std::size_t>(v[4]);
    s.conditionHistory = static_cast<int>(v[5]);
    s.conditionTau = static_cast<int>(v[6]);
    s.conditionDelay = static_cast<int>(v[7]);
    const std::vector<int> delays = {static_cast<int>(a[first + 5].values[0])};
    std::vector<std::size_t> lengths;
    for (double l : a[first + 6].values) lengths.push_back(static_cast<std::size_t>(l));
    const arvel::TransferEntropy te(x, y, w.cols() > 0 ? &w : nullptr, lengths, s,
                                    delays[0], 2);
    double value = 0.0;
    const std::size_t after = first + 7;
    std::vector<double> values;
    if (first == 0) {
        values.resize(static_cast<std::size_t>(x.rows()));
        arvel::transferTest(te, delays, arvel::TransferSurrogates(), 0, 2, &value,
                            nullptr, out != nullptr ? values.data() : nullptr);
    } else {
        arvel::TransferSurrogates surrogates;
        std::size_t B = 0;
        if (a.size() == after + 1) {
            surrogates.kind = arvel::TransferSurrogates::given;
            surrogates.permutations = a[after].values.data();
            B = a[after].n;
        } else {
            std::string shuffle;
            for (double ch : a[after + 2].values) shuffle += static_cast<char>(ch);
            surrogates.kind = shuffle == "trials" ? arvel::TransferSurrogates::trials
                                                  : arvel::TransferSurrogates::circular;
            surrogates.seed = static_cast<std::uint64_t>(a[after + 1].values[0]);
            B = static_cast<std::size_t>(a[after].values[0]);
        }
        values.resize(B);
        arvel::transferTest(te, delays, surrogates, B,
                            arvel::threadCount(static_cast<std::size_t>(-1)), &value,
                            values.data(), nullptr);
    }
    if (out != nullptr) *out = values;
    return value;
}

// Whether a case calls surrogates_internal('teksg', ...).
bool transferSurrogates(const Case& c)
{
    if (c.invoked != "surrogates_internal" || c.arguments.empty()) return false;
    std::string name;
    for (double v : c.arguments[0].values) name += static_cast<char>(v);
    return name == "teksg";
}

// The core's estimate for a value case, from the same samples, and with
// `local` given its local values (for surrogates_internal, the null).
double expectedValue(const Case& c, std::vector<double>* local)
{
    if (c.invoked == "teksg_internal") return expectedTransfer(c, 0, local);
    if (transferSurrogates(c)) return expectedTransfer(c, 1, local);
    if (c.invoked == "surrogates_internal") return expectedSurrogates(c, local);
    const Argument& x = c.arguments[0];
    const std::size_t sets = c.invoked == "miksg_internal"    ? 2
                             : c.invoked == "cmiksg_internal" ? 3
                                                              : 0;
    if (sets > 0) {
        std::vector<const std::vector<double>*> values;
        std::vector<std::size_t> columns;
        for (std::size_t s = 0; s < sets; ++s) {
            values.push_back(&c.arguments[s].values);
            columns.push_back(c.arguments[s].n);
        }
        return arvel_test::coreKsg(values, columns, x.m, c.k, local);
    }
    const bool mi = c.invoked != "entkl_internal";
    return arvel_test::coreEstimate(x.values,
                                    mi ? &c.arguments[1].values : nullptr,
                                    x.m, x.n, c.k, local);
}

mxArray* makeInput(const Argument& a)
{
    return standinCreateArray(a.m, a.n, a.classId, a.complex, a.sparse,
                              a.claimsOnly ? nullptr : a.values.data());
}

bool inputUnchanged(const mxArray* array, const Argument& a)
{
    if (a.claimsOnly || a.classId != mxDOUBLE_CLASS || a.sparse) return true;
    const double* pr = mxGetPr(array);
    return a.values.empty() ||
           std::memcmp(pr, a.values.data(), 8 * a.values.size()) == 0;
}

// Runs one case; returns the failures' descriptions (empty when it passed).
// The module's first call fills its function table, which lives as long as
// the module; its heap is counted from the second call on.
std::vector<std::string> runCase(MexFunction mexFunction, const Case& c,
                                 double expected,
                                 const std::vector<double>& expectedLocal,
                                 double& got, std::vector<double>& gotLocal,
                                 bool countHeap)
{
    std::vector<std::string> failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };

    std::vector<mxArray*> inputs;
    for (const Argument& a : c.arguments) inputs.push_back(makeInput(a));
    static char sentinel;
    mxArray* const unset = reinterpret_cast<mxArray*>(&sentinel);
    mxArray* outputs[4] = {unset, unset, unset, unset};
    const mxArray** prhs = const_cast<const mxArray**>(inputs.data());

    standinSetFunctionName(c.invoked.c_str());
    standinClearPrinted();
    const int arraysBefore = standinCreatedCount();
    const long blocksBefore = heapBlocks();
    bool raised = false;
    HostError error{};
    try {
        mexFunction(c.outputs, outputs, static_cast<int>(inputs.size()), prhs);
    } catch (const HostError& e) {
        raised = true;
        error = e;
    }
    const long blocksAfter = heapBlocks();
    const int arraysMade = standinCreatedCount() - arraysBefore;
    const std::string printed = standinPrinted();

    check(!countHeap || blocksAfter == blocksBefore,
          "the module kept " + std::to_string(blocksAfter - blocksBefore) +
              " heap block(s)");
    // The second slot holds the local values of a value case that asked
    // for them; no other slot past the first is ever written.
    const bool local = c.outcome == Outcome::value && c.outputs >= 2;
    for (int slot = local ? 2 : 1; slot < 4; ++slot)
        check(outputs[slot] == unset,
              "output slot " + std::to_string(slot) + " was written");
    for (std::size_t i = 0; i < inputs.size(); ++i)
        check(inputUnchanged(inputs[i], c.arguments[i]),
              "input " + std::to_string(i + 1) + " was changed");

    switch (c.outcome) {
    case Outcome::value: {
        check(!raised, std::string("error raised: ") + error.message);
        check(printed.empty(), "printed: " + printed);
        check(arraysMade == (local ? 2 : 1),
              std::to_string(arraysMade) + " arrays created, not " +
                  (local ? "2" : "1"));
        if (local) {
            const mxArray* l = outputs[1];
            if (l == unset || !standinWasCreated(l) ||
                standinClassOf(l) != mxDOUBLE_CLASS || mxIsComplex(l) ||
                mxGetM(l) != expectedLocal.size() || mxGetN(l) != 1) {
                check(false, "no n x 1 real double of local values");
            } else {
                gotLocal.assign(mxGetPr(l), mxGetPr(l) + mxGetM(l));
                check(std::memcmp(gotLocal.data(), expectedLocal.data(),
                                  8 * gotLocal.size()) == 0,
                      "local values differ from the core's");
            }
        }
        const mxArray* r = outputs[0];
        if (r == unset || !standinWasCreated(r)) {
            check(false, "no result in the first output slot");
            break;
        }
        check(standinClassOf(r) == mxDOUBLE_CLASS && !mxIsComplex(r) &&
                  mxGetM(r) == 1 && mxGetN(r) == 1,
              "the result is not a 1 x 1 real double");
        got = mxGetPr(r)[0];
        check(sameBits(got, expected),
              "value " + show(got) + ", core " + show(expected));
        break;
    }
    case Outcome::error:
        check(raised, "no error raised");
        if (raised)
            check(c.message == error.message,
                  std::string("message \"") + error.message + "\"");
        check(printed.empty(), "printed: " + printed);
        check(arraysMade == 0 && outputs[0] == unset, "an output was set");
        break;
    case Outcome::notFound: {
        const std::string want =
            "Function '" + c.invoked + "' not found in mex file\n";
        check(!raised, std::string("error raised: ") + error.message);
        check(printed == want, "printed \"" + printed + "\"");
        check(arraysMade == 0 && outputs[0] == unset, "an output was set");
        break;
    }
    }

    for (int slot = 0; slot < 2; ++slot)
        if (outputs[slot] != unset && standinWasCreated(outputs[slot]))
            standinDestroyArray(outputs[slot]);
    for (mxArray* a : inputs) standinDestroyArray(a);
    return failures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s MODULE CASES [VALUES_OUT] [PASSES]\n", argv[0]);
        return 2;
    }
    std::vector<Case> cases;
    std::string problem;
    if (!arvel_test::readCases(argv[2], cases, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    const MexFunction mexFunction = loadModule(argv[1]);
    if (mexFunction == nullptr) {
        std::fprintf(stderr, "no mexFunction in %s\n", argv[1]);
        return 2;
    }
    standinSetErrorHandler(&arvel_test::throwHostError);
    const int passes = argc > 4 ? std::atoi(argv[4]) : 3;

    std::vector<double> expected(cases.size(), 0.0);
    std::vector<std::vector<double>> expectedLocal(cases.size());
    int skipped = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (!c.skipped.empty()) {
            ++skipped;
            std::printf("SKIP line %d: %s: %s\n", c.line, c.name.c_str(),
                        c.skipped.c_str());
        } else if (c.outcome == Outcome::value) {
            expected[i] = expectedValue(
                c, c.outputs >= 2 ? &expectedLocal[i] : nullptr);
        }
    }

    FILE* values = argc > 3 ? std::fopen(argv[3], "w") : nullptr;
    int failed = 0, run = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            if (!c.skipped.empty()) continue;
            double got = 0.0;
            std::vector<double> gotLocal;
            const std::vector<std::string> failures = runCase(
                mexFunction, c, expected[i], expectedLocal[i], got, gotLocal,
                run > 0);
            ++run;
            if (!failures.empty()) {
                ++failed;
                std::printf("FAIL pass %d, line %d: %s [%s(%s)]\n", pass + 1,
                            c.line, c.name.c_str(), c.invoked.c_str(),
                            c.argumentText.c_str());
                for (const std::string& f : failures)
                    std::printf("     %s\n", f.c_str());
            }
            if (values != nullptr && pass == 0 && c.outcome == Outcome::value) {
                std::fprintf(values, "%s\t%s", c.name.c_str(), show(got).c_str());
                for (std::size_t j = 0; j < gotLocal.size(); ++j)
                    std::fprintf(values, "%s%s", j == 0 ? "\t" : " ",
                                 show(gotLocal[j]).c_str());
                std::fprintf(values, "\n");
            }
        }
    if (values != nullptr) std::fclose(values);
    std::printf("%d of %d calls passed (%zu cases, %d passes)\n", run - failed,
                run, cases.size(), passes);
    if (skipped > 0)
        std::printf("%d cases skipped: they cannot be made on this host\n",
                    skipped);
    return failed == 0 ? 0 : 1;
}
