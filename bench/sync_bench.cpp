// Cost of an idle pass and of one that loads the package and reconciles,
// against loading the macfilter package alone, and the heap over many passes
// whose sources keep changing.
//
// Runs in a sandbox directory of its own (the build must use the root ".").
#include "platform.h"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_files.h"
#include "blacklist.h"
#include "config_watch.h"
#include "configured_list.h"
#include "table.h"

namespace {

size_t file_lines(const char *path) {
    FILE *in = fopen(path, "r");
    if (in == nullptr) {
        return 0;
    }
    size_t count = 0;
    for (int c; (c = fgetc(in)) != EOF;) {
        count += c == '\n' ? 1 : 0;
    }
    fclose(in);
    return count;
}

std::string blacklist_text(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        text += addr_text(0x02, n) + "\n";
    }
    return text;
}

// A sandbox with 256 configured and 256 file addresses, all distinct.
struct bench_sandbox {
    std::string root;

    bench_sandbox() {
        char pattern[] = "/tmp/stationd-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
            abort();
        }
        root = pattern;
        for (const char *dir : {"tmp", "sbin", "etc", "etc/config", "var", "var/run"}) {
            mkdir(dir, 0755);
        }
        std::string config = "config acl 'black'\n";
        for (int n = 0; n < 256; ++n) {
            config += "\tlist mac '" + addr_text(0x06, n) + "'\n";
        }
        write_file("etc/config/macfilter", config);
        write_file("tmp/blacklist", blacklist_text(256));
        use_logging_wifi_script();
        for (list_head &head : blackmac_buckets) {
            INIT_LIST_HEAD(&head);
        }
    }
    ~bench_sandbox() {
        list_head *node;
        list_head *next;
        list_for_each_safe(node, next, &blackmac_all) {
            blackmac_remove(list_entry(node, blackmac_entry, all_node));
        }
        if (chdir("/") == 0) {
            const std::string cleanup = "rm -rf '" + root + "'";
            (void)!system(cleanup.c_str());
        }
    }
    static void use_logging_wifi_script() {
        unlink("sbin/wifi");
        write_file("sbin/wifi", "#!/bin/sh\necho \"$*\" >> wifi.log\n", 0755);
    }
    // The cheapest outside program, so that the pass itself shows.
    static void use_silent_wifi_script() {
        unlink("sbin/wifi");
        if (symlink("/bin/true", "sbin/wifi") != 0) {
            abort();
        }
    }
};

void BM_LoadMacfilterPackageAlone(benchmark::State &state) {
    bench_sandbox box;
    for (auto _ : state) {
        uci_context *ctx = uci_alloc_context();
        uci_set_confdir(ctx, "./etc/config");
        uci_package *package = nullptr;
        if (uci_load(ctx, "macfilter", &package) != UCI_OK) {
            state.SkipWithError("macfilter does not load");
        }
        benchmark::DoNotOptimize(package);
        uci_free_context(ctx);
    }
}
BENCHMARK(BM_LoadMacfilterPackageAlone);

// Runs passes, counting what they did: commands, loads of the package, passes
// that took the sources up afresh (all per pass). forget_first makes every
// pass load and reconcile as the first one did.
void measure_passes(benchmark::State &state, bool forget_first) {
    bench_sandbox box;
    // Past the window in which a file written now may still change unseen.
    sleep(PACKAGE_TIME_MARGIN_S + 1);
    blackmac_sync(&sync_timer);
    const size_t first_pass_calls = file_lines("wifi.log");
    unlink("wifi.log");
    blackmac_sync(&sync_timer);
    const unsigned long loads_before = configured_list_loads();
    const unsigned long reconciles_before = blackmac_sync_reconciles();
    for (auto _ : state) {
        if (forget_first) {
            blackmac_sync_forget();
        }
        blackmac_sync(&sync_timer);
    }
    const auto per_pass = [&state](double n) {
        return n / static_cast<double>(state.iterations());
    };
    state.counters["first_pass_wifi_calls"] = static_cast<double>(first_pass_calls);
    state.counters["wifi_calls_per_pass"] = per_pass(static_cast<double>(file_lines("wifi.log")));
    state.counters["loads_per_pass"] =
        per_pass(static_cast<double>(configured_list_loads() - loads_before));
    state.counters["reconciles_per_pass"] =
        per_pass(static_cast<double>(blackmac_sync_reconciles() - reconciles_before));
}

// Neither source has changed since the last pass, whose files are past the
// change window: the pass reads the file and stats the package's files.
void BM_IdlePass(benchmark::State &state) {
    measure_passes(state, false);
}
BENCHMARK(BM_IdlePass);

// The same sources, each pass loading the package and taking both up afresh.
void BM_ReloadingPass(benchmark::State &state) {
    measure_passes(state, true);
}
BENCHMARK(BM_ReloadingPass);

// Every pass finds the file one address longer or shorter than the last, so
// every pass pushes one command.
void changing_passes(benchmark::State &state) {
    bench_sandbox box;
    bench_sandbox::use_silent_wifi_script();
    const std::string longer = blacklist_text(256);
    const std::string shorter = blacklist_text(255);
    bool use_shorter = true;
    auto toggle = [&] {
        write_file("tmp/blacklist", use_shorter ? shorter : longer);
        use_shorter = !use_shorter;
        blackmac_sync(&sync_timer);
    };
    for (int warm_up = 0; warm_up < 10; ++warm_up) {
        toggle();
    }
    const struct mallinfo2 before = mallinfo2();
    for (auto _ : state) {
        toggle();
    }
    const struct mallinfo2 after = mallinfo2();
    state.counters["heap_in_use_growth_bytes"] =
        static_cast<double>(after.uordblks) - static_cast<double>(before.uordblks);
    state.counters["heap_arena_growth_bytes"] =
        static_cast<double>(after.arena) - static_cast<double>(before.arena);
}

void BM_ChangingPass(benchmark::State &state) {
    changing_passes(state);
}
BENCHMARK(BM_ChangingPass);

void BM_ChangingPassHeap(benchmark::State &state) {
    changing_passes(state);
}
BENCHMARK(BM_ChangingPassHeap)->Iterations(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
