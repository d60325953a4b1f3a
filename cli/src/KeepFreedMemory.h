#pragma once

#include <malloc.h>

namespace caryndel {

// Volumes of tens to hundreds of megabytes are allocated and freed at every
// stage and time point. By default glibc maps each such block afresh and
// hands it back when freed, so every reuse faults its pages in again, 4 KB at
// a time (at 512 x 512 x 64 a third of the processor time went to the
// kernel). Served from the heap and kept there, freed blocks are reused
// without faults. A process-wide setting, for the programs' main only.
inline void KeepFreedMemory()
{
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace caryndel
