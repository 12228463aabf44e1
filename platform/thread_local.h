// Per-thread variables that file calls touch several times each.
//
// In a shared library the general model reaches such a variable through a lookup call
// on every access. These libraries are loaded with the program, never opened later,
// so the fixed-offset model serves: one load from the thread pointer. (A library
// opened later would still load, its few bytes taken from the space the loader keeps
// for that.)
#ifndef VX_PLATFORM_THREAD_LOCAL_H_
#define VX_PLATFORM_THREAD_LOCAL_H_

#define VX_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local

#endif  // VX_PLATFORM_THREAD_LOCAL_H_
