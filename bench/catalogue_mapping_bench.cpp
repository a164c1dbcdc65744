// Mapping of a product-search reply of 1,000 products into records, against the bare parse of the
// same reply text: what a search completion adds on top of the parse before the host hears of it.
// Prints the ratio mapping / parse after the runs (goal: at most 1.0).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/TimingReporter.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto ratio = reporter.ratio("SearchReply/1000/map", "SearchReply/1000/parse")) {
        std::printf("Search reply of %d products, mapping / parse: %.2f (goal: at most 1.00)\n", kProducts, *ratio);
    }
    benchmark::Shutdown();
    return 0;
}
