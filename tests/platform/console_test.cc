// The debug console: which terminal shows it, how that terminal is handed our pseudo-terminal,
// and that a machine without a terminal only costs a log line.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/console_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A program file in folder `sub` that writes its arguments, one a line, and what the
  // descriptor named after "-S.../" is, into `dir_`/ran.
  std::string Program(const std::string& sub, const std::string& name, bool runnable = true) {
    fs::create_directories(dir_ + "/" + sub);
    const std::string path = dir_ + "/" + sub + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nout=" << dir_ << "/ran\n"
                        << "for a in \"$@\"; do echo \"$a\" >> $out.part; done\n"
                        << "case \"$3\" in -S*) readlink /proc/$$/fd/${3##*/} >> $out.part;; esac\n"
                        << "mv $out.part $out\n";
    chmod(path.c_str(), runnable ? 0700 : 0600);
    return path;
  }
  void Link(const std::string& sub, const std::string& name, const std::string& target) {
    fs::create_directories(dir_ + "/" + sub);
    fs::create_symlink(target, dir_ + "/" + sub + "/" + name);
  }
  // What the started terminal wrote, waited for within a bound.
  std::string Ran() {
    const std::string path = dir_ + "/ran";
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ConsoleTest, TheSystemTerminalComesFirstAndXtermTakesTheMasterEnd) {
  // bin: x-terminal-emulator → lxterm (an xterm wrapper) and xterm; other: the system's terminal
  // is some other program; late: xterm only, in a later folder; broken: a terminal that cannot run.
  Program("bin", "lxterm");
  Link("bin", "x-terminal-emulator", "lxterm");
  Program("bin", "xterm");
  Program("other", "someterm");
  Link("other", "x-terminal-emulator", "someterm");
  Program("late", "xterm");
  Program("broken", "x-terminal-emulator", false);
  Program("broken", "cat");
  const struct {
    std::string path_list;
    std::string program;
    bool takes_master;
  } cases[] = {
      {dir_ + "/bin", dir_ + "/bin/x-terminal-emulator", true},
      {dir_ + "/other:" + dir_ + "/late", dir_ + "/other/x-terminal-emulator", false},
      {dir_ + "/broken:" + dir_ + "/late", dir_ + "/late/xterm", true},
      // Relative and empty entries are never searched.
      {"bin::late", "", false},
      {dir_ + "/broken", "", false},
  };
  for (const auto& c : cases) {
    const platform::ConsoleTerminal t = platform::FindConsoleTerminal(c.path_list);
    EXPECT_EQ(t.program, c.program) << c.path_list;
    EXPECT_EQ(t.takes_master, c.takes_master) << c.path_list;
  }
}

TEST_F(ConsoleTest, XtermIsHandedTheMasterEndOfOurPseudoTerminal) {
  Program("bin", "xterm");
  platform::DebugConsole console;
  ASSERT_TRUE(console.Open(dir_ + "/bin"));
  EXPECT_TRUE(console.is_open());
  std::istringstream ran(Ran());
  std::string title_flag, title, slave_flag, descriptor;
  std::getline(ran, title_flag);
  std::getline(ran, title);
  std::getline(ran, slave_flag);
  std::getline(ran, descriptor);
  EXPECT_EQ(title_flag, "-T");
  EXPECT_EQ(slave_flag.rfind("-S/dev/pts/", 0), 0u) << slave_flag;
  // The descriptor it names is open in the terminal, on the pseudo-terminal's master.
  EXPECT_TRUE(descriptor.ends_with("ptmx")) << descriptor;
}

TEST_F(ConsoleTest, AnotherTerminalShowsTheSlaveEndThroughAReader) {
  Program("bin", "someterm");
  Link("bin", "x-terminal-emulator", "someterm");
  Program("bin", "cat");
  platform::DebugConsole console;
  ASSERT_TRUE(console.Open(dir_ + "/bin"));
  std::istringstream ran(Ran());
  std::vector<std::string> args;
  for (std::string line; std::getline(ran, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[2], "-e");
  EXPECT_EQ(args[3], dir_ + "/bin/cat");
  EXPECT_EQ(args[4].rfind("/dev/pts/", 0), 0u) << args[4];
}

TEST_F(ConsoleTest, WithoutATerminalTheReasonIsOneLine) {
  Program("bin", "cat");
  platform::DebugConsole console;
  std::string why;
  EXPECT_FALSE(console.Open(dir_ + "/bin", &why));
  EXPECT_FALSE(console.is_open());
  EXPECT_EQ(why.rfind("no terminal emulator", 0), 0u) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

}  // namespace
