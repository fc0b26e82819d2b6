// How the main window and the session controller meet. Each registers with the other by pointer
// and never owns it: the window keeps the controller's MainFrameObserver, the controller keeps
// the window's MainFrameLink. The entry and its main loop are built on these two alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rtc/base/messagequeue.h"
#include "src/common/vxconfig.h"

struct RobotCommand;
struct UserInfo;
struct UpdateRequest;
struct SoftwareUpdateRecord;
struct DistanceParams;

// The controller's face towards the main window. Every operation is called on the user-interface
// thread except IsConnected (main thread, for the quit rule), DisconnectPilot (either thread),
// SetUpdateDecision and PostControllerMessage (any thread).
class MainFrameObserver {
 public:
  // Once, after the window exists and after SetObserver: the camera pair and the zone list of
  // the configuration. The second argument is not used.
  virtual void Init(const CameraIds& camera_ids, const void* unused,
                    const std::vector<ZoneEntry>* zone_list) = 0;
  virtual void Close() = 0;
  virtual void SignIn(const std::string& rs_server, int rs_port, const std::string& zone,
                      const std::string& user, const std::string& password_digest) = 0;
  virtual void DisconnectFromServer() = 0;
  virtual bool CallRobot(int robot_id) = 0;
  virtual void DisconnectPilot(bool notify_robot) = 0;
  virtual void SendRobotCommand(const RobotCommand& command) = 0;
  virtual void SwitchCamera() = 0;
  virtual void RefreshVideoDevices() = 0;
  // Copies the zone's users, keyed by user id, into `users`; returns how many there are.
  virtual int GetUserList(std::map<int, UserInfo>* users) = 0;
  // The operator's own user id while signed in, else 0.
  virtual int GetOwnUserId() = 0;
  // True while a peer connection exists or the server link's socket is alive.
  virtual bool IsConnected() = 0;
  virtual void OnFunctionKey(int code) = 0;
  virtual void SetUpdateDecision(bool accepted) = 0;
  // The offer and its result record, copied by the callee.
  virtual void ReportUpdateResult(const UpdateRequest& request,
                                  const SoftwareUpdateRecord& record) = 0;
  // A controller message (id 4001 to 4999) to the main thread, after delay_ms; data may be null
  // and belongs to the handler; drop_pending first removes queued messages of the same id.
  virtual void PostControllerMessage(int id, int delay_ms, rtc::MessageData* data,
                                     bool drop_pending) = 0;
  // The explore camera's geometry, or null.
  virtual DistanceParams* GetDistanceParams() = 0;

  virtual ~MainFrameObserver() = default;
};

// The main window's face towards the controller and the entry.
class MainFrameLink {
 public:
  // Destroys the whole main window object.
  virtual ~MainFrameLink() = default;
  // True while the window is still being created; once created, while it exists. False from the
  // moment the user-interface thread has ended without ever creating it.
  virtual bool IsAlive() = 0;
  // Called once, by the controller's constructor; releases the user-interface thread's wait
  // before its first call into the controller.
  virtual void SetObserver(MainFrameObserver* observer) = 0;
  // Returns at once; the message is handled later on the user-interface thread in posting
  // order. On that thread itself, or before it has started, it is handled within the call.
  // Dropped when IsAlive is false.
  virtual void PostUiMessage(int id, intptr_t data) = 0;
  // Returns after the window has handled the message, whatever the calling thread. Dropped when
  // IsAlive is false.
  virtual void SendUiMessage(int id, intptr_t data) = 0;
};
