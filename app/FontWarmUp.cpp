#include "FontWarmUp.h"

#include <fontconfig/fontconfig.h>

std::thread FontWarmUp::s_loading;

FontWarmUp::FontWarmUp() {
    Wait();
    // The toolkit takes the loaded configuration as it is: it asks for it the same way.
    s_loading = std::thread([] { FcInit(); });
}

FontWarmUp::~FontWarmUp() { Wait(); }

void FontWarmUp::Wait() {
    if (s_loading.joinable()) s_loading.join();
}
