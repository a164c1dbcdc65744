// Mapping of a product-search reply of 1,000 products into records, against the bare parse of the
// same reply text: what a search completion adds on top of the parse before the host hears of it.
// Prints the ratio mapping / parse after the runs (goal: at most 1.0).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/Services/Search.hpp"
#include "vantorell/Platform/Json.hpp"

namespace {

using vantorell::Json;

constexpr int kProducts = 1000;

// A search reply as the refine endpoint sends it: every key that the search reads, and a few it
// does not, with titles that take the line break.
std::string searchReply(int products) {
    Json list = Json::array();
    for (int i = 0; i < products; ++i) {
        const std::string id = std::to_string(i);
        list.push_back({{"ProductType", "simple"},
                        {"StoreID", 12},
                        {"ID", 100000 + i},
                        {"ShortDescription", "A short description of product " + id},
                        {"Brand", "Acme"},
                        {"BrandID", "42"},
                        {"MRP", 14.0 + i},
                        {"WebPrice", 12.49 + i},
                        {"Title", "Product " + id + " (500 g)"},
                        {"SmallImage", "https://images.example.com/p/small/" + id + ".png"},
                        {"LargeImage", "https://images.example.com/p/large/" + id + ".png"},
                        {"H1CategoryName", "Pantry"},
                        {"H2CategoryName", "Breakfast"},
                        {"Hierarchy1CategoryID", "3"},
                        {"Hierarchy2CategoryID", "31"},
                        {"Inventory", 7},
                        {"VariantProductID", 0},
                        {"Tags", "new,organic"}});
    }
    return Json{{"messagecode", "200"}, {"message", "success"}, {"TotalRecords", products}, {"Products", list}}.dump();
}

void ParseSearchReply(benchmark::State& state) {
    const std::string text = searchReply(kProducts);
    for (auto _ : state) benchmark::DoNotOptimize(vantorell::platform::parseJsonObject(text));
    state.SetItemsProcessed(state.iterations() * kProducts);
}

void MapSearchReply(benchmark::State& state) {
    const Json reply = vantorell::platform::parseJsonObject(searchReply(kProducts)).value();
    for (auto _ : state) benchmark::DoNotOptimize(vantorell::Search::mapSearchReply(reply));
    state.SetItemsProcessed(state.iterations() * kProducts);
}

BENCHMARK(ParseSearchReply)->Name("SearchReply/1000/parse");
BENCHMARK(MapSearchReply)->Name("SearchReply/1000/map");

// Keeps the time of each run so that the ratio can be printed once both have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio() const {
        const auto parse = seconds_.find("SearchReply/1000/parse");
        const auto map = seconds_.find("SearchReply/1000/map");
        if (parse == seconds_.end() || map == seconds_.end() || parse->second <= 0) return;
        std::printf("Search reply of %d products, mapping / parse: %.2f (goal: at most 1.00)\n", kProducts,
                    map->second / parse->second);
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
