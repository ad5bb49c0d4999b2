#include "Lib/quant_matrix_build.h"

// The quantisation tables are not built yet in this tree; the dispatch calls
// this hook so that they follow the installed kernels once they exist.
void MakeQuantMatrixes() {}
