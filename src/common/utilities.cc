/*
 * Reports where the program and its data live, who runs it and a processor-derived machine id, and
 * converts text between UTF-16 and UTF-8. GetAppDataDir falls back on HomeDir, and both read the
 * environment through GetEnvOrDefault. The sized converters write into caller buffers and append a
 * terminating zero. The string forms size such a buffer for the worst case, then trim it to the
 * length the converter returns.
 */
#include "src/common/utilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Stands for each unit or sequence that cannot be converted, in both directions.
constexpr char16_t kReplacement = 0xFFFD;

// The home folder: $HOME, else the password database's entry for the user.
std::string HomeDir() {
  std::string home = GetEnvOrDefault("HOME", "");
  if (!home.empty()) return home;
  // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 with `found` null when the user has no entry, so both are checked;
  // home then stays empty.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    home = found->pw_dir;
  return home;
}

// The registers are zeroed first, so on processors without the instruction callers get zeros;
// subleaf 0 is always asked for.
void CpuId(unsigned leaf, unsigned regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__i386__) || defined(__x86_64__)
  __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
#else
  (void)leaf;
#endif
}

// Continuation bytes have the form 10xxxxxx: 0x9F & 0xC0 is 0x80, while a lead byte such as 0xE2
// gives 0xC0.
bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string GetExeDir() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminating zero, and a result that fills the whole buffer may have been
  // cut, so it is refused.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::string();
  std::string exe(path.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The slash is kept: "/opt/app/bin/prog" gives "/opt/app/bin/".
  return exe.substr(0, slash + 1);
}

std::string GetAppDataDir() {
  std::string base = GetEnvOrDefault("XDG_DATA_HOME", "");
  // A relative value is not a data folder; the base directory rules say to ignore it.
  if (base.empty() || base[0] != '/') {
    const std::string home = HomeDir();
    if (home.empty()) return std::string();
    base = home;
    // With HOME="/home/a" this builds "/home/a/.local/share", and the lines below make it
    // "/home/a/.local/share/Brenmor/".
    if (base.back() != '/') base += '/';
    base += ".local/share";
  }
  if (base.back() != '/') base += '/';
  return base + "Brenmor/";
}

std::string GetEnvOrDefault(const char* name, const std::string& fallback) {
  // A null name is treated like an unset variable.
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value || !*value) return fallback;
  return value;
}

std::string GetLoginUserName() {
  return GetEnvOrDefault("USER", "user");
}

bool GetMachineId(char* out, int* out_len) {
  unsigned leaf1[4], leaf3[4];  // EAX, EBX, ECX, EDX
  CpuId(1, leaf1);
  CpuId(3, leaf3);
  // Each %08X prints one 32-bit register as exactly 8 digits, so n is 32 and the zero lands at
  // out[32].
  const int n = std::snprintf(out, 33, "%08X%08X%08X%08X", leaf1[3], leaf1[0], leaf3[3], leaf3[2]);
  if (out_len) *out_len = n;
  return true;
}

int Utf16ToUtf8(char* out, const char16_t* in, int count) {
  char* p = out;
  for (int i = 0; i < count; ++i) {
    uint32_t c = in[i];
    // A high surrogate followed by a low one is merged: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    // The byte count follows the value: U+00E9 gives 0xC3 0xA9, since 0xE9 >> 6 is 3 and 0xE9 &
    // 0x3F is 0x29.
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *p++ = '\0';
  // The terminating zero is counted, so an empty input returns 1.
  return static_cast<int>(p - out);
}

int Utf8ToUtf16(char16_t* out, const char* in, int count) {
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  int written = 0;
  int i = 0;
  // Every pass consumes at least one byte, so the loop ends after at most count passes.
  while (i < count) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out[written++] = lead;
      ++i;
      continue;
    }
    // How many continuation bytes the lead byte announces, and the smallest value that needs
    // this many (anything below is an overlong form).
    int extra;
    uint32_t value, minimum;
    if (lead < 0xC0) {
      out[written++] = kReplacement;  // a continuation byte where a sequence must begin
      ++i;
      continue;
    } else if (lead < 0xE0) {
      extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if (lead < 0xF0) {
      extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if (lead < 0xF8) {
      extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else if (lead < 0xFC) {
      // The decoded value can never reach 0xFFFFFFFF, so this minimum forces U+FFFD for the whole
      // sequence.
      extra = 4, value = 0, minimum = 0xFFFFFFFF;  // the old five-byte form: never valid
    } else {
      extra = 5, value = 0, minimum = 0xFFFFFFFF;  // the old six-byte form: never valid
    }
    ++i;
    int got = 0;
    // A byte that is not a continuation is left unconsumed, so it is read again as a lead byte.
    while (got < extra && i < count && IsContinuation(s[i])) {
      value = (value << 6) | (s[i] & 0x3F);
      ++i;
      ++got;
    }
    // A cut sequence stops before the byte that broke it, which then starts the next one.
    if (got < extra || value < minimum || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      // One replacement covers the whole broken sequence: C0 80 decodes to 0, below 0x80, and ED
      // A0 80 decodes to 0xD800; each gives a single U+FFFD.
      out[written++] = kReplacement;
    } else if (value >= 0x10000) {
      // U+1F600 becomes 0xF600, which gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
      value -= 0x10000;
      out[written++] = static_cast<char16_t>(0xD800 + (value >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(value);
    }
  }
  // No byte yields more than one unit, since four bytes give two, so count + 1 units always
  // suffice.
  out[written] = 0;
  return written;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // Three bytes per unit is the worst case, because a surrogate pair gives four bytes for two
  // units. The extra byte is for the zero.
  std::string out(text.size() * 3 + 1, '\0');
  const int n = Utf16ToUtf8(out.data(), text.data(), static_cast<int>(text.size()));
  // n counts the zero and is at least 1, so n - 1 is never negative.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  const int n = Utf8ToUtf16(out.data(), text.data(), static_cast<int>(text.size()));
  // n does not count the zero, so resizing to n drops it.
  out.resize(static_cast<size_t>(n));
  return out;
}

void ToLowerInPlace(std::string& text) {
  for (char& c : text) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are all 0x80 or above
    // and stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void trim_spaces(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // An empty text, or one made only of spaces, ends empty.
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  const size_t last = text.find_last_not_of(' ');
  // The tail is erased first so that `first` still points at the same character. "  ab " gives
  // first 2 and last 3, then "  ab", then "ab".
  text.erase(last + 1);
  text.erase(0, first);
}

void TrimText(std::string& text) {
  trim_spaces(text);
}
