/* Synthetic /proc/stat text shaped like a long-running server's: shared by the
 * micro-benchmarks and the whole-process benchmark, so that both measure the
 * same files. */
#ifndef CPUSLACK_BENCH_FAKE_PROC_STAT_H
#define CPUSLACK_BENCH_FAKE_PROC_STAT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A size that the text for `ncpus` CPUs never reaches. */
size_t fake_proc_stat_bound(unsigned ncpus);

/* Writes the text for `ncpus` CPUs after `tick` ticks of 1.4 s into `out`
 * (at least fake_proc_stat_bound(ncpus) bytes), NUL-terminated; returns its
 * length. The same arguments always give the same text. */
size_t fake_proc_stat(char *out, unsigned ncpus, unsigned tick);

#ifdef __cplusplus
}
#endif

#endif
