#pragma once
// Clang's thread-safety annotations (-Wthread-safety), so that "callers hold the lock" and "on the
// owning thread only" are checked by the compiler instead of read in comments. Other compilers see
// nothing: the macros expand to nothing there.
//
// A mutex-guarded member is HALVO_GUARDED_BY(its core::Mutex); a function that expects the lock held
// says HALVO_REQUIRES(mutex). State confined to one thread is HALVO_GUARDED_BY(a core::ThreadChecker),
// whose check() both asserts the thread (in Debug builds) and tells the analysis it is held.

#if defined(__clang__)
#define HALVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HALVO_THREAD_ANNOTATION(x)
#endif

#define HALVO_CAPABILITY(x) HALVO_THREAD_ANNOTATION(capability(x))
#define HALVO_SCOPED_CAPABILITY HALVO_THREAD_ANNOTATION(scoped_lockable)
#define HALVO_GUARDED_BY(x) HALVO_THREAD_ANNOTATION(guarded_by(x))
#define HALVO_PT_GUARDED_BY(x) HALVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define HALVO_ACQUIRED_BEFORE(...) HALVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define HALVO_ACQUIRED_AFTER(...) HALVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define HALVO_REQUIRES(...) HALVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HALVO_ACQUIRE(...) HALVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HALVO_RELEASE(...) HALVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HALVO_TRY_ACQUIRE(...) HALVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define HALVO_EXCLUDES(...) HALVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define HALVO_ASSERT_CAPABILITY(x) HALVO_THREAD_ANNOTATION(assert_capability(x))
#define HALVO_RETURN_CAPABILITY(x) HALVO_THREAD_ANNOTATION(lock_returned(x))
#define HALVO_NO_THREAD_SAFETY_ANALYSIS HALVO_THREAD_ANNOTATION(no_thread_safety_analysis)
