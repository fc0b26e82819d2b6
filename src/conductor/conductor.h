// The session controller: one object per process between the main window, the server link and the
// real-time library. It signs in, calls a robot, answers the robot's offer with one peer connection
// per session, accepts and watches the robot's data channel, speaks the robot protocol, keeps the
// heartbeat and the last update offer, and reports to the main window as user-interface messages.
//
// Threads: every server-link observer call (but the zone lookup and the first status report, made
// on the caller of Start) and every controller message run on the main thread, the thread that
// constructs the controller (the process's first thread, which also runs the server link); those
// methods check it in debug builds. The main window calls the MainFrameObserver operations on the
// user-interface thread. The peer connection's, descriptions' and data channel's observer calls
// arrive on the library's signalling thread; they copy what they need and post. What more than
// one thread calls (DisconnectPilot, OnStatus, the posting helpers) takes only locks and atomics.
//
// Reference counted: create it as rtc::RefCountedObject<Conductor>.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc/api/datachannelinterface.h"
#include "rtc/api/jsep.h"
#include "rtc/api/peerconnectioninterface.h"
#include "rtc/base/criticalsection.h"
#include "rtc/base/json.h"
#include "rtc/base/messagequeue.h"
#include "rtc/base/sequence_checker.h"
#include "rtc/media/mediastreaminterface.h"
#include "src/common/appversion.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/conductor/robotcommand.h"
#include "src/conductor/uirecordgate.h"
#include "src/serverlink/serverconnection.h"
#include "src/serverlink/serverlink_records.h"
#include "src/conductor/uimessages.h"
#include "src/common/vxconfig.h"

// Controller messages (the server link keeps 4030, 4070 and 4071 of this range for itself).
enum ConductorMessage {
  THREAD_MESSAGE_STARTUP = 4002,
  THREAD_MESSAGE_SIGNIN = 4004,
  THREAD_MESSAGE_SVRHEALTHY = 4005,
  THREAD_MESSAGE_DATACHANNEL_WATCHDOG = 4006,
  THREAD_MESSAGE_DELETE_PEERCONNECTION = 4007,
  THREAD_MESSAGE_SHUTDOWN = 4008,
  // A description could not be created: the session ends on the main thread.
  THREAD_MESSAGE_SESSION_FAILED = 4009,
  // The time limit of a call's set-up (int data: the call's serial number).
  THREAD_MESSAGE_SETUP_TIMEOUT = 4010,
  // The window has taken a status report or an update offer, and a newer one was held back.
  THREAD_MESSAGE_UI_RECORDS = 4011,
  THREAD_MESSAGE_INIT_DEVICES = 4018,
  THREAD_MESSAGE_REFRESH_DEVICES = 4019,
  THREAD_MESSAGE_SWITCH_CAMERA = 4020,
  THREAD_MESSAGE_ADD_LOCAL_VIDEO = 4025,
  THREAD_MESSAGE_REMOVE_LOCAL_VIDEO = 4026,
  THREAD_MESSAGE_ADD_LOCAL_STREAMS = 4066,
  THREAD_MESSAGE_CREATE_OFFER = 4067,
  THREAD_MESSAGE_DATACHANNEL_STATE = 4068,
  THREAD_MESSAGE_DATACHANNEL_MESSAGE = 4069,
  THREAD_MESSAGE_VOICE_LOCATE = 4072,
};

// Stream and track labels the robot sees in our descriptions.
extern const char kAudioLabel[];        // "mardolex_audio_track"
extern const char kVideoLabel[];        // "mardolex_main_video_track"
extern const char kAudioStreamLabel[];  // "mardolex_audio_stream"
extern const char kVideoStreamLabel[];  // "mardolex_video_stream"

// The heartbeat interval until the server names one, in seconds.
constexpr int kDefaultSignInterval = 60000;
// How long a call may take from the rendezvous request to an accepted data channel.
constexpr int kSessionSetupLimitMs = 30000;
// Messages a server's bodies can make wait for the window at a time: past them only the newest
// record is kept, and handed over when the window has taken one. A status report shows the
// link's latest state (and the window acts on some codes), so a few wait; an offer the window asks
// about only when none is open, so one does.
constexpr size_t kMaxWaitingStatusReports = 4;
constexpr size_t kMaxWaitingUpdateOffers = 1;

// The text of one received data-channel message, handed to the main thread.
struct DataChannelText {
  std::string text;
};
class DataChannelTextData : public rtc::MessageData {
 public:
  explicit DataChannelTextData(DataChannelText* text) : text_(text) {}
  DataChannelText* text() const { return text_.get(); }

 private:
  std::unique_ptr<DataChannelText> text_;
};

// The operator's camera choice, kept across sessions.
class CameraSelection {
 public:
  enum Mode { MODE_NONE = 0, MODE_MATCH = 1, MODE_ANY = 2 };

  // Mode 1 with an empty first text leaves the filters alone and sets mode 0.
  void Configure(int mode, const std::string& first, const std::string& second);
  // Takes the device when it matches the mode and filters; the chosen id keeps its case.
  bool TryChoose(const std::string& device_id);
  void ClearChoice() { chosen_id_.clear(); }
  bool IsChosen() const { return mode_ != MODE_NONE && !chosen_id_.empty(); }

  int mode() const { return mode_; }
  const std::string& first_filter() const { return first_; }
  const std::string& second_filter() const { return second_; }
  const std::string& chosen_id() const { return chosen_id_; }

 private:
  int mode_ = MODE_NONE;
  std::string first_;
  std::string second_;
  std::string chosen_id_;
};

// The JSON text of a value as peer messages are written: members in key order, one a line, three
// blanks of indentation, a line break after the closing brace.
std::string WriteStyledJson(const Json::Value& value);
// The description with its SRTP keys ("inline:") and ICE password masked, for log lines.
std::string MaskSdpSecrets(const std::string& sdp);

class Conductor : public webrtc::PeerConnectionObserver,
                  public webrtc::CreateSessionDescriptionObserver,
                  public webrtc::DataChannelObserver,
                  public ServerConnectionObserver,
                  public MainFrameObserver,
                  public webrtc::SoundAngleObserver {
 public:
  using FactoryCreator = std::function<rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(
      webrtc::SoundAngleObserver*)>;

  // On the main thread. `main_window` may be null; `server_connection` (owned; null: the
  // program's own) lets tests put a stand-in in the link's place.
  explicit Conductor(MainFrameLink* main_window, ServerConnection* server_connection = nullptr);
  ~Conductor() override;

  // webrtc::PeerConnectionObserver
  void OnAddStream(webrtc::MediaStreamInterface* stream) override;
  void OnRemoveStream(webrtc::MediaStreamInterface* stream) override;
  void OnDataChannel(webrtc::DataChannelInterface* channel) override;
  void OnRenegotiationNeeded() override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnStateChange(webrtc::PeerConnectionObserver::StateType) override {}

  // webrtc::CreateSessionDescriptionObserver
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(const std::string& error) override;

  // webrtc::DataChannelObserver
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

  // ServerConnectionObserver
  void OnStatus(int code, int level) override;
  void OnPilotMessage(int sender, const std::string& text) override;
  void OnRendezvous(int robot, const IceServerEntry& stun, const IceServerEntry& turn) override;
  void OnThreadMessage(rtc::Message msg) override;
  void on_peer_change(int userid) override;
  void on_signedin(uint32_t zoneid, int userid) override;
  void on_signedout() override;
  void on_deviceworking(bool) override {}
  void OnLocalMessage(int, const std::string&) override {}
  void on_zs_message(int type, const std::string& body) override;
  bool LookupZoneServer(const std::string& zone, std::string* zs_host, uint16_t* zs_port) override;
  void OnUpdateRequest(const UpdateRequest& request) override;

  // MainFrameObserver
  void Init(const CameraIds& camera_ids, const void* unused,
            const std::vector<ZoneEntry>* zone_list) override;
  void Close() override;
  void SignIn(const std::string& rs_server, int rs_port, const std::string& zone,
              const std::string& user, const std::string& password_digest) override;
  void DisconnectFromServer() override;
  bool CallRobot(int robot_id) override;
  void DisconnectPilot(bool notify_robot) override;
  void SendRobotCommand(const RobotCommand& command) override;
  void SwitchCamera() override;
  void RefreshVideoDevices() override;
  int GetUserList(std::map<int, UserInfo>* users) override;
  int GetOwnUserId() override { return user_id_; }
  bool IsConnected() override;
  void OnFunctionKey(int) override {}
  void SetUpdateDecision(bool accepted) override;
  void ReportUpdateResult(const UpdateRequest& request,
                          const SoftwareUpdateRecord& record) override;
  void PostControllerMessage(int id, int delay_ms, rtc::MessageData* data,
                             bool drop_pending) override;
  DistanceParams* GetDistanceParams() override;

  // webrtc::SoundAngleObserver: the operator's program has nothing to do with the angle.
  int OnSoundAngle(int) override { return 0; }

  // The robot protocol's writer (also for tools): the JSON text of a command, or empty when the
  // command is dropped.
  static std::string WriteRobotCommand(const RobotCommand& command);
  // "data_channel_<zone>_<user>_<robot>".
  static std::string DataChannelLabel(int zone_id, int user_id, int robot_id);
  // Reads a "distconvert" object into `params` (zeroed first); false when it is not an object.
  static bool ReadDistanceParams(const Json::Value& object, DistanceParams* params);
  // Zeroes the explore camera's calibration (a session's end).
  void ClearDistanceParams();

  // Local media, main thread (public for the window's tests and the tools).
  bool EnumerateVideoDevices();
  int camera_count() const { return camera_count_; }
  int camera_index() const { return camera_index_; }
  const CameraSelection& camera() const { return camera_; }

  // For tests: the factory maker (default: the library's), the state the tests look at, and a
  // way to copy the update pair.
  void set_factory_creator_for_testing(FactoryCreator creator) { factory_creator_ = creator; }
  int session_robot_id() const { return session_robot_id_; }
  int zone_id() const { return zone_id_; }
  int user_id() const { return user_id_; }
  int sign_interval() const { return sign_interval_; }
  int watchdog_ticks() const { return watchdog_ticks_; }
  bool voice_locate_open() const { return voice_locate_open_; }
  bool has_peer_connection();
  bool has_factory() const { return pc_factory_ != nullptr; }
  bool has_data_channel();
  size_t local_stream_count() const { return local_streams_.size(); }
  UpdateContext CopyUpdateContext();
  ServerConnection* server_connection() { return server_connection_.get(); }

 private:
  // Main-thread parts of a session.
  bool SetUpPeerConnection(int robot_id, const IceServerEntry& stun, const IceServerEntry& turn);
  void AddLocalStreams();
  bool AddLocalStream(const std::string& label);
  bool RemoveLocalStream(const std::string& label);
  cricket::VideoCapturer* OpenCaptureDevice(const std::string& label);
  cricket::VideoCapturer* OpenVideoCapturer(const std::string& device_id);
  void DeletePeerConnection();
  void CloseDataChannel();
  // Tells the server link the session is over (with "exit" to the robot when `notify`) and
  // releases the session on the main thread.
  void EndSession(bool notify);

  // Controller messages.
  void OnSignInMessage();
  void OnHeartbeat();
  void OnWatchdog();
  void OnDataChannelState();
  void OnSetupTimeout(int serial);

  // The robot's messages.
  void OnOffer(int sender, const Json::Value& json);
  void OnRemoteDescription(int sender, const Json::Value& json, int type_index);
  void OnCandidate(int sender, const Json::Value& json);
  void OnTrace(const Json::Value& json);
  void OnNotify(const std::string& text, const Json::Value& json);
  void OnPing(const Json::Value& json);
  void onGetRemotePower(int charging, int percent);
  bool P2PSend(const std::string& text);
  void SendVoiceLocateOpen();

  // Server bodies.
  void OnUpdateBody(const std::string& body);
  void OnOptionBody(const std::string& body);
  void OnKnockBody(const std::string& body);

  // User-interface messages: posted ones are freed here when the window is already gone.
  void PostUi(int id, intptr_t data);
  // Posts a status report or an update offer through its gate (held back past the bound).
  void PostGated(UiRecordGate* gate, int id, intptr_t data);
  // Posts what the gates held back, as far as the window has taken the earlier ones.
  void PostHeldUiRecords();
  void SendUi(int id, intptr_t data);
  void PostIntRecord(int id, int value);
  // Posts with drop-pending set.
  void Post(int id, int delay_ms, rtc::MessageData* data = nullptr, bool drop_pending = true);

  // References taken under `pc_lock_`, for use on any thread.
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> GetPeerConnection();
  rtc::scoped_refptr<webrtc::DataChannelInterface> GetDataChannel();
  int64_t NowSeconds() const;

  // Bound in the constructor: the main thread.
  rtc::SequenceChecker main_thread_;
  // Guards peer_connection_ and data_channel_, which the signalling and user-interface threads
  // read while the main thread may replace or release them. Never held across a library call.
  rtc::CriticalSection pc_lock_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> pc_factory_;
  MainFrameLink* main_window_;
  std::map<std::string, rtc::scoped_refptr<webrtc::MediaStreamInterface>> local_streams_;
  std::unique_ptr<ServerConnection> server_connection_;
  CameraSelection camera_;
  std::atomic<int> camera_count_{0};
  int camera_index_ = 0;
  std::atomic<bool> description_sent_{false};
  std::atomic<int> session_robot_id_{0};
  std::atomic<int> zone_id_{0};
  std::atomic<int> user_id_{0};
  std::atomic<int> watchdog_ticks_{0};
  std::atomic<int64_t> last_activity_time_{0};
  std::atomic<bool> voice_locate_open_{false};
  // Written on the main thread and copied by the window on its own thread, both under the lock;
  // the window reads its copy, which no other thread touches.
  rtc::CriticalSection distance_lock_;
  DistanceParams distance_params_;
  DistanceParams window_distance_params_;
  rtc::CriticalSection update_lock_;
  UpdateContext update_;
  std::atomic<const std::vector<ZoneEntry>*> zone_list_{nullptr};
  AppVersion app_version_;
  int sign_interval_ = kDefaultSignInterval;
  // The call in set-up: its serial number, and whether its data channel was accepted.
  std::atomic<int> call_serial_{0};
  std::atomic<bool> call_pending_{false};
  // A user-list change message posted and not yet followed by the window's reading of the list
  // (set on the main thread, cleared on the user-interface thread by GetUserList).
  std::atomic<bool> list_change_posted_{false};
  // Status reports and update offers waiting for the window, bounded.
  std::shared_ptr<UiRecordGate> status_gate_;
  std::shared_ptr<UiRecordGate> offer_gate_;
  // The robot of the last knock request; its answer is the only one taken.
  std::atomic<int> knocked_robot_{0};
  FactoryCreator factory_creator_;
};
