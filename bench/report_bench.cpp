// cpuslack-report's work for one run, at the benchmarks' CPU counts: reading
// the facts (the configuration aside: /proc/stat and a state file with a
// counter per CPU, every streak a different length) and each rendering.

#include "bench_text.hpp"
#include "report/facts.hpp"
#include "report/json.hpp"
#include "report/prometheus.hpp"
#include "report/text.hpp"
#include "state/state_json.hpp"

#include <benchmark/benchmark.h>

namespace cpuslack::bench {
namespace {

// A week into monitoring, the longest streaks qualify and no two levels are alike:
// the most rows the report has to fold.
LowUsageCounts distinct_streaks(std::size_t ncpus) {
    LowUsageCounts state{.n_ticks = 200000, .lowusage_counts = {}, .total_lowusage_count = 118000,
                         .last_measure_interval_s = 5};
    // Steps of 29 keep the streaks distinct and falling: at 4096 CPUs the last is 200000 - 29 *
    // 4095 = 81245. The arithmetic is unsigned, so from k = 6897 on it would wrap to a huge count.
    for (std::size_t k = 0; k < ncpus; ++k) state.lowusage_counts.push_back(200000 - 29 * k);
    return state;
}

// Owns the input files of a report run: the /proc/stat text and a working directory with
// state.json. Both exist from construction to destruction, and copying is deleted because a copy's
// destructor would remove the same directory.
class ReportFixture {
public:
    explicit ReportFixture(std::size_t ncpus)
        : proc_stat_(fake_text(static_cast<unsigned>(ncpus), 1)), workdir_(make_workdir()) {
        fmt::memory_buffer encoded;
        append_state_json(encoded, distinct_streaks(ncpus));
        std::FILE* file = std::fopen((workdir_ + "/state.json").c_str(), "w");
        std::fwrite(encoded.data(), 1, encoded.size(), file);
        std::fclose(file);
        cfg_.workdir = workdir_;
    }
    // The state file goes first, because rmdir removes only an empty directory.
    ~ReportFixture() {
        unlink((workdir_ + "/state.json").c_str());
        rmdir(workdir_.c_str());
    }
    ReportFixture(const ReportFixture&) = delete;
    ReportFixture& operator=(const ReportFixture&) = delete;

    [[nodiscard]] Result<report::Facts> gather() const {
        // A new list for each call, so no CPU samples carry over between iterations and its
        // construction is part of the measured time.
        CpuList cpus(proc_stat_.path());
        return report::gather_facts(cfg_, cpus, {1'800'000'000, false});
    }

private:
    // Static because it runs in the initializer list, before cfg_ is constructed. mkdtemp writes
    // the chosen name into the pattern, hence a local array and not a literal.
    static std::string make_workdir() {
        char pattern[] = "/dev/shm/cpuslack-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp in /dev/shm failed");
        return pattern;
    }

    ShmFile proc_stat_;
    std::string workdir_;
    Cfg cfg_;
};

void BM_ReportFacts(benchmark::State& state) {
    const ReportFixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto facts = fixture.gather();
        if (!facts) {
            state.SkipWithError("the facts cannot be read");
            break;
        }
        benchmark::DoNotOptimize(facts->streak_rows.data());
    }
}

template <std::string (*render)(const report::Facts&)>
void BM_Render(benchmark::State& state) {
    // The fixture is a temporary: its files are removed at the end of this statement, before the
    // loop, which therefore times rendering alone.
    const auto facts = ReportFixture(static_cast<std::size_t>(state.range(0))).gather();
    for (auto _ : state) {
        auto text = render(*facts);
        benchmark::DoNotOptimize(text.data());
    }
}

// Fixes the style argument, so that render_text fits the one-parameter signature that BM_Render
// takes as its template argument.
std::string render_plain_text(const report::Facts& facts) { return report::render_text(facts, report::TextStyle::plain); }

void cpu_count_args(benchmark::internal::Benchmark* b) {
    for (const auto n : cpu_counts) b->Arg(n);
}

BENCHMARK(BM_ReportFacts)->Apply(cpu_count_args);
// The explicit name replaces the template instance's name in the results.
BENCHMARK(BM_Render<report::render_prometheus>)->Name("BM_ReportPrometheus")->Apply(cpu_count_args);
BENCHMARK(BM_Render<render_plain_text>)->Name("BM_ReportText")->Apply(cpu_count_args);
BENCHMARK(BM_Render<report::render_json>)->Name("BM_ReportJson")->Apply(cpu_count_args);

} // namespace
} // namespace cpuslack::bench
