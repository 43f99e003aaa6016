// The library's plain exports: thin adapters that refuse a combiner pointer naming no live object.

#include <new>

#include "combine/combine.h"
#include "combine/combine_context.h"

using tapelift::combine::Context;

namespace {

// Runs when the library is loaded and writes a debug line through the shared context; the
// destructor below does the same when it is unloaded.
__attribute__((constructor)) void OnLoad() {
    Context().Debug("combine.dll attach\n");
}
__attribute__((destructor)) void OnUnload() {
    Context().Debug("combine.dll detach\n");
}

}  // namespace

TAPELIFT_API int32_t CombineOnTheFly(Combine* combiner, unsigned char* data, unsigned long length,
                                     unsigned char type, unsigned char** output, int* outputLength,
                                     unsigned long minimumOutput) {
    // A pointer the context does not report as live is never dereferenced. The caller still gets a
    // defined result: a null portion, a length of -1 where those pointers are given, and a return
    // of -1.
    if (!Context().IsLive(combiner)) {
        if (output != nullptr) {
            *output = nullptr;
        }
        if (outputLength != nullptr) {
            *outputLength = -1;
        }
        return -1;
    }
    return combiner->CombineGetBlockPublic(data, length, type, output, outputLength, minimumOutput);
}

TAPELIFT_API int32_t CombineFlush(Combine* combiner, unsigned char** output, int* outputLength) {
    if (!Context().IsLive(combiner)) {
        if (output != nullptr) {
            *output = nullptr;
        }
        if (outputLength != nullptr) {
            *outputLength = -1;
        }
        return -1;
    }
    return combiner->CombineFlushPublic(output, outputLength);
}

TAPELIFT_API int32_t CombinePes2Prog(Combine* combiner, const char* audioFile, const char* videoFile,
                                     const char* outputFile, void (*progress)(unsigned long, unsigned long)) {
    // This export has no outputs to reset, so -1 alone reports a combiner that is not live.
    if (!Context().IsLive(combiner)) {
        return -1;
    }
    return combiner->CombinePes2ProgPublic(audioFile, videoFile, outputFile, progress);
}

TAPELIFT_API Combine* CombineCreate(int memoryMode, int videoOnly) {
    // The nothrow form turns an allocation failure into a null return instead of an exception. A
    // null result is never adopted, so later calls with it get -1.
    Combine* combiner = new (std::nothrow) Combine(memoryMode, videoOnly);
    if (combiner != nullptr) {
        // Registers the object with the context, which is what the liveness checks above consult.
        Context().Adopt(combiner);
    }
    return combiner;
}

TAPELIFT_API void CombineDestroy(Combine* combiner) {
    // Only objects this library made are deleted here; anything else is left alone.
    if (Context().Release(combiner)) {
        delete combiner;
    }
}
