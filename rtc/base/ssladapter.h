// Start-up and shut-down of the crypto library (NSS without a certificate database). The program
// calls InitializeSSL once at start and CleanupSSL once at exit; both are also safe to call again.
// The digest functions start the library on their own when nobody has, so tools and tests can
// use them without this call.
#pragma once

namespace rtc {
inline namespace lite {

// True when the library is ready (also when it already was).
bool InitializeSSL();
// Shuts the library down when it is running; true on success or when there was nothing to do.
bool CleanupSSL();

}  // namespace lite
}  // namespace rtc
