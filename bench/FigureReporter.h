// The console report of a benchmark program, keeping every run's ns per item by its name (without
// the "/real_time" suffix) for the comparison table the program prints when the runs are done.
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
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0) continue;
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
            figures_[name] = 1e9 / items->second.value;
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
