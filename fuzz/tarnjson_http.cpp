// The tokenizer on HTTP replies: status line, header, then the JSON body.
#include "fuzz/tarnjson_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcheck::check(data, size, TARN_JSON_HTTP_START);
    return 0;
}
