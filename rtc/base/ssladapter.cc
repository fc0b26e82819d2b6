/*
 * Starts and stops NSS without a certificate database, each under one process-wide lock so
 * concurrent calls see a consistent initialised state.
 */
#include "rtc/base/ssladapter.h"

#include <nss.h>

#include <mutex>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

namespace {
// A function-local static, so the lock exists before any caller needs it.
std::mutex& NssLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

bool InitializeSSL() {
  std::lock_guard<std::mutex> guard(NssLock());
  if (NSS_IsInitialized()) return true;
  if (NSS_NoDB_Init(nullptr) != SECSuccess) {
    LOG(LS_ERROR) << "NSS_NoDB_Init failed";
    return false;
  }
  return true;
}

bool CleanupSSL() {
  std::lock_guard<std::mutex> guard(NssLock());
  if (!NSS_IsInitialized()) return true;
  if (NSS_Shutdown() != SECSuccess) {
    LOG(LS_ERROR) << "NSS_Shutdown failed";
    return false;
  }
  return true;
}

}  // namespace lite
}  // namespace rtc
