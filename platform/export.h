#pragma once

// Marks the C entry points a shared library exports; everything else is hidden.
#define TAPELIFT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define TAPELIFT_EXTERN_C extern "C"
#else
#define TAPELIFT_EXTERN_C
#endif

#define TAPELIFT_API TAPELIFT_EXTERN_C TAPELIFT_EXPORT
