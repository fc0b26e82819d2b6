// Built into every test program of the ThreadSanitizer build, and into the programs they start.
//
// The system libraries below are not built for the sanitizer. They synchronise through their own
// atomics and futex-based locks, which it cannot see, so their internal hand-overs look like
// races. Reports whose stacks pass through them are theirs to answer for; races in our own frames
// are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libnice.so\n"
         "race:libpulsecommon\n"
         "race:libpulse.so\n"
         // Mesa's software rasteriser (loaded by SDL's offscreen video) and its GL dispatch.
         "race:swrast_dri.so\n"
         "race:libgallium\n"
         "race:libGLX_mesa.so\n"
         "race:libEGL_mesa.so\n";
}
