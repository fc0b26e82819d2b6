// Which side a running program is: the operator's program, the robot's, or neither. The side comes
// from the first seven characters of the program's own file name, so that one build of the audio
// path serves both programs.
#pragma once

#include <string_view>

namespace webrtc {
inline namespace lite {

enum AppRole {
  kUndecidedRole = 0,  // what objects that cache the role hold before they ask
  kPilotRole = 1,
  kRobotRole = 2,
  kOtherRole = 3,
};

// The role of a program at `path`: the file name is what follows the last '/'; a path without one
// names no program file and gives kOtherRole. The comparison is byte for byte and case-sensitive.
AppRole AppRoleFromPath(std::string_view path);

// The role of this process, from its executable's path. Asked once and remembered.
AppRole DetectAppRole();

}  // namespace lite
}  // namespace webrtc
