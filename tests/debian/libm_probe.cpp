// Prints a hash of the bits of log and pow over a fixed set of arguments,
// the only functions of the C library's libm whose results the estimates
// depend on: random ones over the range of doubles, and those the
// estimators take (pi^(d/2) for every dimension up to 2000, the logs of
// sample counts and of small integers). Two systems that print the same
// hash compute them alike.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::uint64_t bitsOf(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

}  // namespace

int main()
{
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    std::uint64_t hash = 0xcbf29ce484222325u;
    auto mix = [&](double v) {
        hash = (hash ^ bitsOf(v)) * 0x100000001b3u;
    };
    for (int i = 0; i < 1 << 20; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Positive doubles from 2^-64 to 2^64, and exponents of the form 1/d.
        const double x = std::ldexp(1.0 + double(state >> 12) * 0x1p-52,
                                    int(state % 129) - 64);
        mix(std::log(x));
        mix(std::pow(x, 1.0 / double(1 + i % 12)));
        mix(std::pow(x, double(1 + i % 5)));
    }
    const double pi = 3.141592653589793;
    for (int d = 1; d <= 2000; ++d) mix(std::pow(pi, d / 2.0));
    for (int n = 1; n <= 1 << 20; ++n) mix(std::log(double(n)));
    std::printf("%016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}
