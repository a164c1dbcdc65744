// Device store costs: one change committed on an open store (a cart line added, synced), the
// opening of a new store (made in an empty directory) and the opening of an existing store (a
// new layer's first read), each as the host meets it.

#include "bench/CartBench.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using vantorell::CoreDataAccessLayer;
using vantorell::ProductListBO;
using vantorell::bench::ScratchCart;

void CommitOneLine(benchmark::State& state) {
    ScratchCart cart;
    cart.layer().getAllConfigurationsCount();
    int index = 0;
    for (auto _ : state) {
        ProductListBO product;
        product.productid = product.parentId = "P" + std::to_string(index++);
        product.cartCount = 1;
        cart.layer().insertProductIntoCartTable(product);
    }
}

void OpenNewStore(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto cart = std::make_unique<ScratchCart>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cart->layer().getAllConfigurationsCount());
        state.PauseTiming();
        cart.reset();
        state.ResumeTiming();
    }
}

void OpenExistingStore(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-store-bench-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());
    {
        CoreDataAccessLayer maker;
        maker.setApplicationDocumentsDirectory(directory);
        maker.getAllConfigurationsCount();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto layer = std::make_unique<CoreDataAccessLayer>();
        layer->setApplicationDocumentsDirectory(directory);
        state.ResumeTiming();
        benchmark::DoNotOptimize(layer->getAllConfigurationsCount());
        state.PauseTiming();
        layer.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
}

BENCHMARK(CommitOneLine)->Name("CommitOneLine")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenNewStore)->Name("OpenNewStore")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenExistingStore)->Name("OpenExistingStore")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);  // no store-opening lines
    benchmark::RunSpecifiedBenchmarks();
}
