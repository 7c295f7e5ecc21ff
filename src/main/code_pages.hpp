#pragma once

namespace cpuslack {

// Drops the executable's read-only pages (code, constants) from the resident
// set. Start-up runs most of the code once (option parsing, YAML, locales, the
// regex compiler) and a tick needs a small part of it; the pages stay in the
// page cache, so what runs again comes back as a minor fault. Writable pages
// are left alone: they hold what start-up wrote.
void release_startup_code_pages();

} // namespace cpuslack
