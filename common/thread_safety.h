// Annotations for clang's thread-safety analysis (-Wthread-safety) and the
// mutexes they name: state shared between threads says which mutex guards
// it (GUARDED_BY), functions say which mutex they need held (REQUIRES), and
// the compiler checks every access. Other compilers ignore the annotations.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZVN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZVN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZVN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZVN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZVN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZVN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZVN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZVN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZVN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZVN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZVN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZVN_THREAD_ANNOTATION(no_thread_safety_analysis)

// A mutex the analysis knows; `Impl` is std::mutex or std::recursive_mutex
// (one thread may then take it again while it holds it).
template <class Impl>
class CAPABILITY("mutex") BasicMutex {
  public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    Impl m_;
};
using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex for its own life.
template <class M>
class SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~ScopedLock() RELEASE() { m_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    M& m_;
};
using MutexLock = ScopedLock<Mutex>;
using RecursiveLock = ScopedLock<RecursiveMutex>;
