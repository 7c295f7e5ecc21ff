// Reading /proc/stat: cpuslack's parse and refresh beside the C floor, on the
// same synthetic files. The parse pair alternates two consecutive samples, so
// that the usages are real quotients and not the no-progress case.

#include "bench_text.hpp"
#include "floor_reader.h"
#include "monitor/proc_stat.hpp"
#include "monitor/cpu_list.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <vector>

namespace cpuslack::bench {
namespace {

using namespace std::chrono_literals;

// Times two ways of turning /proc/stat text into per-CPU usages, each at every count in
// cpu_counts. The parse pair works on two texts already in memory, while the refresh pair also
// reads a ShmFile within the timed loop. Texts, sample arrays and buffers are built before the
// loop, so only the repeated work is measured. The line count and one text's size then become
// bytes, items and time per CPU line.
void report(benchmark::State& state, std::size_t lines, std::string_view text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
    // Seconds per CPU line.
    state.counters["per_cpu"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// What CpuList::sample_if_due does once the file is read.
void cpuslack_parse(std::string_view text, std::vector<CpuSample>& samples, std::vector<float>& usages) {
    CpuLines lines(text);
    CpuTimes times;
    // The size test comes first, so a full array ends the loop without reading another line. With
    // fewer lines than samples, the remaining entries keep their old values.
    for (std::size_t i = 0; i < samples.size() && lines.next(times); ++i) {
        const CpuSample sample = to_sample(times);
        // The usage needs the previous sample, so it is computed before the next line overwrites
        // that sample.
        usages[i] = usage_percent(samples[i], sample);
        samples[i] = sample;
    }
}

void BM_ParseCpuslack(benchmark::State& state) {
    const auto ncpus = static_cast<unsigned>(state.range(0));
    const std::array texts{fake_text(ncpus, 1), fake_text(ncpus, 2)};
    std::vector<CpuSample> samples(ncpus);
    std::vector<float> usages(ncpus);
    std::size_t which = 0;
    for (auto _ : state) {
        cpuslack_parse(texts[which], samples, usages);
        // Flips between 0 and 1, so no pass parses the text whose sample the pass before it
        // stored.
        which ^= 1;
        // Exposes the array and, with the clobber, makes its stores count as observed; otherwise
        // the compiler could drop the parsing as unused work.
        benchmark::DoNotOptimize(usages.data());
        benchmark::ClobberMemory();
    }
    report(state, ncpus, texts[0]);
}

void BM_ParseFloor(benchmark::State& state) {
    const auto ncpus = static_cast<unsigned>(state.range(0));
    const std::array texts{fake_text(ncpus, 1), fake_text(ncpus, 2)};
    std::vector<floor_cpu> cpus(ncpus);
    std::vector<float> usages(ncpus);
    std::size_t which = 0;
    for (auto _ : state) {
        // floor_parse takes no length and stops at the NUL, which c_str() guarantees.
        floor_parse(texts[which].c_str(), cpus.data(), usages.data(), ncpus);
        which ^= 1;
        benchmark::DoNotOptimize(usages.data());
        benchmark::ClobberMemory();
    }
    report(state, ncpus, texts[0]);
}

// The 200 ms re-read guard must never skip: every call sees a second pass.
std::chrono::steady_clock::time_point advancing_clock() {
    static std::chrono::steady_clock::time_point now{};
    return now += 1s;
}

void BM_RefreshCpuslack(benchmark::State& state) {
    const auto ncpus = static_cast<unsigned>(state.range(0));
    const std::string text = fake_text(ncpus, 1);
    const ShmFile file(text);
    CpuList cpus(file.path(), &advancing_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    // The rate is computed from ncpus, so a list of any other length would give a wrong time per
    // CPU line.
    if (cpus.count() != ncpus) {
        state.SkipWithError("the list does not have one entry per CPU line");
        return;
    }
    for (auto _ : state) {
        cpus.sample_if_due();
        benchmark::DoNotOptimize(cpus.usages().data());
    }
    report(state, ncpus, text);
}

void BM_RefreshFloor(benchmark::State& state) {
    const auto ncpus = static_cast<unsigned>(state.range(0));
    const std::string text = fake_text(ncpus, 1);
    const ShmFile file(text);
    const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    // floor_read fills at most the size less one byte, for the NUL, and would cut off a longer
    // file. The text for 4096 CPUs takes roughly 400 KB, so it fits.
    std::vector<char> buffer(1 << 20);
    std::vector<floor_cpu> cpus(ncpus);
    std::vector<float> usages(ncpus);
    for (auto _ : state) {
        // Also catches a failed open, since pread on descriptor -1 returns -1.
        if (floor_read(fd, buffer.data(), buffer.size()) < 0) {
            state.SkipWithError("pread failed");
            break;
        }
        floor_parse(buffer.data(), cpus.data(), usages.data(), ncpus);
        benchmark::DoNotOptimize(usages.data());
        benchmark::ClobberMemory();
    }
    close(fd);
    report(state, ncpus, text);
}

void cpu_count_args(benchmark::internal::Benchmark* b) {
    for (const auto n : cpu_counts) b->Arg(n);
}

BENCHMARK(BM_ParseCpuslack)->Apply(cpu_count_args);
BENCHMARK(BM_ParseFloor)->Apply(cpu_count_args);
BENCHMARK(BM_RefreshCpuslack)->Apply(cpu_count_args);
BENCHMARK(BM_RefreshFloor)->Apply(cpu_count_args);

} // namespace
} // namespace cpuslack::bench
