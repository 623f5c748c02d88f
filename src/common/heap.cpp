/*
 * Sets glibc malloc to serve blocks from 16 MiB up by mmap and to trim the heap only past 32 MiB.
 */
#include "common/heap.h"

#include <malloc.h>

void ConfigureHeap()
{
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}
