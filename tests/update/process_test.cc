// Starting a program beside ours: its arguments reach it word for word, it runs in the folder it
// is given, and what cannot be started says why.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/process_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ + "/work");
    // Writes its folder and each argument on a line of its own into "seen" in its folder.
    script_ = dir_ + "/PilotSetup.exe";
    std::ofstream(script_) << "#!/bin/sh\npwd > seen\nfor a in \"$@\"; do echo \"$a\" >> seen; done\n";
    chmod(script_.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, script_;
};

TEST_F(ProcessTest, ArgumentsArriveWordForWordInTheGivenFolder) {
  const std::string work = dir_ + "/work";
  pid_t pid = platform::LaunchProcess(script_, {"-update", "yes", "$(touch x); *"}, work);
  ASSERT_GT(pid, 0);
  int status = platform::ReapProcess(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(work + "/seen");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), std::filesystem::canonical(work).string() + "\n-update\nyes\n$(touch x); *\n");
  EXPECT_FALSE(std::filesystem::exists(work + "/x"));
}

TEST_F(ProcessTest, WhatCannotStartSaysWhy) {
  std::ofstream(dir_ + "/plain") << "#!/bin/sh\n";
  chmod((dir_ + "/plain").c_str(), 0600);
  struct Case {
    std::string path;
    std::string work;
  } cases[] = {{dir_ + "/missing", ""}, {dir_ + "/plain", ""}, {script_, dir_ + "/no_folder"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(platform::LaunchProcess(c.path, {}, c.work, &error), -1) << c.path;
    EXPECT_FALSE(error.empty()) << c.path;
  }
}

}  // namespace
