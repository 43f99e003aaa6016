// Recording channels and injection: the MCH_ exports over the library context's recorder.

#include "recfs/recfs.h"
#include "recfs/recording/recorder.h"

using tapelift::recfs::recorder;

// Every MCH_ export forwards to the same recorder() of the library context and returns the
// recorder's result unchanged.
int32_t MCH_InitializeInject(const char* path) {
    return recorder().initialize_inject(path);
}

// slot receives the value that MCH_StartRecording, MCH_StopRecording and MCH_CloseRecording take
// as their argument.
int32_t MCH_InitializeRecording(uint32_t streamHandle, uint8_t group, const void* config, uint32_t mode,
                                uint32_t* slot) {
    return recorder().initialize_recording(streamHandle, group, config, mode, slot);
}

int32_t MCH_StartRecording(uint32_t slot) {
    return recorder().start_recording(slot);
}

// record_cont takes no slot; its single output goes to result.
int32_t MCH_RecordCont(uint32_t* result) {
    return recorder().record_cont(result);
}

int32_t MCH_StopRecording(uint32_t slot) {
    return recorder().stop_recording(slot);
}

int32_t MCH_CloseRecording(uint32_t slot) {
    return recorder().close_recording(slot);
}
