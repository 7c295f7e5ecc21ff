/*
 * Seeds the generator from the kernel, or ends the process when that fails.
 */
#include "common/random.hpp"

#include "common/error.hpp"
#include "common/fault.hpp"

#include <cerrno>
#include <sys/random.h>

namespace cpuslack {

Random Random::from_os() {
    std::uint64_t seed = 0;
    ssize_t got = 0;
    do {
        got = getrandom(&seed, sizeof seed, 0);
    } while (got < 0 && errno == EINTR);
    // Catches both -1 and a short count; errno is read below only for -1, as a short read does not
    // set it.
    if (got != static_cast<ssize_t>(sizeof seed)) {
        internal_fault("could not obtain randomness from the operating system: " +
                       (got < 0 ? os_error_text(errno) : std::string("short read")));
    }
    return Random(seed);
}

} // namespace cpuslack
