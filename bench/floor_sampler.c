/* A minimal C daemon that samples /proc/stat, the floor of the whole-process
 * benchmark: per sample one pread of a descriptor kept open, one parse and one
 * sleep; with a pre-sleep, two sleeps per sample like cpuslack's tick.
 *
 *   floor_sampler INTERVAL_S [PRE_SLEEP_S [PATH]]
 */
#include "floor_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MAX_CPUS 8192

static char buf[1 << 20];
static struct floor_cpu cpus[MAX_CPUS];
static float usage[MAX_CPUS];

static struct timespec duration(const char *seconds) {
    const double s = strtod(seconds, NULL);
    struct timespec t = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    return t;
}

static void sleep_for(struct timespec t) {
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s INTERVAL_S [PRE_SLEEP_S [PATH]]\n", argv[0]);
        return 2;
    }
    const struct timespec interval = duration(argv[1]);
    const struct timespec pre = duration(argc > 2 ? argv[2] : "0");
    const int two_sleeps = pre.tv_sec != 0 || pre.tv_nsec != 0;
    const int fd = open(argc > 3 ? argv[3] : "/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    for (;;) {
        if (two_sleeps) sleep_for(pre);
        if (floor_read(fd, buf, sizeof buf) < 0) return 1;
        floor_parse(buf, cpus, usage, MAX_CPUS);
        sleep_for(interval);
    }
}
