// Starting a program beside ours: its arguments reach it word for word, it runs in the folder it
// is given, what cannot be started says why, and an opened file runs itself, not its name.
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

// A script that writes `word` into "ran" in its folder.
std::string Marker(const std::string& word) {
  return "#!/bin/sh\necho " + word + " >> ran\n";
}

TEST_F(ProcessTest, AnOpenedFileRunsItselfWhateverIsPutUnderItsName) {
  const std::string work = dir_ + "/work";
  const std::string path = dir_ + "/installer";
  { std::ofstream(path) << Marker("checked"); }
  chmod(path.c_str(), 0600);
  std::string error;
  platform::ProgramFile file = platform::ProgramFile::OpenPrivate(path, &error);
  ASSERT_TRUE(file.is_open()) << error;
  ASSERT_TRUE(file.MakeRunnable());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another file is moved over the name between the check and the start.
  { std::ofstream(dir_ + "/other") << Marker("swapped"); }
  chmod((dir_ + "/other").c_str(), 0700);
  ASSERT_EQ(rename((dir_ + "/other").c_str(), path.c_str()), 0);

  pid_t pid = platform::LaunchProcess(file, "PilotSetup.exe", {"-update", "yes"}, work, &error);
  ASSERT_GT(pid, 0) << error;
  int status = platform::ReapProcess(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(work + "/ran");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "checked\n");

  // The file that was never read is not started, nor is anything without an open file.
  file.Close();
  EXPECT_EQ(platform::LaunchProcess(file, "PilotSetup.exe", {}, work, &error), -1);
  EXPECT_FALSE(error.empty());
}

TEST_F(ProcessTest, OnlyAPrivateRegularFileOfOursIsOpened) {
  { std::ofstream(dir_ + "/shared") << Marker("x"); }
  chmod((dir_ + "/shared").c_str(), 0620);
  { std::ofstream(dir_ + "/everyone") << Marker("x"); }
  chmod((dir_ + "/everyone").c_str(), 0702);
  std::filesystem::create_symlink(script_, dir_ + "/link");
  mkfifo((dir_ + "/pipe").c_str(), 0600);
  for (const char* name : {"missing", "shared", "everyone", "link", "pipe", "work"}) {
    std::string error;
    EXPECT_FALSE(platform::ProgramFile::OpenPrivate(dir_ + "/" + name, &error).is_open()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_TRUE(platform::ProgramFile::OpenPrivate(script_).is_open());
}

}  // namespace
