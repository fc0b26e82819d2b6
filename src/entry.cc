#include "src/entry.h"

#include "platform/console.h"
#include "rtc/base/ssladapter.h"

EntryHooks DefaultEntryHooks() {
  EntryHooks hooks;
  hooks.open_console = [] { return platform::OpenDebugConsole(); };
  hooks.initialize_tls = [] { return rtc::InitializeSSL(); };
  hooks.cleanup_tls = [] { return rtc::CleanupSSL(); };
  return hooks;
}
