// The command's batches: 200 files of 1024 x 1024 through load, 3 x 3
// Gaussian and save, with one job and with all cores.
#include "Pictra.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#ifdef PICTRA_EXE
namespace {
// Times the command as a child process, so its start-up and file access count too. BatchDir fills
// a temporary folder with 200 noise pictures on its first call and returns the same path
// afterwards, which keeps that cost ahead of the timed loop. BM_Batch200Gaussian then runs one
// shell command over those files.
const std::string &BatchDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/pictra-bench-batch-XXXXXX";
        std::string d = mkdtemp(tmpl);
        CPictra img(nullptr, nullptr, 1024, 1024, 8);
        std::mt19937 rng(7);
        unsigned char *bits = img.fnPIC_GetPointers().pBits;
        for (int i = 0; i < 1024 * 1024; ++i) bits[i] = static_cast<unsigned char>(rng());
        for (int k = 0; k < 200; ++k) img.fnPIC_SaveBMP(CString((d + "/f" + std::to_string(k) + ".bmp").c_str()));
        std::atexit([] {
            std::string cmd = "rm -rf '" + BatchDir() + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        });
        return d;
    }();
    return dir;
}

void BM_Batch200Gaussian(benchmark::State &state) {
    const std::string &dir = BatchDir();
    const unsigned jobs = state.range(0) ? static_cast<unsigned>(state.range(0)) : std::thread::hardware_concurrency();
    // The f*.bmp part stays outside the quotes so that the shell expands it; quoted, it would
    // reach the command as one literal name.
    std::string cmd = std::string("'") + PICTRA_EXE + "' batch --quiet --jobs " + std::to_string(jobs) + " --out '" + dir +
                      "/out' filters 20 1 -- '" + dir + "'/f*.bmp 2>/dev/null";
    if (std::system(("mkdir -p '" + dir + "/out'").c_str()) != 0) state.SkipWithError("cannot make the output folder");
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("batch failed");
    state.SetItemsProcessed(state.iterations() * 200);
    state.counters["jobs"] = jobs;
}
// The child's work is not in this process's CPU time, hence the wall clock.
BENCHMARK(BM_Batch200Gaussian)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
#endif
