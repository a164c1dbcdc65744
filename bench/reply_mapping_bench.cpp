// Mapping of large replies: parsing a reply into a dictionary and turning a configuration reply
// of many properties into records, the work every completion does before the host hears of it.

#include <benchmark/benchmark.h>

#include <string>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"
#include "vantorell/Platform/Json.hpp"

namespace {

using vantorell::Json;

// A configuration reply with the given number of properties, a few of each kind of value.
std::string configurationReply(int properties) {
    Json values = Json::object();
    for (int i = 0; i < properties; ++i) {
        const std::string name = "property_" + std::to_string(i);
        switch (i % 4) {
            case 0: values[name] = "https://images.example.com/catalogue/" + std::to_string(i); break;
            case 1: values[name] = i; break;
            case 2: values[name] = (i % 3) == 0; break;
            default: values[name] = Json::array({"a", "b", i}); break;
        }
    }
    return Json{{"MessageCode", "200"}, {"Message", "Success"}, {"Properties", values}}.dump();
}

// A product-list reply: the usual large reply, a long list of small objects.
std::string productListReply(int products) {
    Json list = Json::array();
    for (int i = 0; i < products; ++i) {
        list.push_back({{"ID", i}, {"Title", "Product " + std::to_string(i)}, {"VariantProductID", 0},
                        {"WebPrice", 12.5 + i}, {"MRP", 14.0 + i}, {"Inventory", 7}, {"H1CategoryName", "Pantry"},
                        {"SmallImage", "https://images.example.com/p/" + std::to_string(i) + ".png"}});
    }
    return Json{{"messageCode", "1004"}, {"Message", "Success"}, {"TotalRecords", products}, {"Products", list}}.dump();
}

void BM_ParseProductList(benchmark::State& state) {
    const std::string text = productListReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantorell::BaseBL::convertStringToDictionary(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseProductList)->Arg(10)->Arg(1000)->Arg(10000);

// Objects with many keys cost more per key: the document keeps its key order, so each new key is
// checked against the keys before it.
void BM_ParseWideObject(benchmark::State& state) {
    const std::string text = configurationReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantorell::BaseBL::convertStringToDictionary(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWideObject)->Arg(10)->Arg(1000)->Arg(10000);

void BM_MapConfigurationReply(benchmark::State& state) {
    const auto reply = vantorell::BaseBL::convertStringToDictionary(configurationReply(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantorell::Config::mapConfigurationReply(*reply));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapConfigurationReply)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
