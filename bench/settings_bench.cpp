// Property lists and settings under large values: a configuration reply can hand the settings a
// dictionary of many keys, or a location list of many entries. Each case doubles its input from
// one size to the next, so that the cost per element shows whether it grows linearly.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "testing/RecordingTransport.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace {

using vantorell::Json;
using vantorell::platform::PropertyList;
using vantorell::platform::PropertyValue;

// Builds an object whose keys run from "key_0" to "key_{keys-1}", each holding the string "value
// i"; for example, keys = 2 gives {"key_0": "value 0", "key_1": "value 1"}.
Json wideObject(std::int64_t keys) {
    Json object = Json::object();
    for (std::int64_t i = 0; i < keys; ++i) object["key_" + std::to_string(i)] = "value " + std::to_string(i);
    return object;
}

// Reports iterations times range(0) as items, so the figure reads as cost per key or entry; at
// 20,000 keys and 10 iterations it counts 200,000 items. It is called after the timed loop, once
// iterations() holds the count that ran.
void perElement(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DictionaryFromJson(benchmark::State& state) {
    const Json object = wideObject(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(PropertyValue::fromJson(object));
    perElement(state);
}
// RangeMultiplier(2) with Range(10'000, 80'000) gives the sizes 10,000, 20,000, 40,000 and 80,000.
BENCHMARK(BM_DictionaryFromJson)->RangeMultiplier(2)->Range(10'000, 80'000)->Unit(benchmark::kMillisecond);

void BM_DictionaryToXml(benchmark::State& state) {
    // The dictionary is converted once, outside the loop, so only the XML writing is timed.
    const PropertyValue dictionary = *PropertyValue::fromJson(wideObject(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(PropertyList::toXml(dictionary));
    perElement(state);
}
BENCHMARK(BM_DictionaryToXml)->RangeMultiplier(2)->Range(10'000, 80'000)->Unit(benchmark::kMillisecond);

void BM_DictionaryFromXml(benchmark::State& state) {
    // The XML is produced before the loop, so each round times only the parsing back.
    const std::string xml = PropertyList::toXml(*PropertyValue::fromJson(wideObject(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(PropertyList::fromBytes(xml));
    perElement(state);
}
BENCHMARK(BM_DictionaryFromXml)->RangeMultiplier(2)->Range(10'000, 80'000)->Unit(benchmark::kMillisecond);

void BM_DictionaryEquality(benchmark::State& state) {
    const PropertyValue dictionary = *PropertyValue::fromJson(wideObject(state.range(0)));
    // Two separate values with the same content, so every round compares two dictionaries that
    // match.
    const PropertyValue copy = dictionary;
    for (auto _ : state) benchmark::DoNotOptimize(dictionary == copy);
    perElement(state);
}
BENCHMARK(BM_DictionaryEquality)->RangeMultiplier(2)->Range(10'000, 80'000)->Unit(benchmark::kMillisecond);

// A configuration download whose "LocationList" has the given number of entries, answered by a
// recording transport, with the settings in a directory of their own.
void BM_LocationListDownload(benchmark::State& state) {
    vantorell::testing::TemporaryDirectory directory;
    vantorell::platform::Log::setSink([](vantorell::platform::LogLevel, const std::string&) {});
    // Points the shared settings at a file in the temporary directory, so the download's writes
    // land there; log lines go to a sink that drops them.
    vantorell::testing::SettingsTestSeam::reload(vantorell::platform::Settings::shared(), directory.path() / "Settings.plist");
    vantorell::CoreDataAccessLayer::sharedInstance().setApplicationDocumentsDirectory(directory.path());

    Json locations = Json::array();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // The fields vary with the index: for i = 4 the entry is ID "4", mobile_no_length "9" (8 +
        // 4 % 3) and mobile_no_start "4".
        locations.push_back({{"ID", std::to_string(i)}, {"mobile_no_length", std::to_string(8 + i % 3)},
                             {"mobile_no_start", std::to_string(i % 10)}});
    }
    // "LocationList" holds the array dumped to a string, not a nested array.
    const std::string reply =
        Json{{"MessageCode", "200"}, {"Message", "ok"}, {"Properties", {{"LocationList", locations.dump()}}}}.dump();
    auto transport = std::make_shared<vantorell::testing::RecordingTransport>();
    // Every request is answered with this same reply, and installing the transport as the default
    // sends Config's request to it.
    transport->respondWith(vantorell::testing::RecordingTransport::reply(reply));
    vantorell::platform::HttpTransport::setDefault(transport);

    for (auto _ : state) {
        // Both callbacks ignore the outcome; waitIdle then holds the round until the transport has
        // nothing in flight.
        vantorell::Config().getConfigiurationDetails([](auto) {}, [](auto) {});
        transport->waitIdle();
    }
    perElement(state);
    // Undoes the setup, so later cases in the run see neither the recording transport nor the
    // silent sink.
    vantorell::platform::HttpTransport::setDefault(nullptr);
    vantorell::platform::Log::setSink({});
}
// Sizes are 100, 200 and 400 entries, and wall time is used because the waiting on the transport
// counts.
BENCHMARK(BM_LocationListDownload)->RangeMultiplier(2)->Range(100, 400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
