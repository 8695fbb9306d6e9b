// Clang's thread-safety attributes under short names, so a field says in
// its declaration which lock guards it and a function says which lock its
// caller must hold.  Clang checks them with -Wthread-safety (scripts/lint.sh
// builds the tree that way); other compilers see nothing.
//
// The capabilities are CZVLocker_C (recursive) and ZVMutex (plain); which of
// them a lock is, is said once, in ZVMutex.h.  Their std::scoped_lock,
// std::lock_guard and std::unique_lock forms are scoped capabilities
// (ZVLockGuards.h), so the usual `std::scoped_lock lock(x);` is understood
// as it stands.  A lock reached through a function says so with
// ZV_RETURN_CAPABILITY, or the analysis sees a different lock.
//
// ZV_NO_THREAD_SAFETY_ANALYSIS switches the check off for one function; it
// is used only with a comment that says why the access is safe without the
// lock (e.g. no other thread exists yet).
#pragma once

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

// On a lock type.
#define ZV_CAPABILITY(name) ZV_THREAD_ANNOTATION(capability(name))
// On a guard type that holds a lock from construction to destruction.
#define ZV_SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only while the lock is held.
#define ZV_GUARDED_BY(lock) ZV_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is used only while the lock is
// held (the pointer itself is set before other threads see the record).
#define ZV_PT_GUARDED_BY(lock) ZV_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: the caller holds the lock(s).
#define ZV_REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock(s); it takes them.
#define ZV_EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function that takes, gives back or tries to take a lock.
#define ZV_ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZV_RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZV_TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function that returns a lock (by reference or pointer).
#define ZV_RETURN_CAPABILITY(lock) ZV_THREAD_ANNOTATION(lock_returned(lock))
// On a function whose locking the analysis cannot follow; comment why.
#define ZV_NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)
