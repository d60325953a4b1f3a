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

// Before time points are segmented on threads of their own: another thread's
// arena is made of separate mappings that hand big blocks back to the kernel
// whatever the thresholds above, so their volumes would fault in again at
// every stage (at 512 x 512 x 64, two jobs then gained nothing and peaked at
// 20 instead of 15 bytes a voxel). With one arena for all threads they are
// reused; the lock it shares costs a single job some 10 %, so only jobs share it.
inline void ShareOneArena()
{
    mallopt(M_ARENA_MAX, 1);
}

} // namespace caryndel
