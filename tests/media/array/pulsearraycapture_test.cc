// The array's capture on a real sound server: a private PulseAudio daemon, the test's own child,
// reachable only through a socket in a temporary folder, with a pipe source standing in for the
// microphone array (the test writes its samples), a silent source for the main microphone, and a
// playback device whose monitor must not count as a microphone.
#include "rtc/media/array/pulsearraycapture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "media/array/fakes.h"
#include "rtc/media/audio_device.h"
#include "rtc/media/voice_engine.h"
#include "support/hang_guard.h"
#include "support/sound_server_patience.h"

extern char** environ;

namespace webrtc {
namespace {

using array_test::BlockCollector;

const std::chrono::milliseconds kPrivateServerBound(testing_support::HangGuardMs(10000));

class PulseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/pulseaudio", X_OK) != 0) GTEST_SKIP() << "no PulseAudio daemon installed";
    char pattern[] = "/tmp/audioext-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fifo_ = dir_ + "/array.fifo";
    {
      std::ofstream script(dir_ + "/server.pa");
      script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n"
             << "load-module module-pipe-source file=" << fifo_
             << " format=float32le rate=32000 channels=2 source_name=array"
                " source_properties='device.description=\"Mic array (BRenmor)\"'\n"
             << "load-module module-null-source source_name=usbmic description='Mic (USB Audio)'\n"
             << "load-module module-null-sink sink_name=speaker"
                " sink_properties='device.description=\"USB speaker\"'\n";
    }
    // The server runs as our own child and says when it is ready on a notification socket.
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string notify_path = dir_ + "/notify";
    ASSERT_LT(notify_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, notify_path.c_str(), notify_path.size() + 1);
    ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string env_home = "HOME=" + dir_, env_runtime = "PULSE_RUNTIME_PATH=" + dir_,
                      env_xdg = "XDG_RUNTIME_DIR=" + dir_, env_state = "PULSE_STATE_PATH=" + dir_,
                      env_notify = "NOTIFY_SOCKET=" + notify_path,
                      script_arg = "--file=" + dir_ + "/server.pa",
                      log_arg = "--log-target=file:" + dir_ + "/server.log";
    const char* argv[] = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                          "--use-pid-file=no", script_arg.c_str(), log_arg.c_str(), nullptr};
    const char* envp[] = {env_home.c_str(), env_runtime.c_str(), env_xdg.c_str(), env_state.c_str(),
                          env_notify.c_str(), "PATH=/usr/bin:/bin", nullptr};
    ASSERT_EQ(posix_spawn(&server_pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv),
                          const_cast<char**>(envp)), 0);
    for (;;) {
      pollfd ready{notify_, POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1) GTEST_SKIP() << "the PulseAudio daemon did not start";
      char message[256] = {};
      const ssize_t n = recv(notify_, message, sizeof(message) - 1, 0);
      if (n > 0 && std::string(message, static_cast<size_t>(n)).find("READY=1") != std::string::npos) break;
    }
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    // The program gives a server 2 s to answer. This private one shares a loaded machine with the
    // rest of the suite, where even an uninstrumented client waited up to 2.6 s for a listing
    // (and a sanitizer build's first answer 4.7 s): its bound here only guards against a hang.
    SetPulseAnswerTimeoutForTesting(kPrivateServerBound);
  }

  void TearDown() override {
    SetPulseAnswerTimeoutForTesting(std::chrono::milliseconds(0));
    unsetenv("PULSE_SERVER");
    if (server_pid_ > 0) {
      // Asked to end, given ten seconds, then made to.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, server_pid_, 0));
      kill(server_pid_, SIGCONT);
      kill(server_pid_, SIGTERM);
      pollfd ended{pidfd, POLLIN, 0};
      if (pidfd < 0 || poll(&ended, 1, 10000) != 1) kill(server_pid_, SIGKILL);
      if (pidfd >= 0) close(pidfd);
      waitpid(server_pid_, nullptr, 0);
    }
    if (notify_ >= 0) close(notify_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs pactl against the server, as another program on the robot would; whether it succeeded.
  bool Pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "20", "pactl", "-s", "unix:" + dir_ + "/native"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string dir_;
  std::string fifo_;
  pid_t server_pid_ = 0;
  int notify_ = -1;
};

TEST_F(PulseServerTest, ListsMicrophonesButNotMonitorsOfPlayback) {
  std::vector<CaptureEndpoint> endpoints;
  ASSERT_TRUE(ListCaptureEndpoints(&endpoints));
  std::vector<std::string> names;
  for (const auto& e : endpoints) names.push_back(e.friendly_name.value_or("<none>"));
  EXPECT_EQ(endpoints.size(), 2u) << testing::PrintToString(names);
  const CaptureSelection robot = SelectCaptureEndpoints(kRobotRole, endpoints, -1, 0);
  ASSERT_GE(robot.main, 0) << testing::PrintToString(names);
  ASSERT_GE(robot.array, 0) << testing::PrintToString(names);
  EXPECT_EQ(endpoints[static_cast<size_t>(robot.main)].id, "usbmic");
  EXPECT_EQ(endpoints[static_cast<size_t>(robot.array)].id, "array");
}

TEST_F(PulseServerTest, TheArraysSamplesReachTheDeviceBufferInOrder) {
  std::vector<CaptureEndpoint> endpoints;
  ASSERT_TRUE(ListCaptureEndpoints(&endpoints));
  BlockCollector transport;
  ArrayDeviceBuffer buffer;
  buffer.RegisterArrayTransport(&transport);
  ArrayRecorder recorder(kRobotRole, &buffer);
  recorder.InitMicrophone(endpoints, SelectCaptureEndpoints(kRobotRole, endpoints, -1, 0));
  ASSERT_TRUE(recorder.array_endpoint_present());
  ASSERT_EQ(recorder.InitRecording(&OpenPulseArrayClient), 0);
  EXPECT_EQ(recorder.array_channels(), 2u);
  ASSERT_EQ(recorder.StartRecording(), 0);

  // 0.5 s of two ramps, the first channel counting up from 1 and the second down from -1.
  constexpr int kFrames = 16000;
  std::vector<float> samples;
  for (int i = 1; i <= kFrames; ++i) {
    samples.push_back((static_cast<float>(i % 30000) + 0.5f) / (8.0f * 32767.0f));
    samples.push_back(-(static_cast<float>(i % 30000) + 0.5f) / (8.0f * 32767.0f));
  }
  const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << errno;
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  size_t left = samples.size() * sizeof(float);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    ASSERT_GT(n, 0) << errno;
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
  ASSERT_TRUE(transport.WaitForBlocks(kFrames / 320 - 2));
  EXPECT_EQ(recorder.StopRecording(), 0);

  const auto a = transport.a();
  const auto b = transport.b();
  size_t start = 0;
  while (start < b.size() && b[start] == 0) ++start;  // silence before the first write
  ASSERT_LT(start + 10000, b.size());
  const int first = b[start];
  for (size_t i = 0; i < 10000; ++i) {
    ASSERT_EQ(b[start + i], first + static_cast<int>(i)) << i;
    ASSERT_EQ(a[start + i], -(first + static_cast<int>(i))) << i;
  }
}

TEST_F(PulseServerTest, AServerThatDoesNotAnswerIsAFailureNotAHang) {
  ASSERT_EQ(kill(server_pid_, SIGSTOP), 0);
  SetPulseAnswerTimeoutForTesting(std::chrono::milliseconds(0));  // the program's own 2 s
  EXPECT_EQ(PulseAnswerTimeout(), std::chrono::milliseconds(2000));
  std::vector<CaptureEndpoint> endpoints;
  EXPECT_FALSE(ListCaptureEndpoints(&endpoints));  // after the two seconds a server is given
  EXPECT_EQ(OpenPulseArrayClient({"array", "Mic array (BRenmor)"}), nullptr);
  // Resumed, the server first reads the two connections given up on; on a loaded machine those
  // and the new answer can take longer than 2 s.
  SetPulseAnswerTimeoutForTesting(kPrivateServerBound);
  ASSERT_EQ(kill(server_pid_, SIGCONT), 0);
  EXPECT_TRUE(ListCaptureEndpoints(&endpoints));
}

// What the voice engine reports to its observer.
class EngineErrors : public VoiceEngineObserver {
 public:
  void CallbackOnError(int channel, int err_code) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.emplace_back(channel, err_code);
    }
    reported_.notify_all();
  }
  int CallbackOnSoundAngle(int) override { return 0; }
  // Waits (bounded) for the first report; all of them so far.
  std::vector<std::pair<int, int>> WaitForOne() {
    std::unique_lock<std::mutex> lock(mutex_);
    reported_.wait_for(lock, kPrivateServerBound, [this] { return !errors_.empty(); });
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable reported_;
  std::vector<std::pair<int, int>> errors_;
};

// The array falls silent while the robot records (its source suspended: no samples within the
// half second its capture waits): its capture thread ends on the error, and the device hands it
// to the voice engine as a recording error, as it would the main microphone's; the main
// microphone records on.
TEST_F(PulseServerTest, TheArraysRecordingErrorReachesTheVoiceEngine) {
  testing_support::SoundServerPatience patience;
  EngineErrors errors;
  PulseAudioDevice device("unix:" + dir_ + "/native", kRobotRole);
  VoEBaseImpl engine;
  ASSERT_EQ(engine.Init(&device, AudioProcessingAdapter::Settings(), kRobotRole), 0);
  engine.RegisterVoiceEngineObserver(&errors);
  ASSERT_EQ(engine.StartSend(), 0);
  ASSERT_NE(device.array_recorder(), nullptr);
  ASSERT_FALSE(device.array_recorder()->recording_error());

  ASSERT_TRUE(Pactl({"suspend-source", "array", "1"}));
  EXPECT_EQ(errors.WaitForOne(), (std::vector<std::pair<int, int>>{{-1, kVoiceEngineRecordingError}}));
  EXPECT_TRUE(device.array_recorder()->recording_error());
  EXPECT_TRUE(device.Recording());
  EXPECT_EQ(engine.Terminate(), 0);
}

TEST(PulseArrayCaptureTest, WithoutAServerNothingIsListedOrOpened) {
  char pattern[] = "/tmp/audioext-nopulse-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("PULSE_SERVER", (std::string("unix:") + pattern + "/none").c_str(), 1);
  std::vector<CaptureEndpoint> endpoints = {{"stale", "stale"}};
  EXPECT_FALSE(ListCaptureEndpoints(&endpoints));
  EXPECT_TRUE(endpoints.empty());
  EXPECT_EQ(OpenPulseArrayClient({"array", "Mic array (BRenmor)"}), nullptr);
  unsetenv("PULSE_SERVER");
  rmdir(pattern);
}

}  // namespace
}  // namespace webrtc
