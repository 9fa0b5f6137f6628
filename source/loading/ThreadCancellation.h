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
