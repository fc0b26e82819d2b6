// GLib and libnice are not built for ThreadSanitizer: their locks (futex-based GMutex) are invisible
// to it, so what they guard internally looks racy. Reports whose stacks pass through them are
// theirs to answer for; races in our own frames are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n"
         "race:libnice.so.10\n";
}
