// The stream metadata values the frame hand-off and the statistics read live
// with the rest of the metadata.
#pragma once

#include "Transport/metadata/stream_metadata.h"
