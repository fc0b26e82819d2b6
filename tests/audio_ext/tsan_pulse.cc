// The sound server's client library is not built for ThreadSanitizer: it publishes its lazily made
// locks through its own atomics, which the sanitizer cannot see, so its internal hand-overs look
// racy. Reports whose stacks pass through it are its own; races in our frames are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon\n"
         "race:libpulse.so\n";
}
