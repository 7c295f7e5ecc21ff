#include "main/code_pages.hpp"

#include <cstdint>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace cpuslack {

namespace {

int release_read_only_segments(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
        // Rounded inwards, so that no page a writable segment shares is touched.
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
        const std::uintptr_t end = (start + segment.p_memsz) & ~(page - 1);
        if (begin < end) {
            // Only a hint: on failure the pages just stay resident.
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the program headers.
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
        }
    }
    // The executable is listed first; shared libraries' pages are shared with other processes.
    return 1;
}

} // namespace

void release_startup_code_pages() { dl_iterate_phdr(release_read_only_segments, nullptr); }

} // namespace cpuslack
