// The program's own version, set in the top-level CMakeLists.txt (the one place it is kept).
extern const char kOrvalenVersion[];
const char kOrvalenVersion[] = ORVALEN_VERSION;
