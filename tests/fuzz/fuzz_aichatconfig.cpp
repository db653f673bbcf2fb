// A chat's AI configuration file (<uid>_key.json) as it may be found on disk.
#include "fuzzsupport.h"

#include "ai/aichatconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    AiChatConfigFile::parse(Fuzz::bytesOf(data, size));
    return 0;
}
