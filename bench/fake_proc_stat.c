#include "fake_proc_stat.h"

#include <stdint.h>
#include <string.h>

/* Jiffies (USER_HZ 100) that one CPU accounts in a tick of 1.4 s. */
#define JIFFIES_PER_TICK 140u

/* splitmix64: a fixed pseudo-random value per (cpu, field), so that numbers
 * have the varied widths of a real file and branch predictors cannot learn them. */
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

static uint64_t pick(uint64_t seed, uint64_t field, uint64_t low, uint64_t span) {
    return low + mix(seed * 16u + field) % span;
}

/* The kernel sizes the interrupt table at 8 per possible CPU plus the legacy
 * and I/O APIC lines (424 numbers on a 2-CPU guest); roughly a quarter carry
 * counts: the legacy lines in use and the per-queue MSI vectors. */
static unsigned irq_count(unsigned ncpus) { return 408u + 8u * ncpus; }

static int irq_in_use(unsigned irq, unsigned ncpus) {
    return irq == 0 || irq == 1 || irq == 8 || irq == 9 || irq == 12 || (irq >= 24 && irq < 24 + 2u * ncpus);
}

static uint64_t irq_total(unsigned irq, unsigned ncpus, unsigned tick) {
    return irq_in_use(irq, ncpus) ? pick(irq + 1000000u, 0, 1, 4000000000u) + 100u * tick : 0;
}

size_t fake_proc_stat_bound(unsigned ncpus) {
    /* A line's label and ten 20-digit numbers; an interrupt line of 20-digit
     * numbers; 1 KiB for the short lines. */
    return (size_t)ncpus * 240u + ((size_t)irq_count(ncpus) + 2u) * 21u + 1024u;
}

struct cpu_times {
    uint64_t v[10];
};

/* A server up for about 100 days: idle in the hundreds of millions, user and
 * system in the millions, a little iowait and softirq, no steal or guest. */
static struct cpu_times cpu_at(unsigned cpu, unsigned tick) {
    struct cpu_times t = {{0}};
    const uint64_t seed = cpu + 1u;
    const uint64_t busy_user = pick(seed, 10, 0, 40), busy_system = pick(seed, 11, 0, 10);
    t.v[0] = pick(seed, 0, 1000000, 90000000) + busy_user * tick;
    t.v[1] = pick(seed, 1, 0, 200000);
    t.v[2] = pick(seed, 2, 300000, 9000000) + busy_system * tick;
    t.v[3] = pick(seed, 3, 700000000, 200000000) + (JIFFIES_PER_TICK - busy_user - busy_system) * tick;
    t.v[4] = pick(seed, 4, 1000, 900000);
    t.v[6] = pick(seed, 6, 10000, 900000);
    return t;
}

static char *text(char *out, const char *s) {
    const size_t n = strlen(s);
    memcpy(out, s, n);
    return out + n;
}

static char *number(char *out, uint64_t value) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (n != 0) *out++ = digits[--n];
    return out;
}

/* A label and its numbers, each after a blank, and the line break. */
static char *line(char *out, const char *label, const uint64_t *values, size_t count) {
    out = text(out, label);
    for (size_t i = 0; i < count; ++i) {
        *out++ = ' ';
        out = number(out, values[i]);
    }
    *out++ = '\n';
    return out;
}

size_t fake_proc_stat(char *out, unsigned ncpus, unsigned tick) {
    char *at = out;
    struct cpu_times sum = {{0}};
    for (unsigned cpu = 0; cpu < ncpus; ++cpu) {
        const struct cpu_times t = cpu_at(cpu, tick);
        for (int i = 0; i < 10; ++i) sum.v[i] += t.v[i];
    }
    /* The aggregate's label has a blank of its own: "cpu  123 ...". */
    at = line(at, "cpu ", sum.v, 10);
    for (unsigned cpu = 0; cpu < ncpus; ++cpu) {
        const struct cpu_times t = cpu_at(cpu, tick);
        at = text(at, "cpu");
        at = number(at, cpu);
        at = line(at, "", t.v, 10);
    }

    const unsigned irqs = irq_count(ncpus);
    uint64_t total = 0;
    for (unsigned irq = 0; irq < irqs; ++irq) total += irq_total(irq, ncpus, tick);
    at = text(at, "intr ");
    at = number(at, total);
    for (unsigned irq = 0; irq < irqs; ++irq) {
        *at++ = ' ';
        at = number(at, irq_total(irq, ncpus, tick));
    }
    *at++ = '\n';

    const uint64_t ctxt = 91234567890u + 5000u * (uint64_t)ncpus * tick;
    const uint64_t btime = 1788000000u;
    const uint64_t processes = 48123456u + 3u * (uint64_t)tick;
    const uint64_t running = 3, blocked = 0;
    at = line(at, "ctxt", &ctxt, 1);
    at = line(at, "btime", &btime, 1);
    at = line(at, "processes", &processes, 1);
    at = line(at, "procs_running", &running, 1);
    at = line(at, "procs_blocked", &blocked, 1);
    uint64_t softirq[11] = {87654321098u + 700u * (uint64_t)ncpus * tick};
    for (uint64_t i = 2; i < 11; ++i) softirq[i] = pick(i + 2000000u, 0, 1000000, 9000000000u);
    at = line(at, "softirq", softirq, 11);
    *at = '\0';
    return (size_t)(at - out);
}
