// The C23 strtoul that Arvel.mexa64 gives its static runtime on top of the
// old strtoul (src/mex/glibcCompat.cpp): a table of inputs, with the value,
// the end position and errno that C23 prescribes for each; errno is left
// alone but on overflow. Where glibc has its own C23 strtoul (2.38 and
// later), each case is also compared with it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" unsigned long __wrap___isoc23_strtoul(const char*, char**, int);

// glibc's own, which its headers only name through redirections of strtoul.
#if defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 38)
#define ARVEL_GLIBC_C23_STRTOUL 1
extern "C" unsigned long __isoc23_strtoul(const char*, char**, int);
#endif
#endif

namespace {

struct Case {
    const char* text;
    int base;
    unsigned long value;
    int consumed;  // characters read
    bool overflow;
};

const Case kCases[] = {
    {"0b101", 0, 5, 5, false},
    {"0B11x", 2, 3, 4, false},
    {"  -0b1", 0, ULONG_MAX, 6, false},
    {"\t-0b1", 2, ULONG_MAX, 5, false},
    {"-0bz", 0, 0, 2, false},      // "-0": the b starts no binary number
    {"+0b10", 2, 2, 5, false},
    {"0b2", 0, 0, 1, false},        // no binary digit: the 0 alone
    {"0b", 2, 0, 1, false},
    {"0b101", 10, 0, 1, false},     // other bases: no prefix
    {"0b101", 16, 0xb101, 5, false},
    {"0x1f", 0, 31, 4, false},
    {"017", 0, 15, 3, false},
    {"12345", 10, 12345, 5, false},
    {"", 10, 0, 0, false},
    {"0b11111111111111111111111111111111111111111111111111111111111111111", 0,
     ULONG_MAX, 67, true},
    {"-0b11111111111111111111111111111111111111111111111111111111111111111", 0,
     ULONG_MAX, 68, true},
};

}  // namespace

int main()
{
    int failed = 0;
    for (const Case& c : kCases) {
        char* end = nullptr;
        errno = EDOM;  // a value no strtoul sets
        const unsigned long value = __wrap___isoc23_strtoul(c.text, &end, c.base);
        const bool overflow = errno == ERANGE;
        const bool errnoKept = overflow || errno == EDOM;
        const long consumed = end - c.text;
#if defined(ARVEL_GLIBC_C23_STRTOUL)
        char* glibcEnd = nullptr;
        const unsigned long glibcValue = __isoc23_strtoul(c.text, &glibcEnd, c.base);
        if (glibcValue != value || glibcEnd != end) {
            std::printf("FAIL: \"%s\" in base %d: %lu, %ld characters; glibc's"
                        " own: %lu, %ld characters\n", c.text, c.base, value,
                        consumed, glibcValue, static_cast<long>(glibcEnd - c.text));
            failed = 1;
        }
#endif
        if (value != c.value || consumed != c.consumed || overflow != c.overflow ||
            !errnoKept) {
            std::printf("FAIL: \"%s\" in base %d: %lu, %ld characters, errno %d;"
                        " expected %lu, %d characters%s\n",
                        c.text, c.base, value, consumed, errno, c.value, c.consumed,
                        c.overflow ? ", ERANGE" : "");
            failed = 1;
        }
    }
    std::printf("%zu strtoul cases, %s\n", sizeof kCases / sizeof kCases[0],
                failed ? "some failed" : "all as C23 reads them");
    return failed;
}
