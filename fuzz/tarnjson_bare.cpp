// The tokenizer on bare JSON.
#include "fuzz/tarnjson_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcheck::check(data, size, TARN_JSON_START);
    return 0;
}
