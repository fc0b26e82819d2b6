/*
 * Lists V4L2 capture devices from sysfs and makes capturers for them, alongside synthetic cameras
 * that draw a test pattern. The process-wide settings (synthetic camera count, sysfs root and
 * device-call layer) sit behind one mutex; the device manager copies them under the lock, so tests
 * can change them between calls. Synthetic entries are appended after the real ones, and
 * CreateVideoCapturer tells them apart by their id prefix: those get a SyntheticVideoCapturer, the
 * rest have the /dev path cut from the id and opened as a V4l2Capturer. The synthetic capturer
 * draws and delivers each frame on its own thread, then waits on an event that Stop sets.
 */
#include "rtc/media/videocapturer.h"

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/media/v4l2capturer.h"

namespace cricket {
inline namespace lite {
namespace {

std::mutex g_config_mutex;
int g_synthetic_override = -1;  // -1: from the environment
std::string g_sysfs_root = "/sys/class/video4linux";
// Null means libv4l2's layer, chosen each time a capturer is made.
V4l2Api* g_v4l2_api = nullptr;

constexpr char kSyntheticPrefix[] = "synthetic#";

// A missing or unreadable file gives an empty string, which callers take as absent; trailing CR,
// LF and spaces are cut.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Exactly four hex digits, the form USB ids take in sysfs; anything else keeps the USB ids out of
// the device id.
bool IsHex4(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Sets a plane rectangle to one value.
void Fill(uint8_t* plane, int pitch, int x0, int y0, int w, int h, uint8_t v) {
  // The caller keeps the rectangle inside the plane; nothing is clipped here.
  for (int y = y0; y < y0 + h; ++y) std::fill(plane + y * pitch + x0, plane + y * pitch + x0 + w, v);
}

}  // namespace

std::vector<Device> ListV4l2Devices(const std::string& sysfs_root) {
  std::vector<std::pair<int, Device>> found;
  DIR* dir = opendir(sysfs_root.c_str());
  if (!dir) return {};
  while (dirent* e = readdir(dir)) {
    std::string node = e->d_name;
    if (node.rfind("video", 0) != 0) continue;
    char* end = nullptr;
    long number = std::strtol(node.c_str() + 5, &end, 10);
    // Only videoN with N a decimal number from 0 to 4095 and nothing after it passes: video0
    // counts, video1a and videofoo do not.
    if (end == node.c_str() + 5 || *end != '\0' || number < 0 || number > 4095) continue;
    const std::string base = sysfs_root + "/" + node;
    // A USB camera shows several nodes (capture, metadata); only index 0 is the picture.
    std::string index = ReadFirstLine(base + "/index");
    // A node without an index file is kept.
    if (!index.empty() && index != "0") continue;
    std::string name = ReadFirstLine(base + "/name");
    std::string id = "/dev/" + node;
    // The interface's parent is the USB device, which carries the vendor and product ids.
    std::string vid = Lower(ReadFirstLine(base + "/device/../idVendor"));
    std::string pid = Lower(ReadFirstLine(base + "/device/../idProduct"));
    // vid ABCD and pid 1234 give "/dev/video0#vid_abcd&pid_1234".
    if (IsHex4(vid) && IsHex4(pid)) id += "#vid_" + vid + "&pid_" + pid;
    // The node name stands in when the name file is empty.
    found.emplace_back(static_cast<int>(number), Device(name.empty() ? node : name, id));
  }
  closedir(dir);
  // readdir gives no order, so entries are sorted by node number: video10 comes after video2,
  // unlike a string sort.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Device> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

SyntheticVideoCapturer::SyntheticVideoCapturer(const std::string& id, int width, int height,
                                               int fps, DrawFunction draw)
    : VideoCapturer(id), width_(width), height_(height), fps_(fps),
      draw_(draw ? std::move(draw) : DrawFunction(&SyntheticVideoCapturer::DrawPattern)) {}

SyntheticVideoCapturer::~SyntheticVideoCapturer() { Stop(); }

bool SyntheticVideoCapturer::Start(FrameSink* sink) {
  if (running_ || !sink) return false;
  sink_ = sink;
  // The stop event is reset before the thread starts, so an earlier Stop does not end this run at
  // once.
  stop_.Reset();
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SyntheticVideoCapturer::Stop() {
  // Nothing to do when never started; running_ is cleared only after the join, so IsRunning stays
  // true until the last frame is delivered.
  if (!thread_.joinable()) return;
  stop_.Set();
  thread_.join();
  running_ = false;
}

void SyntheticVideoCapturer::DrawPattern(int n, VideoFrame* frame) {
  const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
  // Eight vertical bars of luminance, and a bright block moving left to right.
  for (int bar = 0; bar < 8; ++bar) {
    // Bar luma rises by 28 from 16 to 212 across the eight bars.
    int x0 = bar * w / 8, x1 = (bar + 1) * w / 8;
    Fill(frame->GetYPlane(), frame->GetYPitch(), x0, 0, x1 - x0, h,
         static_cast<uint8_t>(16 + bar * 28));
  }
  // Even block size and position keep the chroma rectangle exactly half the luma one: for 640x480
  // the block is 60, y is 210, and x steps by 8 modulo 580.
  const int block = std::max(2, h / 8) & ~1;
  const int x = ((n * 8) % std::max(1, w - block)) & ~1;
  const int y = ((h - block) / 2) & ~1;
  Fill(frame->GetYPlane(), frame->GetYPitch(), x, y, block, block, 235);
  Fill(frame->GetUPlane(), frame->GetUPitch(), x / 2, y / 2, block / 2, block / 2, 90);
  Fill(frame->GetVPlane(), frame->GetVPitch(), x / 2, y / 2, block / 2, block / 2, 240);
}

void SyntheticVideoCapturer::Loop() {
  // Named like a real camera's thread (its cost is the camera's, not the window's).
  pthread_setname_np(pthread_self(), "camera_capture");
  // 1000 / fps, so 15 fps waits 66 ms; drawing and delivery add to that, slightly changing the
  // real rate.
  const int interval_ms = 1000 / std::max(1, fps_);
  // The first frame goes out before any wait, and n keeps counting so the block moves from frame
  // to frame.
  for (int n = 0;; ++n) {
    VideoFrame frame;
    frame.InitToBlack(width_, height_, rtc::TimeMillis() * 1000000);
    draw_(n, &frame);
    sink_->OnFrame(frame);
    // Paced like a camera; a stop request ends the wait at once.
    if (stop_.Wait(interval_ms)) break;
  }
}

namespace {

class LinuxDeviceManager : public DeviceManagerInterface {
 public:
  bool Init() override { return true; }
  void Terminate() override {}
  bool GetVideoCaptureDevices(std::vector<Device>* devices) override {
    std::string root;
    {
      std::lock_guard<std::mutex> lock(g_config_mutex);
      root = g_sysfs_root;
    }
    *devices = ListV4l2Devices(root);
    // Numbered from 1 after the real devices: a count of 2 adds pid_0001 and pid_0002.
    int synthetic = DeviceManagerFactory::SyntheticCameraCount();
    for (int i = 1; i <= synthetic; ++i) {
      char id[64];
      snprintf(id, sizeof(id), "%svid_feed&pid_%04x", kSyntheticPrefix, i);
      devices->emplace_back("Synthetic camera " + std::to_string(i), id);
    }
    return true;
  }
  VideoCapturer* CreateVideoCapturer(const Device& device) override {
    if (device.id.rfind(kSyntheticPrefix, 0) == 0) return new SyntheticVideoCapturer(device.id);
    // The node's path is the id up to the USB ids; a camera that cannot be opened gives none.
    const std::string path = device.id.substr(0, device.id.find('#'));
    V4l2Api* api;
    {
      std::lock_guard<std::mutex> lock(g_config_mutex);
      api = g_v4l2_api ? g_v4l2_api : LibV4l2Api();
    }
    // release hands ownership to the caller; a failed Open gives null.
    return V4l2Capturer::Open(device.id, path, api).release();
  }
};

}  // namespace

DeviceManagerInterface* DeviceManagerFactory::Create() { return new LinuxDeviceManager(); }

void DeviceManagerFactory::SetSyntheticCameraCount(int count) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  // Clamped to 0..8; once set, the environment is no longer read.
  g_synthetic_override = std::max(0, std::min(count, 8));
}

int DeviceManagerFactory::SyntheticCameraCount() {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  if (g_synthetic_override >= 0) return g_synthetic_override;
  // Read on each call under the mutex; strtol gives 0 for text without a number, and the result is
  // clamped to 0..8.
  const char* env = std::getenv("ORVALEN_SYNTHETIC_CAMERAS");
  if (!env) return 0;
  long n = std::strtol(env, nullptr, 10);
  return static_cast<int>(std::max(0L, std::min(n, 8L)));
}

void DeviceManagerFactory::SetV4l2ApiForTesting(V4l2Api* api) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  g_v4l2_api = api;
}

void DeviceManagerFactory::SetSysfsRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  g_sysfs_root = root;
}

}  // namespace lite
}  // namespace cricket
