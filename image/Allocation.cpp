// The record of failed allocations, and the seam that makes them fail in tests.
#include "Allocation.h"
#include "Pictra.h"

#include <atomic>
#include <cstdlib>

namespace {

// Per thread: each thread asks about its own calls.
thread_local bool t_outOfMemory = false;

std::atomic<long> g_failCount{0};
std::atomic<size_t> g_failAtLeast{0};

// PICTRA_FAIL_ALLOCATIONS="count[:atLeast]", read once.
bool ReadEnvironment() {
    const char *text = std::getenv("PICTRA_FAIL_ALLOCATIONS");
    if (!text || !*text) return true;
    char *end = nullptr;
    const long count = std::strtol(text, &end, 10);
    unsigned long long atLeast = 0;
    if (*end == ':') atLeast = std::strtoull(end + 1, &end, 10);
    if (*end) return true;  // malformed: ignored
    g_failAtLeast.store(static_cast<size_t>(atLeast), std::memory_order_relaxed);
    g_failCount.store(count, std::memory_order_relaxed);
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
    long n = g_failCount.load(std::memory_order_relaxed);
    if (n == 0 || bytes < g_failAtLeast.load(std::memory_order_relaxed)) return true;
    // Counted down only by the allocations it refuses.
    while (n > 0 && !g_failCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n == 0) return true;
    RecordOutOfMemory();
    return false;
}

void FailAllocations(long count, size_t atLeast) {
    EnvironmentRead();  // so that the environment never overrides this later
    g_failAtLeast.store(atLeast, std::memory_order_relaxed);
    g_failCount.store(count, std::memory_order_relaxed);
}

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
