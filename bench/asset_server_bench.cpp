// Cost of answering the web view's requests to the app-local origin, on the
// product's own asset table and policy.
//
// Beside the full responses for "/" and "/config.js" the same run measures a
// baseline that only copies the already decompressed splash page into a
// response, and a second one that decompresses it and copies it; the summary
// at the end states the full splash response as a multiple of both, and what
// each step on the way costs.
//
//   build/bench/bench/asset_server_bench [--benchmark_repetitions=N ...]

#include "assets/asset_server.hpp"
#include "assets/serving.hpp"
#include "lib/context.hpp"
#include "lib/navigation.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using morvane::AssetResponse;
using morvane::AssetServer;

const std::string &origin() {
  static const std::string text(morvane::app_origin);
  return text;
}

const AssetServer &server() {
  static const AssetServer instance(morvane::embedded_asset_table(),
                                    morvane::content_security_policy(), origin());
  return instance;
}

const std::string &decompressed_page() {
  static const std::string page = [] {
    auto bytes = morvane::embedded_asset_table().get("/index.html");
    if (!bytes) {
      throw std::runtime_error("the table has no /index.html");
    }
    return *bytes;
  }();
  return page;
}

// Full responses, as the web view's scheme handler asks for them.

void full_splash(benchmark::State &state) {
  const std::string url = origin() + "/";
  for (auto _ : state) {
    AssetResponse response = server().serve(url).value();
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(full_splash);

void full_config_js(benchmark::State &state) {
  const std::string url = origin() + "/config.js";
  for (auto _ : state) {
    AssetResponse response = server().serve(url).value();
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(full_config_js);

// Baselines.

void baseline_copy(benchmark::State &state) {
  const std::string &page = decompressed_page();
  for (auto _ : state) {
    AssetResponse response;
    response.body = page;
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(baseline_copy);

void baseline_decompress_copy(benchmark::State &state) {
  const morvane::AssetTable table = morvane::embedded_asset_table();
  for (auto _ : state) {
    AssetResponse response;
    response.body = *table.get("/index.html");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(baseline_decompress_copy);

// The steps of a splash response on their own, to show where its time goes.

void step_request_path(benchmark::State &state) {
  const std::string url = origin() + "/";
  for (auto _ : state) {
    std::string path = morvane::serving::request_path(url, origin());
    std::string key = morvane::serving::asset_key(path);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(step_request_path);

void step_utf8_check(benchmark::State &state) {
  const std::string &page = decompressed_page();
  for (auto _ : state) {
    std::string text = morvane::serving::utf8_lossy(page);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(step_utf8_check);

void step_nonce(benchmark::State &state) {
  for (auto _ : state) {
    std::string nonce = morvane::serving::make_nonce();
    benchmark::DoNotOptimize(nonce);
  }
}
BENCHMARK(step_nonce);

void step_policy_parse_format(benchmark::State &state) {
  const std::string policy = morvane::content_security_policy();
  for (auto _ : state) {
    auto directives = morvane::serving::parse_policy(policy);
    std::string text = morvane::serving::format_policy(directives);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(step_policy_parse_format);

void step_content_type(benchmark::State &state) {
  const std::string &page = decompressed_page();
  for (auto _ : state) {
    auto type = morvane::serving::content_type(page, "index.html");
    benchmark::DoNotOptimize(type);
  }
}
BENCHMARK(step_content_type);

// Prints the console report as usual and keeps the mean CPU time per
// iteration of each benchmark (over repetitions, if any) for the summary. CPU
// time rather than wall time: on a busy machine the wall time also counts the
// time other programs had the processor.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0) {
        continue;
      }
      // Single runs when they are reported, else the mean of the repetitions
      // (--benchmark_report_aggregates_only).
      const bool single = run.run_type == Run::RT_Iteration;
      if (!single && run.aggregate_name != "mean") {
        continue;
      }
      auto &[total, count] = times_[run.run_name.function_name];
      total += single ? run.cpu_accumulated_time / static_cast<double>(run.iterations)
                      : run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      ++count;
    }
  }

  // Mean seconds per iteration, or 0 when the benchmark did not run.
  double seconds(const std::string &name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second.first / found->second.second;
  }

private:
  std::map<std::string, std::pair<double, int>> times_;
};

void print_summary(const SummaryReporter &report) {
  const double splash = report.seconds("full_splash");
  const double config = report.seconds("full_config_js");
  const double copy = report.seconds("baseline_copy");
  const double decompress = report.seconds("baseline_decompress_copy");
  if (splash <= 0 || copy <= 0 || decompress <= 0) {
    return; // filtered out
  }
  std::printf("\nSummary (mean CPU time per response)\n");
  std::printf("  splash page \"/\"          %8.2f us   target < 20 us: %s\n", splash * 1e6,
              splash < 20e-6 ? "met" : "MISSED");
  if (config > 0) {
    std::printf("  config.js                %8.2f us\n", config * 1e6);
  }
  std::printf("  copy-only baseline       %8.3f us   splash = %.1f x   target < 3 x: %s\n",
              copy * 1e6, splash / copy, splash < 3 * copy ? "met" : "MISSED");
  std::printf("  decompress+copy baseline %8.2f us   splash = %.2f x\n", decompress * 1e6,
              splash / decompress);
  std::printf("  splash minus decompress+copy: %.2f us of our own work per response\n",
              (splash - decompress) * 1e6);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary(reporter);
  return 0;
}
