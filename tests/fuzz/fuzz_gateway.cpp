// Coverage-guided fuzz target of the plug-in's gateway on the stand-in host.
//
// Each input is decoded into one call of mexFunction: the invoked name, the
// numbers of inputs and outputs, and every input's class, complexity,
// sparsity, shape and values. The outcome the call must have follows from
// those arguments alone (expectedCall), and the call must end that way:
//   - a value: a 1 x 1 real double in the first output slot, nothing
//     printed, and equal bit for bit to the core's estimate of the same
//     samples with the same k. With two outputs or more the second slot
//     holds the local values, an n x 1 real double equal to the core's.
//     surrogates_internal fills as many slots as outputs are asked for, up
//     to three: its estimate is the estimator's own; the second slot holds
//     the B x 1 null, equal to the core's surrogate test wherever the rows
//     are known (given, or drawn from a seed given or returned); the third
//     the 1 x 1 seed used (NaN for given rows). No other array is created;
//   - for teksg_internal, a 1 x U real double of the transfer entropy at
//     each of the U delays and with two outputs the R x U local values (R
//     the stacked rows), all equal bit for bit to the core's
//     (TransferEntropy, transferTest); for surrogates_internal('teksg',
//     ...) the 1 x U values, the B x U null, equal to the core's wherever
//     the surrogates are known, and the seed;
//   - an error: exactly the plug-in's message for the first fault of the
//     arguments, through mexErrMsgTxt, with no array created;
//   - a name the module does not provide: its not-found line printed.
// In every case no other slot is written, the inputs are unchanged,
// nothing but the host's error leaves mexFunction, and (under
// AddressSanitizer) no heap block allocated during the call outlives it.
// A breach prints what happened and aborts, which libFuzzer reports.
//
// Input bytes (reading past the end gives 0):
//   name       see pickName; a name of the input's own takes a length byte
//              and that many bytes
//   counts     nrhs = c % 6, nlhs = c / 6 % 4; for surrogates_internal,
//              which takes up to 12 inputs, below 200 nrhs = c % 10,
//              nlhs = c / 10 % 4, from 200 on (d = c - 200) nrhs =
//              10 + d % 3, nlhs = d / 3 % 4; for teksg_internal, below 192
//              nrhs = 7, nlhs = c % 4, from 192 on nrhs = c % 9,
//              nlhs = c / 9 % 4
//   per input  class, flags (complex: 3 of bits 0-1, sparse: 3 of bits 2-3),
//              rows, columns (see pickCount), then a value mode and its
//              bytes (see fillValues, and fillPermutations for the rows P
//              of surrogates_internal); a char array takes its class, flags
//              (bit 0: a column) and one byte for its text (see pickText)
//   transfer   the arguments of a transfer entropy (X, Y, W, k, settings,
//              delays, lengths) are read in the order X, Y, W, settings,
//              delays, lengths, k, then the rest, so that k and P can be
//              drawn around the embedded rows. Y's and W's rows are mostly
//              X's, and the sample arrays mostly have few columns (see
//              pickRows, pickColumns). After its class and flags, k,
//              settings, delays, lengths, B and the seed take a mode byte
//              that picks mostly valid values or, now and then, one entry
//              spoiled or the generic shape and values (see decodeRole)
//   interrupt  for a call that estimates, the same call again with the
//              host's Ctrl-C at this poll (0: not made)
// Arrays hold at most kMaxElements values. A sample array whose shape must
// be refused as too large for an int is made as a claim without data, as a
// host could never hand over its data, and so is a P whose shape must be
// refused; other oversized shapes are cut down, but those of a transfer
// entropy's series, which are claims too: a call of them that must give a
// value is skipped. Calls whose searches would be slow (see work) are
// skipped, so that executions stay fast.
#include "messages.h"
#include "neighbours.h"
#include "standin.h"
#include "surrogates.h"
#include "test_host.h"
#include "transfer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#if defined(ARVEL_FUZZ_REPLAY)
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);

#if defined(__SANITIZE_ADDRESS__)
#define ARVEL_FUZZ_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARVEL_FUZZ_HEAP 1
#endif
#endif

#if defined(ARVEL_FUZZ_HEAP)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t),
    void (*freeHook)(const volatile void*));
#endif

namespace {

const std::size_t kMaxElements = 4096;
const std::size_t kMaxWork = 65536;

using namespace arvel::msg;

// ---- Heap blocks of a call --------------------------------------------------
#if defined(ARVEL_FUZZ_HEAP)
thread_local bool counting = false;
long netBlocks = 0;
void onMalloc(const volatile void*, std::size_t)
{
    if (counting) ++netBlocks;
}
void onFree(const volatile void*)
{
    if (counting) --netBlocks;
}
#endif

void startCounting()
{
#if defined(ARVEL_FUZZ_HEAP)
    netBlocks = 0;
    counting = true;
#endif
}

// Whether blocks are counted: off while the target copies what it checks.
void countBlocks(bool on)
{
#if defined(ARVEL_FUZZ_HEAP)
    counting = on;
#else
    (void)on;
#endif
}

// Blocks allocated and not freed since startCounting.
long stopCounting()
{
#if defined(ARVEL_FUZZ_HEAP)
    counting = false;
    return netBlocks;
#else
    return 0;
#endif
}

// ---- Decoding ---------------------------------------------------------------
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : p_(data), end_(data + size)
    {
    }
    unsigned byte() { return p_ < end_ ? *p_++ : 0u; }
    unsigned u16()
    {
        const unsigned hi = byte();
        return (hi << 8) | byte();
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    double f64()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

std::string padded(const char* head, std::size_t length)
{
    std::string s(head);
    s.resize(length, 'x');
    return s;
}

// Mostly the six keys; otherwise a near miss, a name around the gateway's
// 64-byte buffer or the key's small-string limit, a name longer than the
// host keeps, or the input's own bytes. (The committed inputs' bytes keep
// their names: 0, 40, 100, 120, 170 and the near misses.)
std::string pickName(Reader& in)
{
    const unsigned s = in.byte();
    if (s < 32) return "entkl_internal";
    if (s < 80) return "surrogates_internal";
    if (s < 104) return "mikl_internal";
    if (s < 128) return "miksg_internal";
    if (s < 152) return "teksg_internal";
    if (s < 176) return "cmiksg_internal";
    if (s < 192) return "teksg_internal";
    switch (s % 16) {
    case 0: return "";
    case 1: return "Arvel";
    case 2: return "ENTKL_internal";
    case 3: return "entkl_interna";
    case 4: return "entkl_internalx";
    case 5: return s < 224 ? "xmikl_internal" : "teksg_interna";
    case 6: return s < 224 ? "mikl_internal " : "teksg";
    case 7: return s < 224 ? "mikl" : "cmiksg_internal_";
    case 8: return "entkl_internal_";
    case 9: return s < 224 ? "mikl_internal_xyz" : "miksg";
    case 10: return padded("entkl_internal", 63);
    case 11: return padded("entkl_internal", 64);
    case 12: return padded("mikl_internal", 65);
    case 13: return padded("mikl_internal", 4095);
    case 14: return padded("entkl_internal", 5000);
    default: {
        const unsigned length = in.byte();
        std::string name;
        for (unsigned i = 0; i < length; ++i)
            name.push_back(static_cast<char>(in.byte()));
        return name;
    }
    }
}

// A row or column count: small, a 16-bit count, or one at or beyond the
// limits of a 32-bit count.
std::size_t pickCount(Reader& in)
{
    static const std::uint64_t big[16] = {
        2147483647u,          2147483648u,         2147483649u,
        4294967295u,          4294967296u,         4294967297u,
        4294967306u,          8589934592u,         65536u,
        32768u,               46341u,              1073741824u,
        3221225472u,          4611686018427387904u, 9223372036854775808u,
        UINT64_MAX};
    const unsigned s = in.byte();
    if (s < 0xE0) return s;
    if (s < 0xF0) return in.u16();
    // A host's counts are size_t: on a 32-bit host the largest is its own.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(big[s - 0xF0], SIZE_MAX));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDenorm = std::numeric_limits<double>::denorm_min();

double special(unsigned b)
{
    static const double table[32] = {
        kNaN,     -kNaN,      kInf,    -kInf,   0.0,     -0.0,
        kDenorm,  -kDenorm,   DBL_MIN, DBL_MIN / 3.0,    DBL_MAX,
        -DBL_MAX, 1e300,      -1e300,  1e-300,  1e154,   1e-162,
        1.0,      -1.0,       0.5,     9007199254740992.0,
        9007199254740994.0,   1e15,    3.0,     7.0,     0.1,
        3.141592653589793,    1e-12,   -5.0,    1e308,   2.0,
        1.0000000000000002};
    return table[b % 32];
}

// Values around the bounds of k for `rows` samples.
double kValue(unsigned b, std::size_t rows)
{
    const double n = static_cast<double>(rows);
    switch (b % 32) {
    case 0: return kNaN;
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return -1.0;
    case 4: return 0.0;
    case 5: return -0.0;
    case 6: return 0.5;
    case 7: return 0.9999999999999999;
    case 8: return 1.0;
    case 9: return 1.5;
    case 10: return 2.0;
    case 11: return 2.9;
    case 12: return 3.0;
    case 13: return n - 2.0;
    case 14: return n - 1.0;
    case 15: return n - 0.5;
    case 16: return n;
    case 17: return n + 1.0;
    case 18: return 2147483647.0;
    case 19: return 2147483648.0;
    case 20: return 2147483647.5;
    case 21: return 4294967297.0;
    case 22: return -2147483648.0;
    case 23: return -2147483649.0;
    case 24: return 1e300;
    case 25: return -1e300;
    case 26: return DBL_MIN;
    case 27: return kDenorm;
    case 28: return 9007199254740992.0;
    case 29: return DBL_MAX;
    case 30: return 4.0;
    default: return n - 1.0 + 0.999;
    }
}

// The fixed-seed uniform stream of the case table's U(m, n, seed).
std::vector<double> uniform(std::size_t count, std::uint32_t seed)
{
    std::vector<double> v(count);
    std::uint64_t state = seed;
    for (double& x : v) {
        state = (69069u * state + 1u) % 4294967296u;
        x = static_cast<double>(state) / 4294967296.0;
    }
    return v;
}

// m x n values, column-major, in one of ten kinds: uniform, raw bit
// patterns, special values, a small palette (exact duplicates), uniform with
// special values sprinkled in, an integer grid (duplicates and ties), scaled
// and offset uniform (huge, tiny and rounded-together magnitudes), constant
// columns, values around the bounds of k, and denormals.
std::vector<double> fillValues(Reader& in, std::size_t m, std::size_t n,
                               std::size_t sampleRows)
{
    const std::size_t count = m * n;
    std::vector<double> v;
    const unsigned mode = in.byte() % 10;
    if (count == 0) return v;  // n may be huge when m is 0
    switch (mode) {
    case 0:
        v = uniform(count, in.u32());
        break;
    case 1:
        for (std::size_t i = 0; i < count; ++i) v.push_back(in.f64());
        break;
    case 2:
        for (std::size_t i = 0; i < count; ++i) v.push_back(special(in.byte()));
        break;
    case 3: {
        const unsigned size = 1 + in.byte() % 4;
        std::vector<double> palette;
        for (unsigned i = 0; i < size; ++i)
            palette.push_back(special(in.byte()));
        for (std::size_t i = 0; i < count; ++i)
            v.push_back(palette[in.byte() % size]);
        break;
    }
    case 4: {
        v = uniform(count, in.u32());
        const unsigned sprinkled = in.byte() % 8;
        for (unsigned i = 0; i < sprinkled && count > 0; ++i) {
            const std::size_t at = in.u16() % count;
            v[at] = special(in.byte());
        }
        break;
    }
    case 5: {
        const double grid = 2.0 + static_cast<double>(in.byte() % 7);
        v = uniform(count, in.u32());
        for (double& x : v) x = std::floor(x * grid);
        break;
    }
    case 6: {
        static const double offsets[5] = {0.0, 1.0, 1e15, -1e300,
                                          4503599627370496.0};
        const int exponent = static_cast<int>(in.byte() % 250) * 5 / 2 - 312;
        const double offset = offsets[in.byte() % 5];
        v = uniform(count, in.u32());
        const double scale = std::pow(10.0, exponent);
        for (double& x : v) x = offset + x * scale;
        break;
    }
    case 7:
        v.resize(count);
        for (std::size_t j = 0; j < n; ++j) {
            const double c = special(in.byte());
            for (std::size_t i = 0; i < m; ++i) v[i + j * m] = c;
        }
        break;
    case 8:
        for (std::size_t i = 0; i < count; ++i)
            v.push_back(kValue(in.byte(), sampleRows));
        break;
    default: {
        const int scale = static_cast<int>(in.byte() % 52);
        v = uniform(count, in.u32());
        for (double& x : v)
            x = std::ldexp(std::floor(x * 16.0), scale) * kDenorm;
        break;
    }
    }
    return v;
}

// The rows P of surrogates_internal, m x n: columns that are permutations
// of 1 ... m (the identity, or shuffled from a seed), possibly with one
// entry spoiled, or any values (fillValues).
std::vector<double> fillPermutations(Reader& in, std::size_t m, std::size_t n,
                                     std::size_t sampleRows)
{
    const unsigned mode = in.byte() % 4;
    if (mode == 0) return fillValues(in, m, n, sampleRows);
    const std::size_t count = m * n;
    std::vector<double> v(count);
    const std::vector<double> u = uniform(count, in.u32());
    if (count == 0) return v;  // n may be huge when m is 0
    for (std::size_t j = 0; j < n; ++j) {
        double* column = v.data() + j * m;
        for (std::size_t i = 0; i < m; ++i)
            column[i] = static_cast<double>(i + 1);
        if (mode == 1) continue;
        for (std::size_t i = m; i-- > 1;) {  // Fisher-Yates
            const auto r = static_cast<std::size_t>(
                u[j * m + i] * static_cast<double>(i + 1));
            std::swap(column[i], column[r]);
        }
    }
    if (mode == 3) {
        // Out of range, not whole, not a number, or a row twice.
        const std::size_t at = in.u16() % count;
        const std::size_t next = at % m + 1 < m ? at + 1 : at + 1 - m;
        switch (in.byte() % 8) {
        case 0: v[at] = 0.0; break;
        case 1: v[at] = static_cast<double>(m + 1); break;
        case 2: v[at] += 0.5; break;
        case 3: v[at] = kNaN; break;
        case 4: v[at] = v[next]; break;
        case 5: v[at] = -v[at]; break;
        case 6: v[at] = std::nextafter(v[at], kInf); break;
        default: v[at] = special(in.byte()); break;
        }
    }
    return v;
}

// The text of a char array: mostly an estimator's name; otherwise another
// function's name, one longer than the module's 8-byte buffer, another
// case, a name with a character more that still fits the buffer, a
// prefix, or nothing. Where the call wants a shuffle, mostly 'circular'
// or 'trials'; otherwise a near miss, one that just fits the module's
// 16-byte buffer, one that does not, or nothing.
const char* pickText(unsigned b, bool shuffle)
{
    static const char* const texts[32] = {
        "mikl",    "miksg",  "cmiksg",  "teksg",  "mikl",    "miksg",
        "cmiksg",  "teksg",  "miksg",   "teksg",  "entkl",   "miksg_internal",
        "",        "MIKL",   "cmiksgx", "miks",   "mikl",    "miksg",
        "cmiksg",  "teksg",  "teksgx",  "TEKSG",  "teksg_",  "teks",
        "circular", "trials", "cmiksg", "teksg",  "mikl",    "miksg",
        "teksg",   "cmiksg"};
    static const char* const shuffles[16] = {
        "circular", "trials",   "circular", "trials",   "circular",
        "trials",   "circular", "trials",   "circula",  "circularx",
        "Trials",   "teksg",    "",         "circular_______",
        "trials__________", "trials "};
    return shuffle ? shuffles[b % 16] : texts[b % 32];
}

struct Input {
    mxClassID classId = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    bool claimsOnly = false;
    std::size_t m = 0, n = 0;
    std::vector<double> values;  // m * n, column-major (padded for sparse);
                                 // a char array's character codes
};

mxClassID pickClass(unsigned b)
{
    static const mxClassID others[] = {
        mxSINGLE_CLASS, mxINT32_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,
        mxUINT8_CLASS,  mxINT64_CLASS,  mxCELL_CLASS,    mxSTRUCT_CLASS,
        mxFUNCTION_CLASS, mxUNKNOWN_CLASS, mxUINT64_CLASS, mxINT8_CLASS};
    if (b % 16 < 10) return mxDOUBLE_CLASS;
    return others[(b / 16) % 12];
}

// Whether the m x n shape exceeds what a sample matrix may be: a count
// beyond the int range, or more than INT_MAX elements once `joined` copies
// of it sit side by side.
bool beyondInt(std::size_t m, std::size_t n, std::size_t joined)
{
    const std::uint64_t limit = INT_MAX;
    return m > limit || n > limit / joined ||
           std::uint64_t{m} * n * joined > limit;
}

// What an input is to the call it is made for.
enum class Role { plain, k, settings, delays, lengths, count, seed, shuffle };

const std::size_t kAnyRows = SIZE_MAX;

struct Position {
    bool sample = false;         // a sample array
    std::size_t joined = 1;      // copies of its shape the too-large check joins
    std::size_t sampleRows = 0;  // the samples' rows (values around k); of a
                                 // transfer entropy, the embedded rows (for
                                 // k and P) or the stacked ones (lengths)
    bool permutations = false;   // surrogates_internal's P
    // A transfer entropy's arguments: what the input stands for, whether an
    // oversized shape is a claim (a series), the rows it mostly has
    // (kAnyRows: none), and the fewest columns it mostly has (-1: any
    // count).
    Role role = Role::plain;
    bool claimOversized = false;
    std::size_t likelyRows = kAnyRows;
    int fewColumns = -1;
};

// Rows: mostly those the position suggests.
std::size_t pickRows(Reader& in, const Position& at)
{
    if (at.likelyRows == kAnyRows) return pickCount(in);
    return in.byte() < 200 ? at.likelyRows : pickCount(in);
}

// Columns: mostly fewColumns to fewColumns + 2.
std::size_t pickColumns(Reader& in, const Position& at)
{
    if (at.fewColumns < 0) return pickCount(in);
    const unsigned b = in.byte();
    return b < 0xC0 ? static_cast<std::size_t>(at.fewColumns) + b % 3 : pickCount(in);
}

// A value that spoils a setting, a delay or a trial's length, or (the
// largest int, -0) one that passes a check but asks for a long history or
// window.
double spoiler(unsigned b)
{
    static const double table[16] = {
        0.0,  -1.0, 0.5, kNaN, kInf, -kInf, 2147483648.0, 1e300,
        1.0000000000000002, 2147483647.0, -0.0, 2.5, -2147483648.0,
        4294967297.0, DBL_MIN, 9007199254740994.0};
    return table[b % 16];
}

// The shape of a short vector: a row, or with `column` a column.
void vectorShape(Input& a, std::size_t count, bool column)
{
    a.m = column ? count : 1;
    a.n = column ? 1 : count;
}

// The values of a transfer entropy's argument other than its series, from
// a mode byte: mostly valid ones (small whole k, settings, delays and B,
// lengths that add up to the stacked rows, an empty or small seed), now and
// then with one entry spoiled; false (mode 0 of 8, 0 of 4 for k, B and the
// seed) leaves the generic shape and values to the caller.
bool decodeRole(Reader& in, const Position& at, Input& a)
{
    const unsigned mode = in.byte();
    switch (at.role) {
    case Role::k:
        if (mode % 4 == 0) return false;
        a.m = a.n = 1;
        a.values = {mode % 4 == 1 ? kValue(in.byte(), at.sampleRows)
                                  : 1.0 + in.byte() % 4};
        return true;
    case Role::count:
        if (mode % 4 == 0) return false;
        a.m = a.n = 1;
        a.values = {1.0 + in.byte() % 6};
        return true;
    case Role::seed:
        if (mode % 4 == 0) return false;
        if (mode % 4 == 1) {
            // Empty: 0 x 0, 0 x 1 or 1 x 0.
            a.m = mode / 4 % 3 == 2 ? 1 : 0;
            a.n = mode / 4 % 3 == 1 ? 1 : 0;
            return true;
        }
        a.m = a.n = 1;
        a.values = {static_cast<double>(in.u16())};
        return true;
    case Role::settings: {
        // [ky ty lx tx theiler lw tw c]: histories and spacings 1 to 3, the
        // window mostly 0 and up to 3, the condition's delay 0 to 2; as a
        // row, a column, or now and then 2 x 4 or 4 x 2.
        if (mode % 8 == 0) return false;
        const unsigned shape = mode / 8 % 8;
        a.m = shape < 4 ? 1 : shape < 7 ? 8 : 2 + 2 * (mode / 64 % 2);
        a.n = 8 / a.m;
        for (int i = 0; i < 8; ++i) {
            const unsigned b = in.byte();
            a.values.push_back(i == 4   ? (b % 8 < 5 ? 0.0 : b % 8 - 4.0)
                               : i == 7 ? b % 3
                                        : 1.0 + b % 3);
        }
        if (mode % 8 == 1) {
            const unsigned spoilt = in.byte() % 8;
            a.values[spoilt] = spoiler(in.byte());
        }
        return true;
    }
    case Role::delays: {
        // Mostly one delay, up to five, each from 1 to 4.
        if (mode % 8 == 0) return false;
        static const std::size_t counts[8] = {1, 1, 1, 1, 2, 2, 3, 5};
        const std::size_t U = counts[in.byte() % 8];
        vectorShape(a, U, (mode / 8) % 2 != 0);
        for (std::size_t i = 0; i < U; ++i) a.values.push_back(1.0 + in.byte() % 4);
        if (mode % 8 == 1) {
            const std::size_t spoilt = in.byte() % U;
            a.values[spoilt] = spoiler(in.byte());
        }
        return true;
    }
    case Role::lengths: {
        // One to four trials that add up to the stacked rows R: of one
        // length (fewer trials where R does not divide), or cut at points
        // drawn from the bytes.
        if (mode % 8 == 0) return false;
        const std::uint64_t R = at.sampleRows;
        static const std::size_t counts[8] = {1, 1, 1, 1, 2, 2, 3, 4};
        std::size_t T = counts[in.byte() % 8];
        std::vector<std::uint64_t> lengths;
        if (in.byte() % 2 == 0) {
            while (R % T != 0) --T;
            lengths.assign(T, R / T);
        } else {
            std::vector<std::uint64_t> cuts{0, R};
            for (std::size_t t = 1; t < T; ++t)
                cuts.push_back(static_cast<std::uint64_t>(
                    static_cast<double>(R) * (in.u16() / 65536.0)));
            std::sort(cuts.begin(), cuts.end());
            for (std::size_t t = 0; t < T; ++t) lengths.push_back(cuts[t + 1] - cuts[t]);
        }
        vectorShape(a, T, (mode / 8) % 2 != 0);
        for (const std::uint64_t l : lengths) a.values.push_back(static_cast<double>(l));
        if (mode % 8 == 1) {
            double& v = a.values[in.byte() % T];
            switch (in.byte() % 8) {
            case 0: v += 1.0; break;
            case 1: v -= 1.0; break;
            case 2: v += 0.5; break;
            case 3: v = -v; break;
            case 4: v = static_cast<double>(R) + 1.0; break;
            default: v = spoiler(in.byte()); break;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

Input makeInput(Reader& in, const Position& at)
{
    Input a;
    const unsigned classByte = in.byte();
    // Where a shuffle's text is wanted, mostly a char array.
    a.classId = at.role == Role::shuffle && classByte % 16 < 12 ? mxCHAR_CLASS
                                                                 : pickClass(classByte);
    const unsigned flags = in.byte();
    if (a.classId == mxCHAR_CLASS) {
        // A row of character codes, or with bit 0 a column; no text: 0 x 0.
        const std::string text = pickText(in.byte(), at.role == Role::shuffle);
        const bool column = (flags & 1u) != 0;
        a.m = text.empty() ? 0 : column ? text.size() : 1;
        a.n = text.empty() ? 0 : column ? 1 : text.size();
        for (const char ch : text)
            a.values.push_back(static_cast<unsigned char>(ch));
        return a;
    }
    a.complex = (flags & 3u) == 3u;
    a.sparse = (flags & 12u) == 12u;
    if (at.role != Role::plain && at.role != Role::shuffle && decodeRole(in, at, a)) {
        if (a.sparse && a.values.size() < a.n) a.values.resize(a.n, 0.0);
        return a;
    }
    a.m = pickRows(in, at);
    a.n = pickColumns(in, at);
    // The stand-in gives a sparse array one element per column.
    const bool fits = (a.m == 0 || a.n <= kMaxElements / a.m) &&
                      (!a.sparse || a.n <= kMaxElements);
    if (!fits) {
        // A sparse array is refused by its class before it is read, a P not
        // of the samples' rows or with too many columns by its shape; a
        // transfer entropy's series are read only by a call that gives a
        // value, which is then skipped.
        if (a.sparse || (at.sample && beyondInt(a.m, a.n, at.joined)) ||
            at.claimOversized ||
            (at.permutations &&
             (a.m != at.sampleRows || a.n > static_cast<std::size_t>(INT_MAX)))) {
            a.claimsOnly = true;
            return a;
        }
        a.m = std::min(a.m, kMaxElements);
        a.n = std::min(a.n, kMaxElements / std::max<std::size_t>(a.m, 1));
    }
    const std::size_t rows = at.sample ? a.m : at.sampleRows;
    a.values = at.permutations ? fillPermutations(in, a.m, a.n, rows)
                               : fillValues(in, a.m, a.n, rows);
    if (a.sparse && a.values.size() < a.n) a.values.resize(a.n, 0.0);
    return a;
}

// ---- The outcome the arguments call for -------------------------------------
enum class Kind { value, error, notFound };

// A transfer entropy's arguments as the model reads them: settings [ky ty
// lx tx theiler lw tw c], the delays, the trials' lengths, the stacked rows
// R, the first row embedded in every trial and the embedded rows N.
struct Transfer {
    bool condition = false;
    std::uint64_t s[8] = {};
    std::vector<int> delays;
    int smallest = 0, largest = 0;
    std::vector<std::size_t> lengths;
    std::uint64_t stacked = 0;
    std::uint64_t first = 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;  // of the embedded matrix
};

struct Expected {
    Kind kind = Kind::value;
    const char* message = nullptr;
    int k = 1;
    // A value of surrogates_internal: its estimator, the sample arrays
    // (after the estimator's name), and the B surrogates' rows: given (P),
    // or drawn from the seed given or, with an empty one, a fresh seed,
    // over all rows or among the m nearest in Z.
    bool surrogates = false;
    arvel::Estimator estimator = arvel::Estimator::mikl;
    std::size_t sets = 0;
    bool given = false;
    std::size_t B = 0;
    bool drawSeed = false;
    double seed = 0.0;
    std::size_t neighbours = 0;
    // A transfer entropy (teksg_internal, or with surrogates, 'teksg'): its
    // arguments, and the surrogates' kind (circular, trials or given).
    bool transfer = false;
    Transfer t;
    arvel::TransferSurrogates::Kind shuffle = arvel::TransferSurrogates::circular;
};

Expected refused(const char* message)
{
    Expected e;
    e.kind = Kind::error;
    e.message = message;
    return e;
}

// The output slots a value call fills.
int slotsFilled(const Expected& e, int nlhs)
{
    if (e.surrogates) return std::min(std::max(nlhs, 1), 3);
    return nlhs >= 2 ? 2 : 1;
}

// The number of sample arrays of a KSG entry point, or 0.
std::size_t ksgSets(const std::string& name)
{
    if (name == "miksg_internal") return 2;
    if (name == "cmiksg_internal") return 3;
    return 0;
}

// The text of a char array as the module reads it into a buffer of
// `buffer` bytes: false when it holds no characters or they do not fit
// with the zero.
bool charText(const Input& a, std::size_t buffer, std::string& text)
{
    if (a.classId != mxCHAR_CLASS || a.values.empty() || a.values.size() >= buffer)
        return false;
    text.clear();
    for (const double code : a.values) text.push_back(static_cast<char>(code));
    return true;
}

// The estimator a char array names, as the module reads it: at most 7
// characters (its buffer holds 8 with the zero), one of the three names.
bool namesEstimator(const Input& a, arvel::Estimator& e)
{
    std::string text;
    if (!charText(a, 8, text)) return false;
    if (text == "mikl") e = arvel::Estimator::mikl;
    else if (text == "miksg") e = arvel::Estimator::miksg;
    else if (text == "cmiksg") e = arvel::Estimator::cmiksg;
    else return false;
    return true;
}

// Whether a char array names the transfer entropy, as the module reads it.
bool namesTransfer(const Input& a)
{
    std::string text;
    return charText(a, 8, text) && text == "teksg";
}

std::size_t estimatorSets(arvel::Estimator e)
{
    return e == arvel::Estimator::cmiksg ? 3 : 2;
}

bool realDoubles(const Input* a, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (a[i].classId != mxDOUBLE_CLASS || a[i].complex || a[i].sparse)
            return false;
    return true;
}

// The first fault of mikl's samples a[0] and a[1], of `count` inputs: the
// shapes (too large, unequal), then the classes, then no columns.
const char* miklSamplesFault(const Input* a, std::size_t count)
{
    if (beyondInt(a[0].m, a[0].n, 2) || beyondInt(a[1].m, a[1].n, 2))
        return kTooLarge;
    if (a[0].m != a[1].m || a[0].n != a[1].n) return kSizeDiffers;
    if (!realDoubles(a, count)) return kNotRealDouble;
    if (a[0].n == 0) return kNoColumns;
    return nullptr;
}

// The first fault of the shapes of `sets` sample arrays side by side: a
// count beyond the int range, the joined columns or elements beyond it,
// then unequal row counts.
const char* jointShapeFault(const Input* a, std::size_t sets)
{
    const std::uint64_t limit = INT_MAX;
    std::uint64_t columns = 0, most = 0;
    for (std::size_t s = 0; s < sets; ++s) {
        if (a[s].m > limit || a[s].n > limit) return kTooLarge;
        columns += a[s].n;
        most = std::max<std::uint64_t>(most, a[s].m);
    }
    if (columns > limit || most * columns > limit) return kTooLarge;
    for (std::size_t s = 1; s < sets; ++s)
        if (a[s].m != a[0].m) return kRowsDiffer;
    return nullptr;
}

// The first fault of the `sets` KSG sample arrays at a, of `count` inputs:
// the shapes; the classes; a set without columns.
const char* ksgSamplesFault(const Input* a, std::size_t sets,
                            std::size_t count)
{
    if (const char* fault = jointShapeFault(a, sets)) return fault;
    if (!realDoubles(a, count)) return kNotRealDouble;
    for (std::size_t s = 0; s < sets; ++s)
        if (a[s].n == 0) return kNoColumns;
    return nullptr;
}

// k from its argument's first value: a number, at least 1, below the rows.
const char* kFault(const Input& kArg, std::size_t rows, int& k)
{
    if (kArg.m == 0 || kArg.n == 0) return kKNotANumber;
    const double v = kArg.values[0];
    if (std::isnan(v)) return kKNotANumber;
    if (v < 1.0) return kKBelowOne;
    if (v >= 2147483648.0) return kKTooLarge;
    k = static_cast<int>(v);
    if (static_cast<std::size_t>(k) >= rows) return kKTooLarge;
    return nullptr;
}

// The first fault of a KSG call: the number of inputs, the samples, then k,
// 3 by default.
Expected expectedKsg(std::size_t sets, const std::vector<Input>& in)
{
    Expected e;
    const std::size_t nrhs = in.size();
    if (nrhs < sets || nrhs > sets + 1)
        return refused(sets == 2 ? kMiklCount : kCmiksgCount);
    const char* fault = ksgSamplesFault(in.data(), sets, nrhs);
    e.k = 3;
    if (!fault && nrhs == sets + 1) fault = kFault(in.back(), in[0].m, e.k);
    if (!fault && static_cast<std::size_t>(e.k) >= in[0].m) fault = kKTooLarge;
    return fault ? refused(fault) : e;
}

// A whole number in [low, high] from a 1 x 1 array.
bool wholeScalar(const Input& a, double low, double high, double& v)
{
    if (a.m != 1 || a.n != 1) return false;
    v = a.values[0];
    return v >= low && v <= high && v == std::floor(v);
}

// ---- Transfer entropy ----
bool wholeIn(double v, double low, double high)
{
    return v >= low && v <= high && v == std::floor(v);
}

// A non-empty row or column.
bool isVector(const Input& a)
{
    return (a.m == 1 || a.n == 1) && a.m != 0 && a.n != 0;
}

// The first fault of a transfer entropy's settings a[4], delays a[5] and
// trials' lengths a[6], of series of t.stacked rows (at most INT_MAX) with
// a condition or not (t.condition): 8 whole numbers (histories and
// spacings from 1, the window and the condition's delay from 0, all up to
// the int range); a vector of whole delays from 1; a vector of whole
// lengths from 0 that add up to the rows exactly; and embedded rows.
// Fills in t.
const char* transferRows(const Input* a, Transfer& t)
{
    const std::uint64_t most = INT_MAX;
    const Input& settings = a[4];
    if (settings.m * settings.n != 8 || settings.values.size() < 8) return kBadSettings;
    for (std::size_t i = 0; i < 8; ++i) {
        const double v = settings.values[i];
        if (!wholeIn(v, i == 4 || i == 7 ? 0.0 : 1.0, static_cast<double>(most)))
            return kBadSettings;
        t.s[i] = static_cast<std::uint64_t>(v);
    }
    const Input& delays = a[5];
    if (!isVector(delays) || delays.values.size() < delays.m * delays.n) return kBadDelays;
    t.delays.clear();
    for (std::size_t i = 0; i < delays.m * delays.n; ++i) {
        const double v = delays.values[i];
        if (!wholeIn(v, 1.0, static_cast<double>(most))) return kBadDelays;
        t.delays.push_back(static_cast<int>(v));
    }
    t.smallest = *std::min_element(t.delays.begin(), t.delays.end());
    t.largest = *std::max_element(t.delays.begin(), t.delays.end());

    // The first row of each trial whose whole past is in the trial.
    const std::uint64_t* s = t.s;
    t.first = std::max((s[0] - 1) * s[1] + 1,
                       (s[2] - 1) * s[3] + static_cast<std::uint64_t>(t.largest));
    if (t.condition) t.first = std::max(t.first, (s[5] - 1) * s[6] + s[7]);

    const Input& lengths = a[6];
    if (!isVector(lengths) || lengths.values.size() < lengths.m * lengths.n)
        return kBadLengths;
    std::uint64_t sum = 0;
    t.lengths.clear();
    t.rows = 0;
    for (std::size_t i = 0; i < lengths.m * lengths.n; ++i) {
        const double v = lengths.values[i];
        if (!wholeIn(v, 0.0, static_cast<double>(t.stacked))) return kBadLengths;
        const auto length = static_cast<std::uint64_t>(v);
        sum += length;
        t.lengths.push_back(static_cast<std::size_t>(length));
        t.rows += length > t.first ? length - t.first : 0;
    }
    if (sum != t.stacked) return kBadLengths;
    if (t.rows == 0) return kNoRows;
    return nullptr;
}

// The first fault of a transfer entropy's seven arguments at a (X, Y, W,
// k, settings, delays, lengths), in the order the plug-in checks them: the
// classes of all seven; the shapes of X, Y and, with columns, W side by
// side; X and Y without columns; the settings, delays and lengths; the
// embedded matrix's elements beyond the int range; k against the embedded
// rows; and more embedded rows than k + 2 W. Fills in t and k.
const char* transferFault(const Input* a, Transfer& t, int& k)
{
    if (!realDoubles(a, 7)) return kNotRealDouble;
    t.condition = a[2].n > 0;
    if (const char* fault = jointShapeFault(a, t.condition ? 3 : 2)) return fault;
    if (a[0].n == 0 || a[1].n == 0) return kNoColumns;
    t.stacked = a[0].m;
    if (const char* fault = transferRows(a, t)) return fault;
    const std::uint64_t* s = t.s;
    t.columns = s[2] * a[0].n + a[1].n + s[0] * a[1].n + (t.condition ? s[5] * a[2].n : 0);
    const std::uint64_t most = INT_MAX;
    if (t.columns > most || t.columns * t.rows > most) return kTooLarge;
    if (const char* fault = kFault(a[3], static_cast<std::size_t>(t.rows), k)) return fault;
    if (t.rows <= static_cast<std::uint64_t>(k) + 2 * s[4]) return kTooFewRows;
    return nullptr;
}

// teksg_internal: seven inputs, then their first fault.
Expected expectedTeksg(const std::vector<Input>& in)
{
    if (in.size() != 7) return refused(kTeksgCount);
    Expected e;
    e.transfer = true;
    if (const char* fault = transferFault(in.data(), e.t, e.k)) return refused(fault);
    return e;
}

// Whether the n x B values are columns of permutations of 1 ... n.
bool permutationColumns(const std::vector<double>& P, std::size_t n, std::size_t B)
{
    std::vector<bool> seen(n);
    for (std::size_t b = 0; b < B; ++b) {
        std::fill(seen.begin(), seen.end(), false);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = P[i + b * n];
            if (!wholeIn(v, 1.0, static_cast<double>(n))) return false;
            const auto row = static_cast<std::size_t>(v) - 1;
            if (seen[row]) return false;
            seen[row] = true;
        }
    }
    return true;
}

// The rotations that keep a trial's source beyond the window at every
// delay exist where length >= 2 (W + 1) + the delays' spread.
bool rotates(std::uint64_t length, const Transfer& t)
{
    return length >= 2 * (t.s[4] + 1) + static_cast<std::uint64_t>(t.largest - t.smallest);
}

// surrogates_internal('teksg', X, Y, W, k, settings, delays, lengths, P)
// or (..., lengths, B, seed, shuffle): the number of inputs; the seven
// arguments as teksg_internal checks them; then P's class and shape (N
// rows, N the embedded rows, and 1 to INT_MAX columns), or B's and the
// seed's classes, B, the seed, the shuffle's text, and what the shuffle
// needs of every trial (circular: rotations in each trial that embeds a
// row; trials: one length); last, when the estimate starts, P's columns.
Expected expectedTransferSurrogates(const std::vector<Input>& in)
{
    const std::size_t count = in.size() - 1;
    Expected e;
    e.surrogates = true;
    e.transfer = true;
    e.given = count == 8;
    if (!e.given && count != 10) return refused(kSurrogatesCount);
    const Input* args = in.data() + 1;
    if (const char* fault = transferFault(args, e.t, e.k)) return refused(fault);
    const Input& after = args[7];
    if (e.given) {
        e.shuffle = arvel::TransferSurrogates::given;
        if (!realDoubles(&after, 1)) return refused(kNotRealDouble);
        if (after.m != e.t.rows || after.n == 0 ||
            after.n > static_cast<std::size_t>(INT_MAX))
            return refused(kBadPermutations);
        e.B = after.n;
        if (!permutationColumns(after.values, after.m, e.B))
            return refused(kBadPermutations);
        return e;
    }
    if (!realDoubles(&after, 2)) return refused(kNotRealDouble);
    double v = 0.0;
    if (!wholeScalar(after, 1.0, 2147483647.0, v)) return refused(kBadSurrogateCount);
    e.B = static_cast<std::size_t>(v);
    const Input& seed = args[8];
    e.drawSeed = seed.m == 0 || seed.n == 0;
    if (!e.drawSeed && !wholeScalar(seed, 0.0, 9007199254740992.0, e.seed))
        return refused(kBadSeed);
    std::string text;
    if (!charText(args[9], 16, text) || (text != "circular" && text != "trials"))
        return refused(kUnknownShuffle);
    e.shuffle = text == "circular" ? arvel::TransferSurrogates::circular
                                   : arvel::TransferSurrogates::trials;
    for (const std::size_t length : e.t.lengths) {
        if (e.shuffle == arvel::TransferSurrogates::circular && length > e.t.first &&
            !rotates(length, e.t))
            return refused(kShortTrials);
        if (e.shuffle == arvel::TransferSurrogates::trials && length != e.t.lengths[0])
            return refused(kTrialLengthsDiffer);
    }
    return e;
}

// The first fault of a surrogates_internal call ('teksg' has its own,
// above): the estimator's name; the number of inputs; the samples as their estimator checks them, with the
// classes of every input after the name; k, which has no default; then
// P's shape, or B, the seed and m; last, when the estimate starts, P's
// columns.
Expected expectedSurrogates(const std::vector<Input>& in)
{
    Expected e;
    if (!in.empty() && namesTransfer(in[0])) return expectedTransferSurrogates(in);
    if (in.empty() || !namesEstimator(in[0], e.estimator))
        return refused(kUnknownEstimator);
    e.surrogates = true;
    e.sets = estimatorSets(e.estimator);
    const std::size_t nrhs = in.size();
    e.given = nrhs == e.sets + 3;
    if (!e.given && nrhs != e.sets + 5) return refused(kSurrogatesCount);
    const Input* args = in.data() + 1;
    const std::size_t count = nrhs - 1;
    const char* fault = e.estimator == arvel::Estimator::mikl
                            ? miklSamplesFault(args, count)
                            : ksgSamplesFault(args, e.sets, count);
    const std::size_t rows = args[0].m;
    if (!fault) fault = kFault(args[e.sets], rows, e.k);
    if (fault) return refused(fault);
    const Input& after = args[e.sets + 1];
    if (e.given) {
        if (after.m != rows || after.n == 0 ||
            after.n > static_cast<std::size_t>(INT_MAX))
            return refused(kBadPermutations);
        e.B = after.n;
        if (!arvel::SurrogateRows::arePermutations(after.values.data(), rows,
                                                   e.B))
            return refused(kBadPermutations);
        return e;
    }
    double v = 0.0;
    if (!wholeScalar(after, 1.0, 2147483647.0, v))
        return refused(kBadSurrogateCount);
    e.B = static_cast<std::size_t>(v);
    const Input& seed = args[e.sets + 2];
    e.drawSeed = seed.m == 0 || seed.n == 0;
    if (!e.drawSeed && !wholeScalar(seed, 0.0, 9007199254740992.0, e.seed))
        return refused(kBadSeed);
    const double most = e.estimator == arvel::Estimator::cmiksg
                            ? static_cast<double>(std::min<std::size_t>(rows, 1000))
                            : 0.0;
    if (!wholeScalar(args[e.sets + 3], 0.0, most, v))
        return refused(kBadShuffleNeighbours);
    e.neighbours = static_cast<std::size_t>(v);
    return e;
}

// The first fault, in the order the plug-in checks: the number of inputs;
// for entropy the classes, then the sample shape (too large, no columns);
// for mutual information the shapes (too large, unequal), then the
// classes, then no columns; k (a number, at least 1, below the row count);
// and without k at least two samples. The KSG estimators, the surrogates
// and the transfer entropy have theirs above.
Expected expectedCall(const std::string& name, const std::vector<Input>& in)
{
    Expected e;
    if (const std::size_t sets = ksgSets(name)) return expectedKsg(sets, in);
    if (name == "surrogates_internal") return expectedSurrogates(in);
    if (name == "teksg_internal") return expectedTeksg(in);
    const bool mi = name == "mikl_internal";
    if (!mi && name != "entkl_internal") {
        e.kind = Kind::notFound;
        return e;
    }
    const std::size_t nrhs = in.size();
    if (!mi && (nrhs < 1 || nrhs > 2)) return refused(kEntklCount);
    if (mi && (nrhs < 2 || nrhs > 3)) return refused(kMiklCount);
    const char* fault = nullptr;
    if (mi) {
        fault = miklSamplesFault(in.data(), nrhs);
    } else if (!realDoubles(in.data(), nrhs)) {
        fault = kNotRealDouble;
    } else if (beyondInt(in[0].m, in[0].n, 1)) {
        fault = kTooLarge;
    } else if (in[0].n == 0) {
        fault = kNoColumns;
    }
    const std::size_t rows = in[0].m;
    if (!fault && nrhs == (mi ? 3u : 2u))
        fault = kFault(in.back(), rows, e.k);
    else if (!fault && rows < 2)
        fault = kKTooLarge;
    return fault ? refused(fault) : e;
}

// The searches of a value call, roughly: rows * (k + 1) for an estimate,
// B + 1 estimates for surrogates_internal, and the m nearest rows of each
// row for its local shuffles. A transfer entropy's estimate searches past
// the 2 W rows of each one's window and over its embedded columns, at each
// delay, for each surrogate (a circular one serves every delay), and fills
// R x U local values or B x U null ones.
std::uint64_t work(const Expected& e, const std::vector<Input>& in)
{
    if (e.transfer) {
        const Transfer& t = e.t;
        const double U = static_cast<double>(t.delays.size());
        const double B = static_cast<double>(e.B);
        const double estimate =
            static_cast<double>(t.rows) *
            static_cast<double>(static_cast<std::uint64_t>(e.k) + 1 + 2 * t.s[4] + t.columns);
        const double estimates =
            U + (e.shuffle == arvel::TransferSurrogates::circular ? B : B * U);
        const double total = estimate * estimates +
                             (static_cast<double>(t.stacked) + B) * U;
        return total < 1e18 ? static_cast<std::uint64_t>(total) : UINT64_MAX;
    }
    const std::uint64_t rows = in[e.surrogates ? 1 : 0].m;
    const std::uint64_t estimate = rows * (static_cast<std::uint64_t>(e.k) + 1);
    if (!e.surrogates) return estimate;
    return (e.B + 1) * estimate + rows * e.neighbours;
}

// The core's estimate of the samples at `in` by the entry point `name`.
double coreValue(const std::string& name, const Input* in, int k,
                 std::vector<double>* local)
{
    if (const std::size_t sets = ksgSets(name)) {
        std::vector<const std::vector<double>*> values;
        std::vector<std::size_t> columns;
        for (std::size_t s = 0; s < sets; ++s) {
            values.push_back(&in[s].values);
            columns.push_back(in[s].n);
        }
        return arvel_test::coreKsg(values, columns, in[0].m, k, local);
    }
    const bool mi = name == "mikl_internal";
    return arvel_test::coreEstimate(in[0].values, mi ? &in[1].values : nullptr,
                                    in[0].m, in[0].n, k, local);
}

const char* entryPoint(arvel::Estimator e)
{
    switch (e) {
    case arvel::Estimator::mikl: return "mikl_internal";
    case arvel::Estimator::miksg: return "miksg_internal";
    default: return "cmiksg_internal";
    }
}

// The core's surrogate test of a surrogates_internal call, its B null
// values into null: the rows given, or drawn from seed.
void coreNull(const Expected& e, const std::vector<Input>& in, double seed,
              std::vector<double>& null)
{
    const std::size_t n = in[1].m;
    std::size_t total = 0;
    for (std::size_t s = 1; s <= e.sets; ++s) total += in[s].n;
    arvel::CMatrix samples;
    samples.resize(static_cast<int>(n), static_cast<int>(total));
    double* out = samples.data;
    for (std::size_t s = 1; s <= e.sets; ++s)
        out = std::copy(in[s].values.begin(), in[s].values.end(), out);
    const int dx = static_cast<int>(in[1].n);
    const int dy = static_cast<int>(in[2].n);
    const unsigned threads = arvel::threadCount(static_cast<std::size_t>(-1));
    null.assign(e.B, 0.0);
    if (e.given) {
        const arvel::SurrogateRows rows(in[e.sets + 2].values.data(), n, e.B);
        arvel::surrogateTest(e.estimator, samples, dx, dy, e.k, rows, e.B,
                             threads, null.data());
        return;
    }
    const arvel::SurrogateRows rows = arvel::SurrogateRows::drawn(
        samples, dx + dy, static_cast<std::uint64_t>(seed), e.neighbours, threads);
    arvel::surrogateTest(e.estimator, samples, dx, dy, e.k, rows, e.B, threads,
                         null.data());
}

// ---- The call ---------------------------------------------------------------
using arvel_test::HostError;

struct Call {
    std::string name;
    int nlhs = 0;
    const std::vector<Input>* inputs = nullptr;
};

[[noreturn]] void fail(const Call& c, const std::string& what)
{
    std::fprintf(stderr,
                 "FUZZ FINDING: %s\n  call: '%.80s'%s, nlhs %d, nrhs %zu\n",
                 what.c_str(), c.name.c_str(),
                 c.name.size() > 80 ? "..." : "", c.nlhs, c.inputs->size());
    for (const Input& a : *c.inputs) {
        std::string text;
        if (a.classId == mxCHAR_CLASS)
            for (const double code : a.values) text.push_back(static_cast<char>(code));
        std::fprintf(stderr,
                     "  input: class %d%s%s %zu x %zu%s, first value %.17g%s%s%s\n",
                     static_cast<int>(a.classId), a.complex ? " complex" : "",
                     a.sparse ? " sparse" : "", a.m, a.n,
                     a.claimsOnly ? " (no data)" : "",
                     a.values.empty() ? 0.0 : a.values[0],
                     a.classId == mxCHAR_CLASS ? ", text '" : "", text.c_str(),
                     a.classId == mxCHAR_CLASS ? "'" : "");
    }
    std::abort();
}

bool isMessage(const char* text)
{
    for (const char* m : kAll)
        if (std::strcmp(text, m) == 0) return true;
    return false;
}

bool sameValue(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 8) == 0;
}

// What an output slot held after a call.
struct Slot {
    bool written = false;     // set by the call
    bool made = false;        // to an array the module created
    bool realDouble = false;  // a real full double array
    std::size_t m = 0, n = 0;
    std::vector<double> values;  // a real double's m * n values

    // A real double of the module's, m x n.
    bool is(std::size_t rows, std::size_t cols) const
    {
        return made && realDouble && m == rows && n == cols;
    }
};

// What a call did, seen from the host.
struct Observed {
    bool raised = false;
    HostError error{};
    std::string printed;
    int arraysMade = 0;
    Slot slot[4];
    long leftBlocks = 0;
};

Observed callModule(const Call& c, const mxArray** prhs)
{
    static char sentinel;
    mxArray* const unset = reinterpret_cast<mxArray*>(&sentinel);
    mxArray* plhs[4] = {unset, unset, unset, unset};
    Observed o;
    standinClearPrinted();
    const int arraysBefore = standinCreatedCount();

    startCounting();
    try {
        mexFunction(c.nlhs, plhs, static_cast<int>(c.inputs->size()), prhs);
    } catch (const HostError& e) {
        o.raised = true;
        o.error = e;
    } catch (const std::exception& e) {
        stopCounting();
        fail(c, std::string("an exception left mexFunction: ") + e.what());
    } catch (...) {
        stopCounting();
        fail(c, "an unknown exception left mexFunction");
    }
    o.arraysMade = standinCreatedCount() - arraysBefore;
    for (int i = 0; i < 4; ++i) {
        Slot& slot = o.slot[i];
        slot.written = plhs[i] != unset;
        if (!slot.written || !standinWasCreated(plhs[i])) continue;
        const mxArray* a = plhs[i];
        slot.made = true;
        slot.realDouble = standinClassOf(a) == mxDOUBLE_CLASS && !mxIsComplex(a) &&
                          !mxIsSparse(a);
        slot.m = mxGetM(a);
        slot.n = mxGetN(a);
        if (slot.realDouble && slot.m * slot.n > 0) {
            countBlocks(false);  // the copy is the target's block
            slot.values.assign(mxGetPr(a), mxGetPr(a) + slot.m * slot.n);
            countBlocks(true);
        }
        standinDestroyArray(plhs[i]);
    }
    o.leftBlocks = stopCounting();
    o.printed = standinPrinted();
    return o;
}

const char* describe(const Expected& e)
{
    if (e.kind == Kind::value) return "a value";
    if (e.kind == Kind::notFound) return "the not-found line";
    return e.message;
}

// The third output of surrogates_internal, the seed used: NaN for given
// rows, the seed given, or a fresh one, whole and below 2^53, which then
// gives the rows. seed and known: the seed that gives the rows, and
// whether the rows are known.
void seedUsed(const Call& c, const Expected& want, const Observed& o,
              double& seed, bool& known)
{
    seed = want.seed;
    known = want.given || !want.drawSeed;
    if (c.nlhs < 3) return;
    if (!o.slot[2].is(1, 1)) fail(c, "no 1 x 1 real double in the third slot");
    const double t = o.slot[2].values[0];
    const bool right =
        want.given      ? std::isnan(t)
        : want.drawSeed ? t >= 0.0 && t < 9007199254740992.0 && t == std::floor(t)
                        : std::memcmp(&t, &want.seed, 8) == 0;
    if (!right) {
        char text[64];
        std::snprintf(text, sizeof text, "seed %.17g returned", t);
        fail(c, text);
    }
    if (want.drawSeed) {
        seed = t;  // the fresh seed, which gives the rows
        known = true;
    }
}

// The outputs of a surrogates_internal value: the estimate, the
// estimator's own on the samples; the B x 1 null, the core's surrogate
// test of the same rows where they are known; the seed used.
void checkSurrogates(const Call& c, const Expected& want, const Observed& o)
{
    const std::vector<Input>& inputs = *c.inputs;
    const double expected =
        coreValue(entryPoint(want.estimator), inputs.data() + 1, want.k, nullptr);
    const double value = o.slot[0].values[0];
    char text[160];
    if (!sameValue(value, expected)) {
        std::snprintf(text, sizeof text,
                      "value %.17g, the estimator's %.17g (k %d)", value,
                      expected, want.k);
        fail(c, text);
    }
    double seed = 0.0;
    bool rowsKnown = false;
    seedUsed(c, want, o, seed, rowsKnown);
    if (c.nlhs < 2) return;
    if (!o.slot[1].is(want.B, 1)) fail(c, "no B x 1 real double in the second slot");
    const std::vector<double>& local = o.slot[1].values;
    if (rowsKnown) {
        std::vector<double> null;
        coreNull(want, inputs, seed, null);
        if (!std::equal(local.begin(), local.end(), null.begin(), sameValue))
            fail(c, "the null differs from the core's surrogate test");
    } else if (std::isfinite(expected)) {
        // The rows are not known. A KSG estimate is finite or NaN; mikl's is
        // finite when every k-th neighbour distance in X and in Y is finite
        // and positive, and moving Y's rows keeps that, and makes the joint
        // ones finite and positive too.
        for (const double v : local)
            if (std::isinf(v)) fail(c, "an infinite null value");
    }
}

// The core's transfer entropy of the seven arguments at a, as the gateway
// forms it: the values at every delay, with B > 0 the B x U null of the
// call's surrogates (from seed, or the given P at a[7]), and with `local`
// the R x U local values.
struct CoreTransfer {
    std::vector<double> values, null, local;
};

void coreTransfer(const Call& c, const Input* a, const Expected& e, std::size_t B,
                  double seed, bool local, CoreTransfer& out)
{
    const Transfer& t = e.t;
    const int R = static_cast<int>(t.stacked);
    const auto matrix = [R](const Input& in, arvel::CMatrix& m) {
        m.resize(R, static_cast<int>(in.n));
        std::copy(in.values.begin(), in.values.end(), m.data);
    };
    arvel::CMatrix X, Y, W;
    matrix(a[0], X);
    matrix(a[1], Y);
    if (t.condition) matrix(a[2], W);
    arvel::TransferSettings s;
    s.k = e.k;
    s.targetHistory = static_cast<int>(t.s[0]);
    s.targetTau = static_cast<int>(t.s[1]);
    s.sourceHistory = static_cast<int>(t.s[2]);
    s.sourceTau = static_cast<int>(t.s[3]);
    s.theiler = static_cast<std::size_t>(t.s[4]);
    s.conditionHistory = static_cast<int>(t.s[5]);
    s.conditionTau = static_cast<int>(t.s[6]);
    s.conditionDelay = static_cast<int>(t.s[7]);
    arvel::TransferSurrogates surrogates;
    surrogates.kind = e.shuffle;
    surrogates.seed = static_cast<std::uint64_t>(seed);
    if (e.given) surrogates.permutations = a[7].values.data();

    const std::size_t U = t.delays.size();
    out.values.assign(U, 0.0);
    out.null.assign(B * U, 0.0);
    out.local.assign(local ? static_cast<std::size_t>(t.stacked) * U : 0, 0.0);
    const unsigned threads = arvel::threadCount(static_cast<std::size_t>(t.rows));
    try {
        const arvel::TransferEntropy te(X, Y, t.condition ? &W : nullptr, t.lengths, s,
                                        t.largest, threads);
        arvel::transferTest(te, t.delays, surrogates, B,
                            B > 0 ? arvel::threadCount(static_cast<std::size_t>(-1))
                                  : threads,
                            out.values.data(), B > 0 ? out.null.data() : nullptr,
                            local ? out.local.data() : nullptr);
    } catch (const std::exception& x) {
        fail(c, std::string("the core refused what the gateway estimated: ") + x.what());
    }
}

// Whether got equals want bit for bit (any NaN for a NaN), else a finding.
void sameValues(const Call& c, const char* what, const std::vector<double>& got,
                const std::vector<double>& want)
{
    if (got.size() != want.size()) fail(c, std::string(what) + ": not as many as the core's");
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!sameValue(got[i], want[i])) {
            char text[160];
            std::snprintf(text, sizeof text, "%s differ from the core's at %zu: %.17g, core %.17g",
                          what, i, got[i], want[i]);
            fail(c, text);
        }
}

// The outputs of a transfer entropy: the 1 x U values; the R x U local
// values, or with surrogates the B x U null and the seed; all equal to the
// core's wherever the surrogates are known. Where they are not, every null
// value is NaN where the values are (a non-finite sample) and finite
// elsewhere, and a circular surrogate's is the same at every delay.
void checkTransfer(const Call& c, const Expected& want, const Observed& o)
{
    const Input* args = c.inputs->data() + (want.surrogates ? 1 : 0);
    const Transfer& t = want.t;
    const std::size_t U = t.delays.size();
    if (!o.slot[0].is(1, U)) fail(c, "no 1 x U real double in the first slot");
    CoreTransfer core;
    if (!want.surrogates) {
        coreTransfer(c, args, want, 0, 0.0, c.nlhs >= 2, core);
        sameValues(c, "the values", o.slot[0].values, core.values);
        if (c.nlhs < 2) return;
        if (!o.slot[1].is(static_cast<std::size_t>(t.stacked), U)) fail(c, "no R x U real double in the second slot");
        sameValues(c, "the local values", o.slot[1].values, core.local);
        return;
    }
    double seed = 0.0;
    bool known = false;
    seedUsed(c, want, o, seed, known);
    const bool null = c.nlhs >= 2;
    coreTransfer(c, args, want, known && null ? want.B : 0, seed, false, core);
    sameValues(c, "the values", o.slot[0].values, core.values);
    if (!null) return;
    if (!o.slot[1].is(want.B, U)) fail(c, "no B x U real double in the second slot");
    const std::vector<double>& got = o.slot[1].values;
    if (known) {
        sameValues(c, "the null values", got, core.null);
        return;
    }
    const bool nonFinite = std::isnan(core.values[0]);
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (nonFinite ? !std::isnan(got[i]) : !std::isfinite(got[i]))
            fail(c, "a null value neither NaN with a non-finite sample nor finite");
        if (want.shuffle == arvel::TransferSurrogates::circular &&
            !sameValue(got[i], got[i % want.B]))
            fail(c, "a circular surrogate's null values differ between delays");
    }
}

void check(const Call& c, const Expected& want, const Observed& o,
           const std::vector<mxArray*>& arrays)
{
    const std::vector<Input>& inputs = *c.inputs;
    const int slots =
        want.kind == Kind::value && !o.raised ? slotsFilled(want, c.nlhs) : 1;
    for (int i = slots; i < 4; ++i)
        if (o.slot[i].written)
            fail(c, "output slot " + std::to_string(i + 1) + " was written");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& a = inputs[i];
        if (a.classId != mxDOUBLE_CLASS || a.sparse || a.claimsOnly ||
            a.values.empty())
            continue;
        if (std::memcmp(mxGetPr(arrays[i]), a.values.data(),
                        8 * a.values.size()) != 0)
            fail(c, "input " + std::to_string(i + 1) + " was changed");
    }
    if (o.leftBlocks != 0)
        fail(c, std::to_string(o.leftBlocks) +
                    " heap blocks allocated during the call outlived it");

    if (o.raised) {
        if (!isMessage(o.error.message))
            fail(c, std::string("not a message of the plug-in: ") +
                        o.error.message);
        if (want.kind != Kind::error ||
            std::strcmp(o.error.message, want.message) != 0)
            fail(c, std::string("error \"") + o.error.message +
                        "\" where the arguments call for " + describe(want));
        if (o.arraysMade != 0 || o.slot[0].written)
            fail(c, "an error left an output");
        if (!o.printed.empty()) fail(c, "an error also printed: " + o.printed);
        return;
    }
    if (want.kind == Kind::notFound) {
        const std::string line =
            "Function '" + c.name + "' not found in mex file\n";
        if (o.printed != line) fail(c, "printed \"" + o.printed + "\"");
        if (o.arraysMade != 0 || o.slot[0].written)
            fail(c, "not-found left an output");
        return;
    }
    if (want.kind == Kind::error)
        fail(c, std::string("returned where the arguments call for ") +
                    describe(want));
    if (!o.printed.empty()) fail(c, "a value call printed: " + o.printed);
    if (o.arraysMade != slots)
        fail(c, std::to_string(o.arraysMade) + " arrays created, not " +
                    std::to_string(slots));
    if (want.transfer) {
        checkTransfer(c, want, o);
        return;
    }
    if (!o.slot[0].is(1, 1)) fail(c, "no 1 x 1 real double in the first slot");
    if (want.surrogates) {
        checkSurrogates(c, want, o);
        return;
    }
    const bool local = slots == 2;
    std::vector<double> expectedLocal;
    const double expected = coreValue(c.name, inputs.data(), want.k,
                                      local ? &expectedLocal : nullptr);
    if (local && !(o.slot[1].is(expectedLocal.size(), 1) &&
                   std::equal(o.slot[1].values.begin(), o.slot[1].values.end(),
                              expectedLocal.begin(), sameValue)))
        fail(c, "no n x 1 local values in the second slot, equal to the core's");
    const double value = o.slot[0].values[0];
    if (!sameValue(value, expected)) {
        char text[128];
        std::snprintf(text, sizeof text, "value %.17g, core %.17g (k %d)",
                      value, expected, want.k);
        fail(c, text);
    }
}

void warmUp()
{
    // The heap blocks of a call are counted on the calling thread, where a
    // worker thread's start leaves blocks that the thread library keeps
    // for later threads, and where the worker's own blocks are not seen:
    // the calls run on the calling thread alone. The threaded path is the
    // sanitizer builds' and the allocation-failure test's.
    setenv("ARVEL_NUM_THREADS", "1", 1);
    // The module's first call fills its function table, which lives as long
    // as the module; later calls must leave no block behind.
    standinSetErrorHandler(&arvel_test::throwHostError);
    standinSetFunctionName("");
    mexFunction(1, nullptr, 0, nullptr);
    standinClearPrinted();
#if defined(ARVEL_FUZZ_HEAP)
    __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    warmUp();
    return 0;
}

namespace {

// The order the inputs are read in: ascending, but a transfer entropy's
// seven arguments after `offset` as X, Y, W, settings, delays, lengths and
// then k, so that k and P can be drawn around the embedded rows.
std::vector<std::size_t> decodingOrder(std::size_t nrhs, std::size_t offset,
                                       bool transfer)
{
    std::vector<std::size_t> order;
    static const std::size_t arguments[7] = {0, 1, 2, 4, 5, 6, 3};
    for (std::size_t i = offset; i < nrhs; ++i)
        if (!transfer || i >= offset + 7) order.push_back(i);
    if (transfer)
        for (std::size_t j = 7; j-- > 0;)
            if (offset + arguments[j] < nrhs)
                order.insert(order.begin(), offset + arguments[j]);
    return order;
}

// The embedded rows of the decoded arguments at args, or X's rows where
// they embed none or are not all there.
std::size_t embeddedRows(const Input* args, std::size_t count)
{
    if (count < 7 || args[0].m > static_cast<std::size_t>(INT_MAX))
        return count > 0 ? args[0].m : 0;
    Transfer t;
    t.condition = args[2].n > 0;
    t.stacked = args[0].m;
    return transferRows(args, t) == nullptr ? static_cast<std::size_t>(t.rows)
                                            : args[0].m;
}

// What argument j of a transfer entropy's `count` (those at args read so
// far) is: X, Y and W series, mostly of X's rows and of few columns (W
// mostly none to two), claims where oversized; k around the embedded rows;
// settings, delays, and lengths around the stacked rows; then for
// surrogates P of the embedded rows, or B, the seed and the shuffle.
Position transferPosition(std::size_t j, std::size_t count, const Input* args,
                          bool surrogates)
{
    Position at;
    if (j <= 2) {
        at.sample = true;
        at.claimOversized = true;
        at.fewColumns = j == 2 ? 0 : 1;
        if (j > 0) at.likelyRows = args[0].m;
        return at;
    }
    static const Role roles[4] = {Role::k, Role::settings, Role::delays, Role::lengths};
    if (j <= 6) {
        at.role = roles[j - 3];
        at.sampleRows = j == 3 ? embeddedRows(args, count) : args[0].m;
        return at;
    }
    if (!surrogates) return at;
    at.sampleRows = embeddedRows(args, count);
    if (count == 8 && j == 7) {
        at.permutations = true;
        at.likelyRows = at.sampleRows;
        at.fewColumns = 1;
        return at;
    }
    if (j == 7) at.role = Role::count;
    if (j == 8) at.role = Role::seed;
    if (j == 9) at.role = Role::shuffle;
    return at;
}

}  // namespace

// The calls interrupted so far.
long interruptedCalls = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size)
{
    Reader in(data, size);
    Call c;
    c.name = pickName(in);

    // The host keeps at most 4095 characters of a name, up to its first 0;
    // the module sees that.
    standinSetFunctionName(c.name.c_str());
    c.name = mexFunctionName();

    const bool surrogates = c.name == "surrogates_internal";
    bool transfer = c.name == "teksg_internal";
    const unsigned counts = in.byte();
    std::size_t nrhs = counts % 6;
    c.nlhs = static_cast<int>(counts / 6 % 4);
    if (surrogates) {
        // Up to 12 inputs: 'teksg' and its 11.
        nrhs = counts < 200 ? counts % 10 : 10 + (counts - 200) % 3;
        c.nlhs = static_cast<int>(counts < 200 ? counts / 10 % 4 : (counts - 200) / 3 % 4);
    } else if (transfer) {
        nrhs = counts < 192 ? 7 : counts % 9;
        c.nlhs = static_cast<int>(counts < 192 ? counts % 4 : counts / 9 % 4);
    }

    // The sample arrays of the call, and how many copies of an array's
    // shape the too-large check joins: for KSG an array refused by its own
    // elements is refused whatever the others are. surrogates_internal's
    // follow the estimator's name, which tells how many there are and
    // where P is. A transfer entropy's arguments follow it too, and are
    // read in their own order (transferPosition).
    const std::size_t sets = ksgSets(c.name);
    const std::size_t samples = sets > 0 ? sets : c.name == "mikl_internal" ? 2 : 1;
    std::vector<Input> inputs(nrhs);
    std::size_t offset = 0;
    if (surrogates && nrhs > 0) {
        inputs[0] = makeInput(in, Position());
        transfer = namesTransfer(inputs[0]);
        offset = 1;
    }
    for (const std::size_t i : decodingOrder(nrhs, offset, transfer)) {
        Position at;
        if (transfer) {
            at = transferPosition(i - offset, nrhs - offset, inputs.data() + offset,
                                  surrogates);
        } else if (surrogates) {
            arvel::Estimator e = arvel::Estimator::mikl;
            const std::size_t named =
                i > 0 && namesEstimator(inputs[0], e) ? estimatorSets(e) : 0;
            at.sample = i >= 1 && i <= named;
            at.joined = e == arvel::Estimator::mikl ? 2 : 1;
            at.sampleRows = i > 1 ? inputs[1].m : 0;
            at.permutations = named > 0 && nrhs == named + 3 && i == named + 2;
        } else {
            at.sample = i < samples;
            at.joined = sets > 0 ? 1 : samples;
            at.sampleRows = i == 0 ? 0 : inputs[0].m;
        }
        inputs[i] = makeInput(in, at);
    }
    c.inputs = &inputs;

    const Expected want = expectedCall(c.name, inputs);
    if (want.kind == Kind::value && work(want, inputs) > kMaxWork) return 0;
    // A transfer entropy's series made as claims hold no samples to
    // estimate.
    if (want.kind == Kind::value && want.transfer &&
        std::any_of(inputs.begin(), inputs.end(),
                    [](const Input& a) { return a.claimsOnly; }))
        return 0;

    std::vector<mxArray*> arrays;
    for (const Input& a : inputs)
        arrays.push_back(standinCreateArray(
            a.m, a.n, a.classId, a.complex, a.sparse,
            a.claimsOnly || a.values.empty() ? nullptr : a.values.data()));
    // Exactly nrhs pointers, so that a read past them is caught.
    std::vector<const mxArray*> prhsStore(arrays.begin(), arrays.end());
    const mxArray** prhs = prhsStore.data();

    const Observed seen = callModule(c, prhs);
    check(c, want, seen, arrays);

    // The host's Ctrl-C at the interrupt-th poll of the same call (0: none):
    // it ends with nothing raised, printed, created or left and the host
    // asked to act on its interrupt; a call that polls fewer times ends as
    // before.
    const unsigned interrupt = in.byte();
    if (want.kind == Kind::value && interrupt > 0) {
        standinInterruptAt(static_cast<long>(interrupt));
        const Observed stopped = callModule(c, prhs);
        const bool reached = standinInterruptPolls() >= static_cast<long>(interrupt);
        standinInterruptAt(0);
        if (!reached) {
            check(c, want, stopped, arrays);
        } else {
            ++interruptedCalls;
            if (stopped.raised) fail(c, "an interrupted call raised an error");
            if (stopped.arraysMade != 0 ||
                std::any_of(stopped.slot, stopped.slot + 4,
                            [](const Slot& s) { return s.written; }))
                fail(c, "an interrupted call wrote an output");
            if (!stopped.printed.empty()) fail(c, "an interrupted call printed");
            if (stopped.leftBlocks != 0) fail(c, "an interrupted call left heap");
            if (std::string(standinEvaluated()) != "1;\n")
                fail(c, "an interrupted call did not hand the host its interrupt");
        }
    }

    for (mxArray* a : arrays) standinDestroyArray(a);
    return 0;
}

#if defined(ARVEL_FUZZ_REPLAY)
// Without libFuzzer: runs every file named, or found in a folder named, once.
int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    warmUp();
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& entry : fs::directory_iterator(p))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        std::ifstream f(p, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", p.c_str());
            return 2;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed (%ld calls interrupted), no finding\n",
                files.size(), interruptedCalls);
    return files.empty() ? 1 : 0;
}
#endif
