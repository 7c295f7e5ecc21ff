#include "floor_reader.h"

#include <string.h>
#include <unistd.h>

/* Unsigned decimal digits up to the first other byte; the NUL at the end of
 * the text stops it, so it needs no length check. */
static uint64_t number(const char **p) {
    const char *s = *p;
    uint64_t value = 0;
    while ((unsigned)(*s - '0') < 10u) value = value * 10u + (uint64_t)(*s++ - '0');
    *p = s;
    return value;
}

size_t floor_parse(const char *text, struct floor_cpu *cpus, float *usage, size_t cap) {
    /* The kernel writes the aggregate line first and the per-CPU lines right after it. */
    const char *p = strchr(text, '\n');
    size_t n = 0;
    while (p != NULL && n < cap && p[1] == 'c' && p[2] == 'p' && p[3] == 'u') {
        p += 4;
        while ((unsigned)(*p - '0') < 10u) ++p;
        uint64_t v[10] = {0};
        for (int i = 0; i < 10 && *p == ' '; ++i) {
            ++p;
            v[i] = number(&p);
        }
        /* user nice system idle iowait irq softirq steal: guest time is inside user and nice. */
        const uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        const uint64_t total = busy + v[3] + v[4];
        const uint64_t dtotal = total - cpus[n].total;
        usage[n] = dtotal != 0 ? 100.0f * (float)(busy - cpus[n].busy) / (float)dtotal : 0.0f;
        cpus[n].busy = busy;
        cpus[n].total = total;
        ++n;
        p = strchr(p, '\n');
    }
    return n;
}

ssize_t floor_read(int fd, char *buf, size_t cap) {
    const ssize_t got = pread(fd, buf, cap - 1, 0);
    if (got >= 0) buf[got] = '\0';
    return got;
}
