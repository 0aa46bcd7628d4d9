// The thread count and the stripes' runner. Nothing here starts a thread
// until the application asks for more than one and an operation is large
// enough to split.
#include "core/Parallel.h"

#include "image/Pictra.h"

#include <algorithm>
#include <atomic>

#if PICTRA_THREADS
#include <memory>
#include <mutex>
#include <pthread.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif

namespace {

constexpr int kMostThreads = 256;
// Work is counted in the operations of a byte map on one byte (about 13 ps
// each on one core of the machine bench/README.md describes, from the
// cache); an operation weighs its rows by that, from its measured time.
// Waking the sleeping workers costs about 0.15 ms a call, so below some 21
// million (0.25 ms on one thread) handing the rows to other cores costs as
// much as it saves: measured for every pair of bench/peers on 512^2 to
// 4096^2 pictures with one thread and with all (bench/README.md).
constexpr int64_t kMinimumWork = int64_t(5) << 22;
// Each stripe gets at least this much, so that its start-up stays small.
constexpr int64_t kStripeWork = int64_t(1) << 18;

std::atomic<int> g_requested{1};  // as set: 0 for every core
std::atomic<int64_t> g_minimumWork{kMinimumWork}, g_stripeWork{kStripeWork};

#if PICTRA_THREADS
int Cores() { return std::clamp(tbb::info::default_concurrency(), 1, kMostThreads); }

// One arena of the requested size, made when first needed and remade when
// the count changes; a call running in the old one keeps it alive.
struct Arenas {
    std::mutex lock;
    std::shared_ptr<tbb::task_arena> arena;
    int size = 0;
    bool used = false;      // TBB was started here
    bool settled = false;   // its workers were ended before a fork
    std::shared_ptr<tbb::task_arena> For(int n) {
        std::lock_guard<std::mutex> hold(lock);
        if (!arena || size != n) {
            arena = std::make_shared<tbb::task_arena>(n);
            size = n;
            used = true;
        }
        return arena;
    }
};

Arenas &TheArenas() {
    static Arenas *arenas = new Arenas;  // never destroyed: calls may run at exit
    return *arenas;
}

// A forked child has none of the parent's worker threads, but TBB's record
// of them. Before a fork, once TBB was started here, the arena goes and the
// workers are ended, so that both sides start afresh at their next split;
// when they cannot be ended (another call is running, or the application
// uses TBB itself), the child runs its stripes on its own thread.
std::atomic<bool> g_childWithoutWorkers{false};

void BeforeFork() {
    Arenas &a = TheArenas();
    a.lock.lock();  // held across the fork: no arena is made meanwhile
    a.settled = !a.used;
    if (!a.used || (a.arena && a.arena.use_count() > 1)) return;
    if (a.arena) a.arena->terminate();
    a.arena.reset();
    a.size = 0;
    tbb::task_scheduler_handle handle{tbb::attach{}};
    a.settled = tbb::finalize(handle, std::nothrow);
    if (a.settled) a.used = false;
}

void AfterForkInParent() { TheArenas().lock.unlock(); }

void AfterForkInChild() {
    Arenas &a = TheArenas();
    if (!a.settled) g_childWithoutWorkers.store(true);
    a.lock.unlock();
}

const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
#endif

}  // namespace

// Below 0 is taken as 1, the default; above the most, as the most.
void PictraSetThreadCount(int n) { g_requested.store(n == 0 ? 0 : std::clamp(n, 1, kMostThreads)); }

int PictraGetThreadCount() { return pictra::ThreadCount(); }

namespace pictra {

int ThreadCount() {
#if PICTRA_THREADS
    const int n = g_requested.load(std::memory_order_relaxed);
    return n == 0 ? Cores() : n;
#else
    return 1;
#endif
}

int StripesFor(int64_t rows, int64_t workPerRow) {
    const int threads = ThreadCount();
    if (threads <= 1 || rows < 2) return 1;
    const int64_t work = rows * std::max<int64_t>(workPerRow, 1);
    if (work < g_minimumWork.load(std::memory_order_relaxed)) return 1;
    // Four stripes a thread even out stripes that finish at different times.
    const int64_t most = std::min<int64_t>({rows, 4 * int64_t(threads), std::max<int64_t>(2, work / std::max<int64_t>(1, g_stripeWork.load(std::memory_order_relaxed)))});
    return int(std::max<int64_t>(most, 1));
}

void RunStripes(int stripes, void (*run)(void *, int), void *context) {
#if PICTRA_THREADS
    if (stripes > 1 && ThreadCount() > 1 && !g_childWithoutWorkers.load(std::memory_order_relaxed)) {
        // No more threads than cores: oneTBB would start no more anyway, and
        // says so on standard error when asked.
        std::shared_ptr<tbb::task_arena> arena = TheArenas().For(std::min(ThreadCount(), Cores()));
        arena->execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, stripes, 1),
                              [&](const tbb::blocked_range<int> &r) {
                                  for (int s = r.begin(); s < r.end(); ++s) run(context, s);
                              },
                              tbb::simple_partitioner());
        });
        return;
    }
#endif
    for (int s = 0; s < stripes; ++s) run(context, s);
}

void SetParallelMinimumWork(int64_t work) {
    g_minimumWork.store(work < 0 ? kMinimumWork : work);
    g_stripeWork.store(work < 0 ? kStripeWork : work / 4);
}

}  // namespace pictra
