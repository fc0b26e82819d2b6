// What the command-line tools share: whole-number arguments checked against a range, the sign-in
// options as one group, and the password taken from the environment or the first line of the standard input (never from the
// command line, where other users could read it) and turned into the digest the server checks.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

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

// The sign-in options of the tools that sign in to a zone server, or serve sign-ins, as one group:
//   --server HOST --port N --zone ZONE --user USER --password-stdin --password-suffix TEXT
// A tool takes the parts it needs (`parts`), adds the group's entries to its own getopt_long
// table, and hands each option it reads to Take first.
struct SignInOptions {
  enum Part : unsigned {
    kEndpoint = 1,  // --server, --port
    kAccount = 2,   // --zone, --user, --password-stdin
    kSuffix = 4,    // --password-suffix
    kAll = 7,
  };
  // Option ids of the group, above any a tool uses for its own options.
  enum Id { kServerId = 1000, kPortId, kZoneId, kUserId, kStdinId, kSuffixId };

  explicit SignInOptions(unsigned parts_in = kAll, long min_port_in = 1)
      : parts(parts_in), min_port(min_port_in) {}

  // The group's getopt_long entries (without the terminating one).
  std::vector<option> Entries() const {
    std::vector<option> out;
    if (parts & kEndpoint) {
      out.push_back({"server", required_argument, nullptr, kServerId});
      out.push_back({"port", required_argument, nullptr, kPortId});
    }
    if (parts & kAccount) {
      out.push_back({"zone", required_argument, nullptr, kZoneId});
      out.push_back({"user", required_argument, nullptr, kUserId});
      out.push_back({"password-stdin", no_argument, nullptr, kStdinId});
    }
    if (parts & kSuffix) out.push_back({"password-suffix", required_argument, nullptr, kSuffixId});
    return out;
  }
  // The tool's own entries after the group's, with the terminating entry.
  std::vector<option> Table(std::initializer_list<option> own) const {
    std::vector<option> out = Entries();
    out.insert(out.end(), own.begin(), own.end());
    out.push_back({nullptr, 0, nullptr, 0});
    return out;
  }
  // True when `id` is one of the group's; `*ok` turns false on a bad value (a port out of range).
  bool Take(int id, const char* arg, bool* ok) {
    switch (id) {
      case kServerId: host = arg; return true;
      case kPortId:
        if (!ParseInt(arg, min_port, 65535, &port)) *ok = false;
        return true;
      case kZoneId: zone = arg; return true;
      case kUserId: user = arg; return true;
      case kStdinId: password_stdin = true; return true;
      case kSuffixId: suffix = arg; return true;
      default: return false;
    }
  }
  // Every value a sign-in needs is there (server, port, zone and user).
  bool Complete() const { return !host.empty() && port != 0 && !zone.empty() && !user.empty(); }
  // The password digest, from `env_name` or the first input line with --password-stdin.
  bool Digest(const char* env_name, std::string* digest) const {
    return PasswordDigest(env_name, password_stdin, suffix, digest);
  }
  uint16_t port16() const { return static_cast<uint16_t>(port); }

  unsigned parts;
  long min_port;
  std::string host;
  long port = 0;
  std::string zone;
  std::string user;
  bool password_stdin = false;
  std::string suffix = kDefaultPasswordSuffix;
};

}  // namespace toolargs
