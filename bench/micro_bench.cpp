// Micro-benchmarks of the work the job does for every listed or copied file: natural-order
// comparison (the folder sort), the extension test, sequence numbers and name building.

#include "engine/defaults.h"
#include "engine/fs/file_system.h"
#include "engine/naming/number_text.h"
#include "engine/walk/extension_table.h"
#include "engine/walk/natural_order.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const kDefaultExtensions = quolbex::defaults::kExtensions;

// Names shaped like those of a camera or download folder, from a fixed seed.
std::vector<std::string> sampleNames(std::size_t count) {
    static const char *const stems[] = {"IMG_", "DSC", "clip ", "Holiday-", "scan", "video"};
    static const char *const extensions[] = {".jpg", ".JPG",       ".jpeg", ".png", ".avi",
                                             ".txt", ".final.avi", ".mpg",  ""};
    std::mt19937 random(20240601u);
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = stems[random() % std::size(stems)];
        name += std::to_string(random() % 100000);
        name += extensions[random() % std::size(extensions)];
        names.push_back(std::move(name));
    }
    return names;
}

void BM_NaturalLess(benchmark::State &state) {
    const auto names = sampleNames(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        // Not const: Google Benchmark 1.8 (Debian 13) deprecates DoNotOptimize of a const value.
        bool less = quolbex::naturalLess(names[i & 1023], names[(i * 7 + 3) & 1023]);
        benchmark::DoNotOptimize(less);
        ++i;
    }
}
BENCHMARK(BM_NaturalLess);

// The same-prefix case: the comparison runs to the end of a long digit run.
void BM_NaturalLessSamePrefix(benchmark::State &state) {
    const std::string a = "IMG_20240601_123456789.jpg";
    const std::string b = "IMG_20240601_123456790.jpg";
    for (auto _ : state) {
        bool less = quolbex::naturalLess(a, b);
        benchmark::DoNotOptimize(less);
    }
}
BENCHMARK(BM_NaturalLessSamePrefix);

// Sorting one folder's listing of `range(0)` names into natural order.
void BM_ListingSort(benchmark::State &state) {
    const auto names = sampleNames(static_cast<std::size_t>(state.range(0)));
    quolbex::fs::FolderListing listing;
    for (auto _ : state) {
        listing.clear();
        for (const auto &name : names)
            listing.addFile(name);
        listing.sort();
        benchmark::DoNotOptimize(listing.file(0).data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListingSort)->Arg(25)->Arg(1000)->Arg(20000);

// extensionOf and estein as the measuring pass calls them for every listed file.
void BM_Estein(benchmark::State &state) {
    quolbex::ExtensionTable table;
    table.extensii(kDefaultExtensions);
    const auto names = sampleNames(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        std::string candidate(quolbex::extensionOf(names[i++ & 1023]));
        bool member = table.estein(candidate);
        benchmark::DoNotOptimize(member);
    }
}
BENCHMARK(BM_Estein);

void BM_EsteinMiss(benchmark::State &state) {
    quolbex::ExtensionTable table;
    table.extensii(kDefaultExtensions);
    for (auto _ : state) {
        std::string candidate = "png";
        bool member = table.estein(candidate);
        benchmark::DoNotOptimize(member);
    }
}
BENCHMARK(BM_EsteinMiss);

void BM_StrNumar(benchmark::State &state) {
    std::int64_t number = 1;
    for (auto _ : state) {
        std::string text = quolbex::StrNumar(number++, 6);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_StrNumar);

// A rename-mode target name, prefix + number + "." + extension, and the two full paths the job
// reports for each copied file.
void BM_NameBuilding(benchmark::State &state) {
    const std::string prefix = "Nume";
    const std::string folder = "/srv/import/2024/06/camera-roll";
    const std::string destination = "/srv/gathered";
    const std::string name = "IMG_20240601_1234.jpg";
    std::int64_t number = 1;
    for (auto _ : state) {
        std::string candidate(quolbex::extensionOf(name));
        quolbex::asciiUpper(candidate);
        std::string target = prefix;
        target += quolbex::StrNumar(number++, 6);
        target += '.';
        target += candidate;
        std::string source = quolbex::fs::joinPath(folder, name);
        std::string full = quolbex::fs::joinPath(destination, target);
        benchmark::DoNotOptimize(source.data());
        benchmark::DoNotOptimize(full.data());
    }
}
BENCHMARK(BM_NameBuilding);

} // namespace

BENCHMARK_MAIN();
