#pragma once
// Rebuilds the process-wide quantisation tables from the installed kernels.
void MakeQuantMatrixes();
