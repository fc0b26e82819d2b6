// The development server's configuration, the tools' sign-in options, and zsclient run as a
// program against the server.
#include <getopt.h>

#include "link/link_harness.h"
#include "support/childprocess.h"
#include "tools/common/toolargs.h"

namespace linktest {
namespace {

// One configuration file for ParseConfig. The lambda at the end of the instantiation turns `name`
// into the test's name, and `error_part` only has to appear somewhere inside the error text.
struct ConfigCase {
  const char* name;
  const char* json;
  const char* error_part;  // null: the file is good
};

class DevServerConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// Each case is parsed with kDefaultPasswordSuffix. The good file must produce exactly one account,
// and its stored digest must equal Digest("pw"), so a plain "password" entry is turned into a
// digest while it is parsed.
TEST_P(DevServerConfigTest, ParsesOrSaysWhy) {
  devserver::Config config;
  std::string error;
  const bool ok = devserver::ParseConfig(GetParam().json, kDefaultPasswordSuffix, &config, &error);
  if (!GetParam().error_part) {
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(1u, config.accounts.size());
    EXPECT_EQ(Digest("pw"), config.accounts[0].password_digest);
  } else {
    EXPECT_FALSE(ok);
    // Only a substring is matched, so the wording around it may change without breaking the case.
    EXPECT_NE(std::string::npos, error.find(GetParam().error_part)) << error;
  }
}

// Each failing case breaks one rule and expects a word of the matching error. "ab" fails because a
// password_digest must be 40 hex characters. Two accounts sharing userid 3 fail with "twice". A
// zone named "y" that the zone list lacks fails as unknown.
INSTANTIATE_TEST_SUITE_P(
    Files, DevServerConfigTest,
    ::testing::Values(
        ConfigCase{"Good",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"z","userid":3,"password":"pw"}]})",
                   nullptr},
        ConfigCase{"NotJson", "{", "not a JSON object"},
        ConfigCase{"NoZones", R"({"accounts":[]})", "\"zones\""},
        ConfigCase{"ZoneWithoutId", R"({"zones":[{"name":"z"}],"accounts":[]})", "zone needs"},
        ConfigCase{"UnknownZone",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"y","userid":3,"password":"pw"}]})",
                   "unknown zone"},
        ConfigCase{"UserIdTooLarge",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"z","userid":70000,"password":"pw"}]})",
                   "userid"},
        ConfigCase{"DuplicateId",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"z","userid":3,"password":"pw"},
                                   {"user":"v","zone":"z","userid":3,"password":"pw"}]})",
                   "twice"},
        ConfigCase{"NoPassword",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"z","userid":3}]})",
                   "needs \"password\""},
        ConfigCase{"ShortDigest",
                   R"({"zones":[{"id":1,"name":"z"}],
                       "accounts":[{"user":"u","zone":"z","userid":3,"password_digest":"ab"}]})",
                   "40 hex"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

#ifdef ZSCLIENT_PATH

// exit_code keeps -1 when RunZsClient could not start the process, so a test expecting 0, 1 or 2
// still fails.
struct RunResult {
  int exit_code = -1;
  std::string output;
};

// One zsclient process with the password in its environment and `input` on its standard input;
// Finish waits for it, bounded in time, and kills it when it overruns.
class ZsClientProcess {
 public:
  // The password reaches zsclient only through ZSCLIENT_PASSWORD in its environment, never through
  // `args`.
  bool Start(const std::vector<std::string>& args, const std::string& password,
             const std::string& input = "") {
    return process_.Start(ZSCLIENT_PATH, args, {"ZSCLIENT_PASSWORD=" + password}, input);
  }

  RunResult Finish(int timeout_ms = 20000) {
    RunResult result;
    result.exit_code = process_.Finish(timeout_ms);
    // The output is read after Finish has waited for the process, so it holds what the process
    // wrote up to then.
    result.output = process_.output();
    return result;
  }

 private:
  testing_support::ChildProcess process_;
};

RunResult RunZsClient(const std::vector<std::string>& args, const std::string& password) {
  ZsClientProcess p;
  if (!p.Start(args, password)) return RunResult();
  return p.Finish();
}


// The sign-in options as a tool reads them: the group's own, mixed with one of the tool's.
struct SignInCase {
  const char* name;
  // Bitmask of SignInOptions groups such as kAll, kAccount or kSuffix. It chooses which options
  // Table adds and whether Complete is checked.
  unsigned parts;
  std::vector<std::string> args;
  bool ok;        // every option read, and the sign-in values complete
  int own_seen;   // how often the tool's own option reached the tool
};

class SignInOptionsTest : public ::testing::TestWithParam<SignInCase> {};

// The arguments are laid out as a real argv with "tool" as program name and a null at the end. The
// char pointers point into `args`, so `args` must stay alive and unchanged while getopt_long runs.
TEST_P(SignInOptionsTest, ReadsTheGroupAndLeavesTheRestToTheTool) {
  const SignInCase& c = GetParam();
  toolargs::SignInOptions signin(c.parts);
  enum { kOwn = 1 };
  // The flag pointer is null, so getopt_long returns kOwn when it meets --own.
  const std::vector<option> options = signin.Table({{"own", no_argument, nullptr, kOwn}});
  std::vector<std::string> args = {"tool"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Setting optind to 0 makes glibc's getopt start afresh, which matters because every case of the
  // suite shares that global state. With opterr 0, an option missing from the table comes back
  // silently as '?' and lands in the branch that clears ok.
  optind = 0;  // getopt starts over
  opterr = 0;
  bool ok = true;
  int own = 0, opt;
  while ((opt = getopt_long(static_cast<int>(args.size()), argv.data(), "", options.data(),
                            nullptr)) != -1) {
    // Take claims the group's own options and gets `ok` so that it can mark a bad value, such as
    // port 0, 65536 or "72x".
    if (signin.Take(opt, optarg, &ok)) continue;
    if (opt == kOwn) {
      ++own;
    } else {
      ok = false;
    }
  }
  // Complete is only asked for when the account part was requested. With kSuffix alone, --server
  // is not in the table, so "SuffixOnlyTakesNoServer" fails through '?' and not through Complete.
  const bool complete = c.parts & toolargs::SignInOptions::kAccount ? signin.Complete() : true;
  EXPECT_EQ(c.ok, ok && complete);
  EXPECT_EQ(c.own_seen, own);
  if (c.ok && (c.parts & toolargs::SignInOptions::kAccount)) {
    EXPECT_EQ("127.0.0.1", signin.host);
    // port16 gives the port as read from "--port 7205".
    EXPECT_EQ(7205, signin.port16());
    EXPECT_EQ("demo", signin.zone);
    EXPECT_EQ("pilot1", signin.user);
  }
}

// With appends to this full set. In "PortZero", "--port 0" comes after "--port 7205", so a bad
// later value must fail even after a good one.
const std::vector<std::string> kFull = {"--server", "127.0.0.1", "--port", "7205",
                                        "--zone",   "demo",      "--user", "pilot1"};

std::vector<std::string> With(std::vector<std::string> more) {
  std::vector<std::string> out = kFull;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Args, SignInOptionsTest,
    ::testing::Values(
        SignInCase{"Complete", toolargs::SignInOptions::kAll, kFull, true, 0},
        SignInCase{"WithTheToolsOwn", toolargs::SignInOptions::kAll, With({"--own"}), true, 1},
        SignInCase{"NoUser", toolargs::SignInOptions::kAll,
                   {"--server", "h", "--port", "1", "--zone", "z"}, false, 0},
        SignInCase{"PortZero", toolargs::SignInOptions::kAll, With({"--port", "0"}), false, 0},
        SignInCase{"PortTooLarge", toolargs::SignInOptions::kAll, With({"--port", "65536"}),
                   false, 0},
        SignInCase{"PortNotANumber", toolargs::SignInOptions::kAll, With({"--port", "72x"}),
                   false, 0},
        SignInCase{"SuffixOnlyTakesNoServer", toolargs::SignInOptions::kSuffix,
                   {"--password-suffix", ".X", "--server", "h"}, false, 0},
        SignInCase{"SuffixOnly", toolargs::SignInOptions::kSuffix,
                   {"--password-suffix", ".X", "--own"}, true, 1}),
    [](const ::testing::TestParamInfo<SignInCase>& info) { return std::string(info.param.name); });

// setenv overwrites any earlier value. Digest reads the named variable and combines it with
// `suffix`, and the result must equal hash_password on the same two inputs.
TEST(SignInPasswordTest, FromTheEnvironmentWithTheGivenSuffix) {
  toolargs::SignInOptions signin;
  signin.suffix = ".X";
  ::setenv("ORVALEN_TEST_PASSWORD", "secret", 1);
  std::string digest, expected;
  ASSERT_TRUE(signin.Digest("ORVALEN_TEST_PASSWORD", &digest));
  hash_password("secret", ".X", &expected);
  EXPECT_EQ(expected, digest);
  ::unsetenv("ORVALEN_TEST_PASSWORD");
}

class ZsClientTest : public ::testing::Test {
 protected:
  // The server gets port 0, and Args reads the actual port back from server_.port(), so the tests
  // do not depend on a fixed port.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
  }
  std::vector<std::string> Args(const std::string& user) {
    return {"--server", "127.0.0.1", "--port", std::to_string(server_.port()), "--zone", "demo",
            "--user", user, "--timeout", "10"};
  }
  devserver::DevServer server_{TestConfig()};
};

// The status and signedin lines must come in that order. The digest of "secret" must never appear
// in the output. The server must record "logoff 12" within 5000 ms.
TEST_F(ZsClientTest, SignsInAndOutAndSaysSo) {
  RunResult r = RunZsClient(Args("pilot1"), "secret");
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("status 511 3\nsignedin 7 12\n")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("signedout\n")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find(Digest("secret")));
  EXPECT_TRUE(server_.WaitForEvent("logoff 12", 1, 5000));
}

// A wrong password makes zsclient exit with 1 after printing status 23 0.
TEST_F(ZsClientTest, RefusalEndsWithTheCode) {
  RunResult r = RunZsClient(Args("pilot1"), "wrong");
  EXPECT_EQ(1, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("status 23 0\n")) << r.output;
}

// Two zsclients play operator and robot through the server: knock, rendezvous, relay, quit. As
// with a real robot, the robot speaks first: the operator holds the key before the robot does.
TEST_F(ZsClientTest, TwoClientsPlayOperatorAndRobot) {
  // The robot starts first. Its script answers only after each wait, and the pilot's script also
  // waits before every send, so the two scripts advance in lock step through the server.
  ZsClientProcess robot, pilot;
  std::vector<std::string> robot_args = Args("robot1");
  robot_args.insert(robot_args.end(), {"--stay", "20", "--commands", "--answer-knocks", "accept"});
  ASSERT_TRUE(robot.Start(robot_args, "beep",
                          "wait rendezvous 12\nsend hello\nwait pilot 12 ping\nsend pong\n"
                          "wait pilot 12 {\nleave\n"));
  // The pilot addresses the robot as 5. Waiting for "presence 5" before starting the pilot keeps
  // the knock from reaching the server before the robot is there.
  ASSERT_TRUE(server_.WaitForEvent("presence 5", 1, 10000));
  std::vector<std::string> pilot_args = Args("pilot1");
  pilot_args.insert(pilot_args.end(), {"--stay", "20", "--commands"});
  ASSERT_TRUE(pilot.Start(pilot_args, "secret",
                          "knock 5\nwait zs 128\nrendezvous 5\nwait rendezvous 5\n"
                          "wait pilot 5 hello\nsend ping\nwait pilot 5 pong\nquit-session\n"
                          "leave\n"));
  // The pilot is finished first. Its quit-session sends the exit message that releases the robot's
  // last "wait pilot 12 {", whose JSON is checked below.
  RunResult p = pilot.Finish();
  RunResult r = robot.Finish();
  EXPECT_EQ(0, p.exit_code) << p.output << ::testing::PrintToString(server_.events());
  EXPECT_EQ(0, r.exit_code) << r.output;
  // The rendezvous line must carry the STUN address and an empty turn value.
  EXPECT_NE(std::string::npos, p.output.find("rendezvous 5 stun=stun:127.0.0.1:3478 turn=\n")) << p.output;
  EXPECT_NE(std::string::npos, p.output.find("pilot 5 pong\n")) << p.output;
  EXPECT_NE(std::string::npos, r.output.find("zs 127 ")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("pilot 12 ping\n")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("pilot 12 {\n   \"type\" : \"exit\"\n}\n"))
      << r.output;
}

// Exit code 2 is expected both when zone and user are missing and when the password is empty.
TEST_F(ZsClientTest, MissingArgumentsAreAUsageError) {
  EXPECT_EQ(2, RunZsClient({"--server", "127.0.0.1"}, "secret").exit_code);
  EXPECT_EQ(2, RunZsClient(Args("pilot1"), "").exit_code) << "no password";
}

#endif  // ZSCLIENT_PATH

}  // namespace
}  // namespace linktest
