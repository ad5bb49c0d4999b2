// SSE2 forms of the U and V chroma pair fetches of
// Lib/common/chroma_pair_kernels.h (the half-pel entries; the copies have no
// processor form): the bytes of the portable pair forms.
#pragma once

#include "Lib/common/chroma_pair_kernels.h"

ChromaPairFetch_fnt SSE2_GetChromaPair4x4_x;
ChromaPairFetch_fnt SSE2_GetChromaPair4x4_y;
ChromaPairFetch_fnt SSE2_GetChromaPair4x4_x_y;
