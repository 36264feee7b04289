// The settings reader: any file content, well formed or not, decodes without a fault, and the
// record it yields is written back in a form that reads as the same record.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    desktop::Settings read;
    desktop::decodeSettings(fuzzText(data, size), read);

    // The file form leaves a port of 0 out, so it reads back onto a record that starts at 0.
    desktop::Settings again = desktop::Settings::zero();
    desktop::decodeSettings(desktop::encodeSettings(read), again);
    FUZZ_CHECK(again == read);

    // What a page receives must be JSON that can be sent.
    (void)desktop::settingsToJson(read).dump();
    return 0;
}
