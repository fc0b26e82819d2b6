// What the command-line tools share: whole-number arguments checked against a range, and the
// password taken from the environment or the first line of the standard input (never from the
// command line, where other users could read it) and turned into the digest the server checks.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "src/common/credentials.h"

namespace toolargs {

inline bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The password digest from `env_name` or, with `from_stdin`, the first input line; false when
// there is no password at all.
inline bool PasswordDigest(const char* env_name, bool from_stdin, const std::string& suffix,
                           std::string* digest) {
  std::string password;
  if (from_stdin) {
    std::getline(std::cin, password);
  } else if (const char* env = std::getenv(env_name)) {
    password = env;
  }
  return hash_password(password, suffix, digest) != 0;
}

}  // namespace toolargs
