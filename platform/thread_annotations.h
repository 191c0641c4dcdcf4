// Clang's thread-safety analysis (-Wthread-safety): which lock guards which member, and which
// lock a function needs, takes or must not hold. The checks run in the clang build of the test
// script; other compilers see nothing.
#ifndef OSTREL_PLATFORM_THREAD_ANNOTATIONS_H
#define OSTREL_PLATFORM_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define OSTREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OSTREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OSTREL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OSTREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OSTREL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OSTREL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) OSTREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OSTREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OSTREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OSTREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) OSTREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) OSTREL_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) OSTREL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS OSTREL_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
