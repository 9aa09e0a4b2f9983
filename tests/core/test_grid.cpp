// The grid's k + 1-th max-norm distances against the tree's, bit for bit,
// on samples the grid takes and on those it gives way on.
#include "grid.h"
#include "ksg.h"
#include "neighbours.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace arvel;
using arvel_test::Rng;

namespace {

// One sample set: its kind's name, as points() reads it, its size, and whether gridMaxNormKth is
// expected to search it rather than give way.
struct GridCase {
    const char* name;
    int n;
    bool gridTakes;  // whether the grid searches them
};

// n points of a kind, as a 2-column matrix.
void points(const std::string& kind, int n, CMatrix& m)
{
    // Every kind starts from seed 7, so kinds that keep the Gaussian draws differ only in how they
    // reshape them.
    Rng rng(7);
    m.resize(n, 2);
    for (int i = 0; i < n; ++i) {
        double x = rng.gauss(), y = rng.gauss();
        if (kind == "uniform") {
            x = rng.uniform();
            y = rng.uniform();
        } else if (kind == "correlated") {
            y = 0.95 * x + 0.05 * y;
        } else if (kind == "rounded") {
            // Ties and duplicates: values on a coarse lattice.
            x = std::round(4 * x) / 4;
            y = std::round(4 * y) / 4;
        } else if (kind == "outliers") {
            if (i % 97 == 0) x *= 1e6;
        } else if (kind == "heavy tails") {
            // The tangent of a uniform value in about (-pi/2, pi/2) gives a few coordinates of
            // very large magnitude among many small ones.
            x = std::tan(3.14159 * (rng.uniform() - 0.5));
            y = std::tan(3.14159 * (rng.uniform() - 0.5));
        } else if (kind == "one value of y") {
            y = 1.0;
        } else if (kind == "large") {
            // Gaussian draws times 2^1020 reach up to about 2^1022, so differences between samples
            // can pass the double range.
            x *= 0x1p1020;
            y *= 0x1p1020;
        } else if (kind == "elongated") {
            x *= 0x1p1000;
            y *= 0x1p-1000;
        }
        // The matrix is column-major: x fills column 0 at i, y column 1 at n + i.
        m.data[i] = x;
        m.data[n + i] = y;
    }
}

}  // namespace

TEST(Grid, SameDistancesAsTheTree)
{
    // The second "gauss" case holds the kind fixed and shrinks n to 100, where the grid is
    // expected to give way.
    const GridCase cases[] = {
        {"uniform", 3000, true},      {"gauss", 5000, true},
        {"correlated", 4000, true},   {"rounded", 3000, true},
        {"outliers", 3000, true},     {"heavy tails", 4000, false},
        {"one value of y", 500, false}, {"large", 2000, true},
        {"elongated", 2000, false},   {"gauss", 100, false},
    };
    for (const GridCase& c : cases) {
        CMatrix m;
        points(c.name, c.n, m);
        for (int k : {1, 3, 10, 31}) {
            SCOPED_TRACE(std::string(c.name) + ", k " + std::to_string(k));
            std::vector<double> grid, tree, direct;
            // The one shift goes to both searches and to gatherColumns, so all three work on the
            // same scaled coordinates.
            const int shift = maxNormShift(m);
            maxNormDistances(m, k, 2, NeighbourSearch::automatic, shift, grid);
            maxNormDistances(m, k, 2, NeighbourSearch::sortedSlots, shift, tree);
            EXPECT_EQ(grid, tree);
            std::vector<double> p = gatherColumns(m, columnRange(0, 2), shift);
            EXPECT_EQ(gridMaxNormKth(p, static_cast<std::size_t>(c.n), k, 3, direct),
                      c.gridTakes);
            if (c.gridTakes) {
                EXPECT_EQ(direct, tree);
            }
        }
    }
}
