// Downloading to a file from a server of the test's own on 127.0.0.1.
#include "platform/net/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/update/http_server.h"

namespace update_test {
namespace {

// Reads the whole file as bytes; a file that is not there gives an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Recorder : platform::DownloadProgress {
  bool OnProgress(uint64_t done, uint64_t total) override {
    last_done = done;
    last_total = total;
    ++calls;
    // Returning false asks for the transfer to stop; with cancel_after_bytes at 0 it never stops,
    // and at 5000 it stops once 5000 bytes are done.
    return !cancel_after_bytes || done < cancel_after_bytes;
  }
  uint64_t last_done = 0, last_total = 0, cancel_after_bytes = 0;
  int calls = 0;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/download_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    target_ = dir_ + "/PilotSetup.exe";
    body_.resize(200000);
    // A pattern of 200000 bytes, so any dropped or misplaced byte changes the content.
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 31 % 256);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t FilesInDir() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }
  // Short timeouts, so the failing cases end quickly.
  platform::DownloadOptions Quick() {
    platform::DownloadOptions o;
    o.connect_timeout_seconds = 5;
    o.low_speed_seconds = 10;
    return o;
  }

  HttpServer server_;
  std::string dir_, target_, body_;
};

TEST_F(DownloadTest, WholeBodiesArriveWithOrWithoutTheirSize) {
  server_.Set("/sized", HttpReply::Body(200, body_));
  server_.Set("/unsized", HttpReply::Unsized(body_));
  server_.Set("/moved", HttpReply::Redirect(server_.Url("/sized")));
  struct Case {
    const char* path;
    uint64_t last_total;
  } cases[] = {{"/sized", body_.size()}, {"/unsized", 0}, {"/moved", body_.size()}};
  for (const Case& c : cases) {
    std::filesystem::remove(target_);
    Recorder progress;
    EXPECT_EQ(platform::DownloadToFile(server_.Url(c.path), target_, &progress, Quick()), 0u)
        << c.path;
    EXPECT_EQ(Read(target_), body_) << c.path;
    EXPECT_GT(progress.calls, 0) << c.path;
    EXPECT_EQ(progress.last_done, body_.size()) << c.path;
    EXPECT_EQ(progress.last_total, c.last_total) << c.path;
    struct stat st {};
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    // The owner's alone, and not runnable until its digest has been checked.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
    // Exactly one file: nothing temporary is left beside the target.
    EXPECT_EQ(FilesInDir(), 1u) << c.path;
  }
  // Every request asks past any cache on the way, so that a new installer is never an old copy.
  for (const std::string& head : server_.Heads()) {
    EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
  }
}

TEST_F(DownloadTest, FailuresKeepTheOldFileAndLeaveNothingBehind) {
  server_.Set("/broken", HttpReply::Body(500, "oops"));
  server_.Set("/cut", HttpReply::Cut(body_, 1000, false));
  // A redirect to a local file must not be followed: the address is the server's to give.
  server_.Set("/to_file", HttpReply::Redirect("file:///etc/hostname"));
  int closed_port;
  {
    HttpServer gone;
    // The server is destroyed at the end of this block, leaving a port with nothing listening on
    // it.
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    uint32_t code;
  } cases[] = {
      {server_.Url("/missing"), platform::kDownloadFailure},
      {server_.Url("/broken"), platform::kDownloadFailure},
      {server_.Url("/to_file"), platform::kDownloadFailure},
      {"file:///etc/hostname", platform::kDownloadFailure},
      {"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x", platform::kDownloadFailure},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", platform::kDownloadFailure},
      {"http://[::1", platform::kDownloadFailure},
      {server_.Url("/cut"), platform::kDownloadOtherFailure},
  };
  // Each failing case must leave this older content exactly as written.
  std::ofstream(target_) << "older installer";
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DownloadToFile(c.url, target_, nullptr, Quick()), c.code) << c.url;
    EXPECT_EQ(Read(target_), "older installer") << c.url;
    EXPECT_EQ(FilesInDir(), 1u) << c.url;
  }
}

TEST_F(DownloadTest, AFolderThatIsNotThereFailsAtOnce) {
  server_.Set("/sized", HttpReply::Body(200, body_));
  // A folder that does not exist fails with kDownloadOtherFailure before any request reaches the
  // server.
  EXPECT_EQ(platform::DownloadToFile(server_.Url("/sized"), dir_ + "/no/PilotSetup.exe", nullptr,
                                     Quick()),
            platform::kDownloadOtherFailure);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadTest, TheProgressReceiverCancelsAStalledTransfer) {
  // The reply sends 5000 bytes of a body announced at its full size; the recorder then asks to
  // cancel.
  server_.Set("/stall", HttpReply::Cut(body_, 5000, true));
  Recorder progress;
  progress.cancel_after_bytes = 5000;
  EXPECT_EQ(platform::DownloadToFile(server_.Url("/stall"), target_, &progress, Quick()),
            platform::kDownloadOtherFailure);
  EXPECT_EQ(progress.last_done, 5000u);
  EXPECT_EQ(progress.last_total, body_.size());
  // Zero files: the target was never written before this test, and no partial file is left.
  EXPECT_EQ(FilesInDir(), 0u);
}

}  // namespace
}  // namespace update_test
