// The console report of a benchmark program, keeping every run's ns per item by its name (without
// the "/real_time" suffix) for the comparison table the program prints when the runs are done.
// With repetitions (--benchmark_repetitions, best interleaved with
// --benchmark_enable_random_interleaving) it keeps the best repetition: on a shared machine the
// other figures measure the neighbours.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pixcomp::bench {

class FigureReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) continue;
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0) continue;
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
            const double figure = 1e9 / items->second.value;
            const auto [kept, first] = figures_.emplace(name, figure);
            if (!first && figure < kept->second) kept->second = figure;
        }
    }

  protected:
    // ns per item of the run `name`, if it ran.
    std::optional<double> Figure(const std::string& name) const {
        const auto found = figures_.find(name);
        if (found == figures_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::map<std::string, double> figures_;
};

}  // namespace pixcomp::bench
