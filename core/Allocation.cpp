// The record of failed allocations, and the seam that makes them fail in tests.
#include "core/Allocation.h"
#include "image/Pictra.h"

#include <atomic>
#include <cstdlib>

namespace {

// Per thread: each thread asks about its own calls.
thread_local bool t_outOfMemory = false;

std::atomic<long> g_failCount{0}, g_skip{0}, g_refused{0};
std::atomic<size_t> g_failAtLeast{0};

void Arm(long count, size_t atLeast, long skip) {
    g_failAtLeast.store(atLeast, std::memory_order_relaxed);
    g_skip.store(skip > 0 ? skip : 0, std::memory_order_relaxed);
    g_refused.store(0, std::memory_order_relaxed);
    g_failCount.store(count, std::memory_order_relaxed);
}

// Takes one from a positive counter; false when it was already 0.
bool TakeOne(std::atomic<long> &counter) {
    long n = counter.load(std::memory_order_relaxed);
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    return n > 0;
}

// PICTRA_FAIL_ALLOCATIONS="count[:atLeast[:skip]]", read once; anything
// malformed is ignored.
bool ReadEnvironment() {
    const char *text = std::getenv("PICTRA_FAIL_ALLOCATIONS");
    if (!text || !*text) return true;
    char *end = nullptr;
    const long count = std::strtol(text, &end, 10);
    unsigned long long atLeast = 0;
    long skip = 0;
    if (*end == ':') atLeast = std::strtoull(end + 1, &end, 10);
    if (*end == ':') skip = std::strtol(end + 1, &end, 10);
    if (*end) return true;
    Arm(count, static_cast<size_t>(atLeast), skip);
    return true;
}

void EnvironmentRead() {
    static const bool read = ReadEnvironment();
    (void)read;
}

}  // namespace

namespace pictra {

void RecordOutOfMemory() { t_outOfMemory = true; }

bool MayAllocate(size_t bytes) {
    EnvironmentRead();
    const long n = g_failCount.load(std::memory_order_relaxed);
    if (n == 0 || bytes < g_failAtLeast.load(std::memory_order_relaxed)) return true;
    if (TakeOne(g_skip)) return true;
    if (n > 0 && !TakeOne(g_failCount)) return true;
    g_refused.fetch_add(1, std::memory_order_relaxed);
    RecordOutOfMemory();
    return false;
}

void FailAllocations(long count, size_t atLeast, long skip) {
    EnvironmentRead();  // so that the environment never overrides this later
    Arm(count, atLeast, skip);
}

long AllocationsRefused() { return g_refused.load(std::memory_order_relaxed); }

HGLOBAL NewHandle(size_t bytes) {
    if (!MayAllocate(bytes)) return nullptr;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!h) RecordOutOfMemory();
    return h;
}

SpareAllocations::SpareAllocations() : m_before(t_outOfMemory) {}
SpareAllocations::~SpareAllocations() { t_outOfMemory = m_before; }

}  // namespace pictra

void PictraClearOutOfMemory() { t_outOfMemory = false; }

int PictraOutOfMemory() { return t_outOfMemory ? 1 : 0; }
