// Replaces the C allocator entry points and the pthread mutex calls with thin
// wrappers that count, on the calling thread, and then forward to glibc.
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// The glibc internal allocator entry points that the replacements below forward to. A wrapper that
// called malloc by that name would call itself.
extern "C"
{
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace
{
// Counting happens only on a thread whose guard is alive, so allocations made on other threads
// never show in that guard's counts.
thread_local bool armed = false;
// This thread's running totals, never reset. A guard copies them when it is built and counts()
// subtracts: with allocations at 40 when armed and 43 when read, it reports 3.
thread_local vantoli::test::RealtimeCounts totals;
// Set by any allocation on any thread, armed or not. interpositionActive reads it to learn whether
// these wrappers are the ones actually being called.
bool sawMalloc = false;

inline void countAllocation() noexcept
{
    sawMalloc = true;
    if (armed)
        ++totals.allocations;
}
// A free of nullptr is not counted, since free does nothing with it.
inline void countFree(void* p) noexcept
{
    if (armed && p != nullptr)
        ++totals.frees;
}
inline void countLock() noexcept
{
    if (armed)
        ++totals.locks;
}

using MutexFn = int (*)(pthread_mutex_t*);
// Finds the next definition of the named symbol after this one, which is the pthread function
// these wrappers shadow, because no __libc_ name is declared for it.
MutexFn realMutex(const char* name) noexcept
{
    return reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    countAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    // A realloc counts as one allocation and no free, even when it moves or releases the old
    // block.
    countAllocation();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    countFree(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    // aligned_alloc is served by the same memalign entry point as memalign.
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    countAllocation();
    // posix_memalign reports failure as an error code and leaves *out untouched, unlike the other
    // wrappers, which return null.
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    // The function-local static resolves the real function once, on the first call; later calls
    // only count and forward.
    static MutexFn real = realMutex("pthread_mutex_lock");
    countLock();
    return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    static MutexFn real = realMutex("pthread_mutex_trylock");
    countLock();
    return real(m);
}
}

// operator new/delete go through malloc/free in libstdc++, but replace them too so the
// count does not depend on how the standard library was built.
void* operator new(std::size_t size)
{
    // A zero-size request asks for one byte, so new still returns a pointer that can be deleted.
    if (void* p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t al)
{
    void* p = nullptr;
    // Aligned new goes through posix_memalign, so it is counted like any other allocation.
    if (posix_memalign(&p, static_cast<std::size_t>(al), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
// Every delete form ignores size and alignment and hands the pointer to free, which does the
// counting.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

namespace vantoli::test
{
// start holds this thread's totals at construction, and counts() reports the difference from them.
RealtimeGuard::RealtimeGuard() noexcept
    : start(totals)
{
    armed = true;
}

// Disarming is unconditional, so an inner guard ending would stop counting for an outer one as
// well.
RealtimeGuard::~RealtimeGuard() { armed = false; }

RealtimeCounts RealtimeGuard::counts() const noexcept
{
    RealtimeCounts c;
    c.allocations = totals.allocations - start.allocations;
    c.frees = totals.frees - start.frees;
    c.locks = totals.locks - start.locks;
    return c;
}

RealtimeCounts threadTotals() noexcept { return totals; }

bool interpositionActive() noexcept
{
    // Allocates and frees through the C library names. If this file's malloc is the one that runs,
    // sawMalloc becomes true.
    void* probe = std::malloc(16);
    std::free(probe);
    return sawMalloc;
}
} // namespace vantoli::test
