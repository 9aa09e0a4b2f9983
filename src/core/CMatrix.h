// Dense matrix of doubles that owns its storage.
//
// Elements are stored column-major, as in a MATLAB array: the element at row
// i, column j is data[i + j * nRows]. A sample set has one sample per row and
// one dimension per column, so a column is contiguous and a sample is strided
// by nRows.
//
// It carries the samples from the host to the estimators: the gateway copies
// each input array into one, or several side by side as the columns of one
// (src/mex/mxHelper), and the estimators take it by reference. The kd-tree
// does not read it: each estimator first copies the columns it searches into
// a buffer of its own, sample by sample, and the tree reads that buffer
// through kd::Points. Scalar, Index, RowsAtCompileTime and ColsAtCompileTime
// are read by nothing.
#ifndef ARVEL_CMATRIX_H
#define ARVEL_CMATRIX_H

#include <cstddef>

namespace arvel {

class CMatrix {
public:
    using Scalar = double;
    using Index = std::size_t;
    enum { RowsAtCompileTime = -1, ColsAtCompileTime = -1 };

    double* data = nullptr;  // nRows * nCols elements, or null
    int nRows = 0;
    int nCols = 0;

    CMatrix() = default;
    ~CMatrix() { delete[] data; }
    CMatrix(const CMatrix&) = delete;
    CMatrix& operator=(const CMatrix&) = delete;

    // Replaces the buffer by an uninitialised one of rows * cols elements.
    // The old contents are not kept. Negative sizes and element counts above
    // 2^31 - 1 throw std::length_error and leave the matrix unchanged; a
    // failed allocation throws std::bad_alloc and leaves no buffer.
    void resize(int rows, int cols);

    int rows() const { return nRows; }
    int cols() const { return nCols; }
    double coeff(int i, int j) const { return data[i + j * nRows]; }
};

}  // namespace arvel

#endif
