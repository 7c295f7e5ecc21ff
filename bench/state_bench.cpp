// One tick's accounting, and the state file's encoding (every save) and
// decoding (start-up), at the benchmarks' CPU counts.

#include "bench_text.hpp"
#include "config/cfg.hpp"
#include "monitor/accounting.hpp"
#include "state/state_json.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace cpuslack::bench {
namespace {

// Times three operations on the low-usage counters: accounting one tick, encoding the state as
// JSON and decoding it again. Each starts from week_old_state, built before the timed loop, and
// ends here, where the CPU count becomes items processed and time per CPU. The two JSON benchmarks
// also set the bytes processed.
void per_cpu(benchmark::State& state, std::size_t ncpus) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ncpus));
    // Seconds per CPU.
    state.counters["per_cpu"] =
        benchmark::Counter(static_cast<double>(ncpus), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// An idle server a week into its run: three quarters of the CPUs low for a
// long time, the rest counted down to the ones that were low only lately.
LowUsageCounts week_old_state(std::size_t ncpus) {
    // 120960 ticks of 5 s make 604800 s, which is seven days.
    LowUsageCounts state{
        .n_ticks = 120960, .lowusage_counts = {}, .total_lowusage_count = 118000, .last_measure_interval_s = 5};
    for (std::size_t k = 0; k < ncpus; ++k) {
        // With 64 CPUs, entries 0 to 47 run from 120960 down to 120631 and entries 48 to 63 from
        // 208 down to 13. At 4096 CPUs the first group still ends at 99463, so nothing wraps.
        state.lowusage_counts.push_back(k < ncpus * 3 / 4 ? 120960 - 7 * k : (ncpus - k) * 13);
    }
    return state;
}

void BM_AccountTick(benchmark::State& state) {
    const auto ncpus = static_cast<std::size_t>(state.range(0));
    const Cfg cfg;
    std::vector<float> usages(ncpus);
    // Every fourth CPU is busy at 37.5; the others cycle through 0, 0.25, 0.5, 1, 1.25 and 1.5.
    for (std::size_t i = 0; i < ncpus; ++i) usages[i] = i % 4 == 3 ? 37.5f : 0.25f * static_cast<float>(i % 8);
    TickAccounting accounting(cfg, week_old_state(ncpus), ncpus);
    for (auto _ : state) {
        benchmark::DoNotOptimize(accounting.account(usages));
    }
    per_cpu(state, ncpus);
}

void BM_EncodeState(benchmark::State& state) {
    const auto ncpus = static_cast<std::size_t>(state.range(0));
    const LowUsageCounts counts = week_old_state(ncpus);
    fmt::memory_buffer out;
    // Reserved ahead of the loop, and clear() keeps the memory, so iterations reuse one buffer.
    out.reserve(max_state_json_size(ncpus));
    for (auto _ : state) {
        out.clear();
        append_state_json(out, counts);
        benchmark::DoNotOptimize(out.data());
    }
    // The buffer is cleared before each encoding, so its size here is that of one encoding, not of
    // all.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    per_cpu(state, ncpus);
}

void BM_DecodeState(benchmark::State& state) {
    const auto ncpus = static_cast<std::size_t>(state.range(0));
    fmt::memory_buffer encoded;
    append_state_json(encoded, week_old_state(ncpus));
    const std::string text(encoded.data(), encoded.size());
    for (auto _ : state) {
        auto decoded = parse_state_json(text);
        // Stops with an error, so that the time of a rejection is not reported as that of a
        // decoding.
        if (!decoded) {
            state.SkipWithError("the encoded state does not decode");
            break;
        }
        benchmark::DoNotOptimize(decoded->lowusage_counts.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    per_cpu(state, ncpus);
}

void cpu_count_args(benchmark::internal::Benchmark* b) {
    for (const auto n : cpu_counts) b->Arg(n);
}

BENCHMARK(BM_AccountTick)->Apply(cpu_count_args);
BENCHMARK(BM_EncodeState)->Apply(cpu_count_args);
BENCHMARK(BM_DecodeState)->Apply(cpu_count_args);

} // namespace
} // namespace cpuslack::bench
