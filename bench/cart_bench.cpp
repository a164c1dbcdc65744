// Device cart costs: writing the server's reply into a device cart that already holds its lines,
// at 10, 1,000 and 10,000 lines, and adding 1,000 products one call at a time. Prints the cost
// per line of each synchronisation and the ratio of the 10,000-line cost to the 1,000-line one
// (near 1 when nothing grows faster than the cart).

#include "bench/CartBench.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using vantorell::CartItemBO;
using vantorell::CartTable;
using vantorell::CoreDataAccessLayer;
using vantorell::ProductListBO;
using vantorell::Ref;
using vantorell::bench::ScratchCart;

std::string numbered(const char* prefix, int index) {
    std::string text = prefix;
    text += std::to_string(index);
    return text;
}

// Every fourth line is a bundle line found by its device key; the others are plain product
// lines found by product and variant, as the cart service's replies give them.
bool keyed(int index) { return index % 4 == 0; }

void fillCart(CoreDataAccessLayer& layer, int lines) {
    auto store = layer.managedObjectContext();
    store->transaction([&] {
        for (int index = 0; index < lines; ++index) {
            const std::string id = numbered("P", index);
            CartTable line;
            line.productId = id;
            line.parentId = id;
            line.varientProductId = numbered("V", index);
            line.localReferenceKey = keyed(index) ? id + "_" + numbered("V", index) : "";
            line.type = std::string(1, keyed(index) ? 'B' : 'P');
            line.cartReferenceKey = "00000000-0000-0000-0000-000000000000";
            line.mrp = "10.00";
            line.webPrice = "9.00";
            line.quantity = 1;
            store->insert(line.toRow());
        }
    });
}

std::vector<Ref<CartItemBO>> serverReply(int lines, int round) {
    std::vector<Ref<CartItemBO>> reply;
    reply.reserve(static_cast<std::size_t>(lines));
    for (int index = 0; index < lines; ++index) {
        auto record = std::make_shared<CartItemBO>();
        record->ProductId = numbered("P", index);
        record->variantProductId = numbered("V", index);
        record->localCartReferenceKey = keyed(index) ? record->ProductId + "_" + record->variantProductId : "";
        // Each round brings other values, so that every line is really written.
        record->CartReferenceKey = numbered("server-", round) + numbered("-", index);
        record->Quantity = std::to_string(1 + round % 5);
        record->MRP = "10.00";
        record->WebPrice = numbered("", 9 + round % 3) + ".00";
        reply.push_back(std::move(record));
    }
    return reply;
}

void SynchroniseCart(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    ScratchCart cart;
    fillCart(cart.layer(), lines);
    const std::vector<std::vector<Ref<CartItemBO>>> replies = {serverReply(lines, 0), serverReply(lines, 1)};
    std::size_t round = 0;
    for (auto _ : state) {
        cart.layer().saveCartItemsToLocalDBFromServer(replies[round++ % replies.size()]);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

void InsertProducts(benchmark::State& state) {
    const int products = static_cast<int>(state.range(0));
    std::vector<ProductListBO> records(static_cast<std::size_t>(products));
    for (int index = 0; index < products; ++index) {
        auto& record = records[static_cast<std::size_t>(index)];
        record.productid = numbered("P", index);
        record.parentId = record.productid;
        record.productType.assign(1, 'P');
        record.webprice = "9.00";
        record.cartCount = 1;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto cart = std::make_unique<ScratchCart>();
        cart->layer().getTotalCartItems();  // the store is opened outside the measured time
        state.ResumeTiming();
        for (const auto& record : records) {
            cart->layer().insertProductIntoCartTable(record);
        }
        state.PauseTiming();
        cart.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * products);
}

BENCHMARK(SynchroniseCart)
    ->Name("Synchronise")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(InsertProducts)->Name("InsertOneByOne")->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);  // no store-opening lines
    vantorell::bench::PerLineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printPerLine("Synchronise", {10, 1000, 10000});
    if (const auto inserts = reporter.find("InsertOneByOne/1000")) {
        std::printf("Insert 1,000 products one by one: %.1f ms, %.2f ms per product\n", *inserts, *inserts / 1000);
    }
    benchmark::Shutdown();
    return 0;
}
