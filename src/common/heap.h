#pragma once

// The heap settings of the program, made first thing in main(). Memory that a piece of work
// gives back (a parsed invoice's nodes, the lists read in parts) stays with the process for the
// next one instead of going back to the kernel and being faulted in again page by page, which on
// a virtual machine costs about 10 us a page: up to 32 MiB of freed memory is kept, and blocks
// below 16 MiB come from the heap rather than from a mapping of their own. glibc's adaptive
// thresholds move to such values by themselves after the first large block is freed; set at the
// start they hold from the first file on.
void ConfigureHeap();
