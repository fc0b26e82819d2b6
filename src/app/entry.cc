#include "src/app/entry.h"

#include <cstdio>

#include "platform/console.h"
#include "rtc/base/ssladapter.h"

EntryHooks DefaultEntryHooks() {
  EntryHooks hooks;
  hooks.open_console = [] {
    std::string why;
    if (platform::OpenDebugConsole(&why)) return true;
    // The program's log is quiet in a release run, so the user hears of it here, in one line.
    std::fprintf(stderr, "Orvalen: %s\n", why.c_str());
    return false;
  };
  hooks.initialize_tls = [] { return rtc::InitializeSSL(); };
  hooks.cleanup_tls = [] { return rtc::CleanupSSL(); };
  hooks.report_error = [](const std::string& text) {
    std::fprintf(stderr, "Orvalen: %s\n", text.c_str());
  };
  return hooks;
}
