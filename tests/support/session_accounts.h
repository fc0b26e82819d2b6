// The development server's accounts for whole-session tests: zone "demo" (id 7) with the operator
// pilot1 (user id 12, password "secret") and the robot robot1 (user id 5, password "beep"). Nothing
// listens at the STUN entry: host candidates on loopback are all a session needs, and a rendezvous
// needs an entry to be accepted.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/common/credentials.h"
#include "tools/devserver/devserver.h"

namespace testing_support {

inline devserver::Config SessionAccounts() {
  devserver::Config config;
  std::string error;
  EXPECT_TRUE(devserver::ParseConfig(
      R"({"zones":[{"id":7,"name":"demo"}],
          "accounts":[
            {"user":"pilot1","zone":"demo","userid":12,"role":"pilot","password":"secret"},
            {"user":"robot1","zone":"demo","userid":5,"role":"robot","password":"beep"}],
          "ice":{"stun":"stun:127.0.0.1:9"}})",
      kDefaultPasswordSuffix, &config, &error))
      << error;
  return config;
}

}  // namespace testing_support
