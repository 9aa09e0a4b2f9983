// Stand-in libmx: arrays, kept in a fixed table so that every array the
// plug-in creates is seen by the test host.
#include "standin.h"

#include <cstdlib>
#include <cstring>

// createdByPlugin separates arrays of mxCreateNumericMatrix_730 from those the test host made; pr
// holds elementSize bytes per element, whatever its pointer type says.
struct mxArray_tag {
    std::size_t m, n;
    mxClassID classId;
    bool complex, sparse;
    bool createdByPlugin;
    double* pr;  // real data (of the class's element size), or null
    double* pi;  // imaginary data, or null
};

namespace {

// live holds every array not yet destroyed, in no order; creating the 4097th aborts.
const int kMaxArrays = 4096;
mxArray* live[kMaxArrays];
int liveCount = 0;

std::size_t elementSize(mxClassID c)
{
    switch (c) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    default: return 1;
    }
}

void* allocate(std::size_t bytes)
{
    // A zero-byte request asks calloc for one byte, so a null result means only failure; the
    // memory starts zeroed.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (p == nullptr) std::abort();
    return p;
}

mxArray* track(mxArray* a)
{
    if (liveCount == kMaxArrays) std::abort();
    live[liveCount++] = a;
    return a;
}

}  // namespace

extern "C" {

mxArray* standinCreateArray(std::size_t m, std::size_t n, mxClassID classId,
                            bool complex, bool sparse, const double* values)
{
    // Because the block is zeroed, pr and pi stay null when values is null, which mxGetString
    // reports as no characters.
    mxArray* a = static_cast<mxArray*>(allocate(sizeof(mxArray)));
    a->m = m;
    a->n = n;
    a->classId = classId;
    a->complex = complex;
    a->sparse = sparse;
    a->createdByPlugin = false;
    if (values != nullptr) {
        // A sparse array keeps one value per column: a 1000 x 3 sparse array gets 3.
        const std::size_t count = sparse ? n : m * n;
        const std::size_t bytes = count * elementSize(classId);
        a->pr = static_cast<double*>(allocate(bytes));
        // Only doubles and characters take the values; other classes keep zeroed data, and a
        // complex array's imaginary part is zeroed.
        if (classId == mxDOUBLE_CLASS)
            std::memcpy(a->pr, values, bytes);
        if (classId == mxCHAR_CLASS) {
            // Characters as 16-bit codes, as the hosts hold them.
            unsigned short* chars = reinterpret_cast<unsigned short*>(a->pr);
            for (std::size_t i = 0; i < count; ++i)
                chars[i] = static_cast<unsigned short>(values[i]);
        }
        if (complex) a->pi = static_cast<double*>(allocate(bytes));
    }
    return track(a);
}

void standinDestroyArray(mxArray* array)
{
    for (int i = 0; i < liveCount; ++i)
        if (live[i] == array) {
            // The last entry fills the freed slot, so removal needs no shifting.
            live[i] = live[--liveCount];
            std::free(array->pr);
            std::free(array->pi);
            std::free(array);
            return;
        }
    // An array not in the table, such as one already destroyed, aborts.
    std::abort();  // not an array of this host
}

int standinCreatedCount(void)
{
    int count = 0;
    for (int i = 0; i < liveCount; ++i) count += live[i]->createdByPlugin;
    return count;
}

bool standinWasCreated(const mxArray* array)
{
    for (int i = 0; i < liveCount; ++i)
        if (live[i] == array) return array->createdByPlugin;
    return false;
}

mxClassID standinClassOf(const mxArray* array) { return array->classId; }

std::size_t mxGetM(const mxArray* array) { return array->m; }
std::size_t mxGetN(const mxArray* array) { return array->n; }
double* mxGetPr(const mxArray* array) { return array->pr; }
bool mxIsDouble(const mxArray* array)
{
    return array->classId == mxDOUBLE_CLASS;
}
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }

mxArray* mxCreateNumericMatrix_730(std::size_t m, std::size_t n,
                                   mxClassID classid, mxComplexity flag)
{
    mxArray* a = static_cast<mxArray*>(allocate(sizeof(mxArray)));
    a->m = m;
    a->n = n;
    a->classId = classid;
    a->complex = flag == mxCOMPLEX;
    a->sparse = false;
    a->createdByPlugin = true;
    // With m or n zero, allocate still gives one byte, so pr of a created array is never null.
    a->pr = static_cast<double*>(allocate(m * n * elementSize(classid)));
    if (a->complex)
        a->pi = static_cast<double*>(allocate(m * n * elementSize(classid)));
    return track(a);
}

bool mxIsChar(const mxArray* array) { return array->classId == mxCHAR_CLASS; }

int mxGetString_730(const mxArray* array, char* buffer, mwSize length)
{
    // The characters as bytes, cut to length - 1 and ended with a zero;
    // 1 when they did not all fit or the array holds no characters.
    if (length == 0) return 1;
    if (array->classId != mxCHAR_CLASS || array->pr == nullptr) {
        buffer[0] = '\0';
        return 1;
    }
    const std::size_t count = array->m * array->n;
    const unsigned short* chars = reinterpret_cast<const unsigned short*>(array->pr);
    std::size_t i = 0;
    // A 2 x 3 char array read with length 4 copies three characters, ends them at buffer[3] and
    // returns 1, since 3 < 6; with length 7 all six fit and it returns 0. Codes above 255 do not
    // survive the narrowing to char.
    for (; i < count && i + 1 < length; ++i)
        buffer[i] = static_cast<char>(chars[i]);
    buffer[i] = '\0';
    return i == count ? 0 : 1;
}

void mxDestroyArray(mxArray* array)
{
    // Null is ignored; any other pointer must be live.
    if (array != nullptr) standinDestroyArray(array);
}

}  // extern "C"
