/* A C caller of libcombine.so: the public header must compile as C, with Combine opaque. */
#include "combine/combine.h"

#include <stddef.h>

int combine_c_caller_round_trip(void) {
    Combine* combiner = CombineCreate(1, 0);
    if (combiner == NULL) {
        return -1;
    }
    unsigned char block[4] = {0, 0, 1, 0xE0};
    unsigned char* output = NULL;
    int length = -2;
    int32_t status = CombineOnTheFly(combiner, block, sizeof block, 0, &output, &length, 16384);
    CombineDestroy(combiner);
    return status == 0 && length == 0 ? 0 : -1;
}
