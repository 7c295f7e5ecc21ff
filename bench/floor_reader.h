/* The floor: what a minimal C daemon does to sample /proc/stat, against which
 * cpuslack's own reading is measured. */
#ifndef CPUSLACK_BENCH_FLOOR_READER_H
#define CPUSLACK_BENCH_FLOOR_READER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct floor_cpu {
    uint64_t busy;
    uint64_t total;
};

/* Parses the per-CPU lines of NUL-terminated /proc/stat text, at most `cap`:
 * busy and total per CPU, and the usage since the previous sample in `cpus`,
 * which then takes the new sample. Returns the number of CPU lines parsed. */
size_t floor_parse(const char *text, struct floor_cpu *cpus, float *usage, size_t cap);

/* Reads the file behind `fd` from offset 0 into `buf` with one pread and
 * NUL-terminates it; returns its length, or -1. */
ssize_t floor_read(int fd, char *buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
