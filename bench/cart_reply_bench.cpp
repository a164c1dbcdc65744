// Cart upload replies: mapping a server cart reply of 1,000 and 10,000 lines and reconciling the
// device cart that holds the same lines with it, as the upload's completion does. Prints the
// cost per line at both sizes and their ratio (near 1 when nothing grows faster than the cart).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/CartBench.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace {

using vantorell::CartBO;
using vantorell::CartReplyMapping;
using vantorell::CartTable;
using vantorell::CoreDataAccessLayer;
using vantorell::Json;
using vantorell::Ref;
using vantorell::bench::ScratchCart;

// Every fourth line is a bundle of two items, found by its device key; the others are plain
// product lines, found by product and variant.
bool isBundle(int index) { return index % 4 == 0; }

std::string bundleKey(int index) {
    return std::to_string(index) + "_" + std::to_string(index + 1000000) + "_" + std::to_string(index + 2000000);
}

void fillCart(CoreDataAccessLayer& layer, int lines) {
    auto store = layer.managedObjectContext();
    store->transaction([&] {
        for (int index = 0; index < lines; ++index) {
            CartTable line;
            line.productId = std::to_string(index);
            line.parentId = line.productId;
            line.varientProductId = "0";
            line.localReferenceKey = isBundle(index) ? bundleKey(index) : "";
            line.type = isBundle(index) ? "B" : "P";
            line.cartReferenceKey = "00000000-0000-0000-0000-000000000000";
            line.mrp = "10.00";
            line.webPrice = "9.00";
            line.quantity = 1;
            store->insert(line.toRow());
        }
    });
}

Json serverReply(int lines, int round) {
    Json items = Json::array();
    for (int index = 0; index < lines; ++index) {
        Json item = {{"description", "Product"}, {"SupplierId", "S"},          {"VariantProductId", 0},
                     {"MRP", 10.0},              {"ProductId", index},         {"CatalogpromotionDiscount", 0},
                     {"Quantity", 1 + round % 5}, {"WebPrice", 9.0 + round % 3},
                     {"CartReferenceKey", "server-" + std::to_string(round) + "-" + std::to_string(index)}};
        if (isBundle(index)) {
            item["BundleCartItems"] = Json::array({{{"VariantProductId", index + 2000000}},
                                                   {{"VariantProductId", index + 1000000}}});
        }
        items.push_back(std::move(item));
    }
    return {{"messageCode", "1004"}, {"Message", "ok"}, {"Carts", {{"CartItems", items}, {"OrderTotal", 1.0}}}};
}

void ReconcileUploadReply(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    ScratchCart cart;
    fillCart(cart.layer(), lines);
    const std::vector<Json> replies = {serverReply(lines, 0), serverReply(lines, 1)};
    std::size_t round = 0;
    for (auto _ : state) {
        auto outcome = CartReplyMapping::mapCartReply(replies[round++ % replies.size()], CartReplyMapping::cartUpload);
        const auto& reply = std::get<Ref<CartBO>>(outcome);
        cart.layer().reconcileCartWithServer(reply->arrCartItem, reply->arrFailedProducts);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(ReconcileUploadReply)
    ->Name("Reconcile")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vantorell::platform::Log::setLevel(vantorell::platform::LogLevel::Warning);  // no store-opening lines
    vantorell::bench::PerLineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printPerLine("Reconcile", {1000, 10000});
    benchmark::Shutdown();
    return 0;
}
