/*
 * Builds the default entry hooks: opening a debug console, setting up and cleaning up the TLS
 * library, and reporting errors as a prefixed line on standard error.
 */
#include "src/entry.h"

#include <cstdio>

#include "platform/console.h"
#include "rtc/base/ssladapter.h"

EntryHooks DefaultEntryHooks() {
  EntryHooks hooks;
  hooks.open_console = [] { return platform::OpenDebugConsole(); };
  hooks.initialize_tls = [] { return rtc::InitializeSSL(); };
  hooks.cleanup_tls = [] { return rtc::CleanupSSL(); };
  hooks.report_error = [](const std::string& text) {
    std::fprintf(stderr, "Orvalen: %s\n", text.c_str());
  };
  return hooks;
}
