// The program's entry. The main window and the session controller are not part of this build
// yet; until they are, the program says so and stops before it opens anything.
#include <cstdio>

#include "src/entry.h"

int main() {
  std::fprintf(stderr,
               "Orvalen: this build has no main window and no session controller yet; "
               "nothing to run.\n");
  return 1;
}
