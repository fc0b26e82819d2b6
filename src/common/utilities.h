// Small facts about the program and its user, and text helpers shared by the server link, the
// configuration, the controller and the windows. Nothing here keeps state of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The folder of the running program, with a trailing slash; empty when it cannot be found.
std::string GetExeDir();
// The program's data folder: $XDG_DATA_HOME (when set to an absolute path), else ~/.local/share,
// followed by "Brenmor/". Empty when neither gives a folder. The folder is not created here.
std::string GetAppDataDir();
// The environment variable's value; `fallback` when it is unset or empty.
std::string GetEnvOrDefault(const char* name, const std::string& fallback);
// The login name of the user running the program ("user" when USER says nothing).
std::string GetLoginUserName();
// Writes 32 upper-case hexadecimal digits taken from the processor identification instruction
// (leaf 1: EDX then EAX; leaf 3: EDX then ECX) and a terminating zero into `out`, which must hold
// at least 33 bytes; `out_len` receives 32. Always true.
bool GetMachineId(char* out, int* out_len);

// UTF-16 to UTF-8. `out` must hold 3 bytes per input unit plus one. A surrogate pair becomes one
// four-byte sequence; a surrogate without its partner becomes U+FFFD. Returns the bytes written,
// counting the terminating zero that follows them.
int Utf16ToUtf8(char* out, const char16_t* in, int count);
// UTF-8 to UTF-16. `out` must hold one unit per input byte plus one. A character outside the
// Basic Multilingual Plane becomes a surrogate pair. Malformed input (a stray continuation byte,
// a cut or overlong sequence, an encoded surrogate, a value above U+10FFFF, the old five- and
// six-byte forms) becomes one U+FFFD per broken sequence, and the conversion goes on behind it.
// Returns the units written, not counting the terminating zero unit that follows them.
int Utf8ToUtf16(char16_t* out, const char* in, int count);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Lower-cases A to Z; every other byte stays.
void ToLowerInPlace(std::string& text);
// Removes leading and trailing spaces (code 32 only: tabs and line ends stay). The two names are
// one operation, kept for their different callers.
void trim_spaces(std::string& text);
void TrimText(std::string& text);
