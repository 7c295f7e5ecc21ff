/* Prints synthetic /proc/stat text: make_fake_proc_stat NCPUS [TICK] */
#include "fake_proc_stat.h"

#include <stdio.h>
#include <stdlib.h>

/* Takes a buffer of fake_proc_stat_bound bytes, fills it through fake_proc_stat and writes just
   the returned length, so the closing NUL stays out of the output; a short write exits with 1. */
int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s NCPUS [TICK]\n", argv[0]);
        return 2;
    }
    const unsigned ncpus = (unsigned)strtoul(argv[1], NULL, 10);
    const unsigned tick = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 0;
    char *text = malloc(fake_proc_stat_bound(ncpus));
    if (text == NULL) return 1;
    const size_t length = fake_proc_stat(text, ncpus, tick);
    return fwrite(text, 1, length, stdout) == length ? 0 : 1;
}
