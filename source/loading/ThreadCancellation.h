#pragma once

// A thread cancelled while it waits in a system call (a stalled file read, say) unwinds
// with a special exception that must never be swallowed: `catch (...)` that does not
// rethrow it aborts the process. Put this before every `catch (...)` on a worker thread.
// Only glibc cancels by unwinding; elsewhere there is nothing to let through.
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#define VANTOLI_LET_THREAD_CANCELLATION_THROUGH \
    catch (abi::__forced_unwind&) { throw; }
#else
#define VANTOLI_LET_THREAD_CANCELLATION_THROUGH
#endif

// glibc's cancellation carries no exception object, so the reference that handler binds
// is null, and UndefinedBehaviorSanitizer's null check would stop the unwinding thread
// right there. Every function holding VANTOLI_LET_THREAD_CANCELLATION_THROUGH is marked
// with this, which leaves that one check out of it.
#if defined(__GNUC__)
#define VANTOLI_CATCHES_THREAD_CANCELLATION __attribute__ ((no_sanitize ("null")))
#else
#define VANTOLI_CATCHES_THREAD_CANCELLATION
#endif
