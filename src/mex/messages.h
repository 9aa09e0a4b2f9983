// The texts of the plug-in's error reports, each with its newline: the
// gateway raises them, and the fuzz target checks that nothing else is
// raised.
#ifndef ARVEL_MESSAGES_H
#define ARVEL_MESSAGES_H

namespace arvel {
namespace msg {

// Each text ends with its newline. A const pointer at namespace scope has internal linkage, so
// each file that includes this header holds its own copy of these pointers. Whether copies that
// point at equal literals compare equal is left to the implementation, so a report is identified
// by its text.
const char* const kEntklCount = "Number of parameters must be 1 or 2\n";
const char* const kMiklCount = "Number of parameters must be 2 or 3\n";
const char* const kCmiksgCount = "Number of parameters must be 3 or 4\n";
const char* const kSizeDiffers = "Size of matrices must be the same\n";
const char* const kRowsDiffer =
    "Matrices must have the same number of rows\n";
// k must be below the sample size: with a sample size of 100, k may be at most 99.
const char* const kKTooLarge =
    "Nearest neighbour must be lower than sample size\n";
const char* const kKBelowOne = "Nearest neighbour must be at least 1\n";
const char* const kKNotANumber = "Nearest neighbour must be a number\n";
const char* const kNotRealDouble =
    "Inputs must be real full double matrices\n";
const char* const kNoColumns =
    "Sample matrices must have at least one column\n";
const char* const kTooLarge = "Sample matrices are too large\n";
const char* const kOutOfMemory = "Out of memory\n";
const char* const kUnknownEstimator =
    "Estimator must be 'mikl', 'miksg', 'cmiksg' or 'teksg'\n";
// cmiksg's counts are each one above the base pair and teksg's four above: 5 becomes 6 or 9, and 7
// becomes 8 or 11.
const char* const kSurrogatesCount =
    "Number of parameters must be 5 or 7, or 6 or 8 for cmiksg, or 9 or 11 for teksg\n";
const char* const kTeksgCount = "Number of parameters must be 7\n";
const char* const kBadSettings =
    "Settings must be 8 whole numbers [ky ty lx tx theiler lw tw c]: histories and spacings from 1, the Theiler window and the condition's delay from 0\n";
const char* const kBadDelays =
    "Delays must be a vector of whole numbers from 1\n";
const char* const kBadLengths =
    "Trial lengths must be whole numbers from 0 that add up to the rows\n";
const char* const kNoRows =
    "The histories and delays leave no rows to embed\n";
// With k = 4 and a Theiler window of 10, at least 25 embedded rows are needed, since 24 does not
// exceed 4 + 2 * 10.
const char* const kTooFewRows =
    "Embedded rows must exceed k + 2 * Theiler window\n";
const char* const kUnknownShuffle = "Shuffle must be 'circular' or 'trials'\n";
const char* const kShortTrials =
    "Trials are too short for circular shifts beyond the Theiler window at every delay\n";
const char* const kTrialLengthsDiffer =
    "Trial shuffles need trials of one length\n";
const char* const kBadPermutations =
    "Permutations must be an n x B matrix, each column a permutation of 1:n\n";
// 2147483647 is 2^31 - 1, the largest value of a 32-bit signed int.
const char* const kBadSurrogateCount =
    "Number of surrogates must be a whole number from 1 to 2147483647\n";
// 2^53 = 9007199254740992 bounds the range in which a double holds every whole number exactly.
const char* const kBadSeed =
    "Seed must be empty or a whole number from 0 to 2^53\n";
// For cmiksg the bound is the lower of n and 1000: with n = 500 it accepts 1 to 500, and with n =
// 5000 it accepts 1 to 1000.
const char* const kBadShuffleNeighbours =
    "Shuffle neighbours must be 0, or for cmiksg a whole number from 1 to n and to 1000\n";

// Every message above, for a check that a report is one of them.
const char* const kAll[] = {kEntklCount,  kMiklCount,     kCmiksgCount,
                            kSizeDiffers, kRowsDiffer,    kKTooLarge,
                            kKBelowOne,   kKNotANumber,   kNotRealDouble,
                            kNoColumns,   kTooLarge,      kOutOfMemory,
                            kUnknownEstimator,  kSurrogatesCount,
                            kBadPermutations,   kBadSurrogateCount,
                            kBadSeed,           kBadShuffleNeighbours,
                            kTeksgCount,        kBadSettings,
                            kBadDelays,         kBadLengths,
                            kNoRows,            kTooFewRows,
                            kUnknownShuffle,    kShortTrials,
                            kTrialLengthsDiffer};

}  // namespace msg
}  // namespace arvel

#endif
