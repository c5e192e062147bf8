// The 16-byte kernel built for SSSE3, whole groups of PackBits rows run by
// run, four rows' chains of headers side by side.
#include "decode/row_loops/kernel16.h"

const struct RowLoops kVec16RowLoops = {"vec16", ScatterStoredRowAtStride, UnpackStoredRowsWith<UnpackContiguousGroup>,
                                        MakeInterleavedStripWith<UnpackContiguousGroup>};
