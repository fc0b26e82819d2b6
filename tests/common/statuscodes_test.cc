/*
 * Checks StatusText against a table of the 61 defined status codes, converting each UTF-16 result
 * to UTF-8 for comparison. Every other code across a wide range must give an empty text and 0,
 * even when the output held an old value. A second test checks that lengths count UTF-16 units and
 * that full-width and ASCII punctuation come back exactly as in the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/statuscodes.h"

namespace {

// UTF-16 to UTF-8 for comparing with the table below, written in plain UTF-8.
std::string ToUtf8(const std::u16string& s) {
  // Units are encoded one by one into one to three bytes, with no pairing of surrogates; the table
  // holds no characters that need pairs. For example, 0x4E2D gives 0xE4, then 0x80|0x38 = 0xB8,
  // then 0x80|0x2D = 0xAD.
  std::string out;
  for (char16_t u : s) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

const std::map<int, std::string>& Expected() {
  // The map is built once, on the first call, and shared by both tests.
  static const std::map<int, std::string> texts = {
      {0, "运转正常！"},
      {1, "致命错误！"},
      {18, "请求错误！"},
      {19, "请求的数据参数错误！"},
      {20, "服务器暂停服务,请稍后再试！"},
      {21, "对不起,您的软件版本太低,请升级以后登录！"},
      {22, "此账号不存在,请与管理员联系！"},
      {23, "密码错误！"},
      {24, "此账号已经登陆,请稍后再试！"},
      {25, "不存在的工作区！"},
      {26, "重登录失败!"},
      {27, "此账号已过期，请联系管理员！"},
      {28, "此账号已停用，请联系管理员！"},
      {130, "有新的客户端版本，请您升级！"},
      {145, "机器人端已经下线,请稍后再试！"},
      {146, "对端正在工作,请稍后再试！"},
      {147, "对端正在工作,请稍后再试！"},
      {148, "对不起,没有操作这个机器人的权限！"},
      {149, "机器人端正在维护设备，请稍后再试！"},
      {150, "机器人端摄像头设备故障，请与管理员联系！"},
      {151, "机器人端机电设备故障，禁止移动！"},
      {152, "充电设备连接中，禁止移动！"},
      {153, "机器人电量低，请充电！"},
      {256, "初始化本地网络..."},
      {257, "本地网络设备未工作！"},
      {258, "本地网络设置异常！"},
      {259, "本地网络带宽不足！"},
      {263, "本地网络中断,请联系管理员！"},
      {264, "通过网络连接服务器失败,请联系管理员！"},
      {265, "数据解析格式错误！"},
      {266, "加密数据解析错误！"},
      {267, "域名解析错误！"},
      {268, "不能创建连接！"},
      {269, "机器人工作中，不能接受新的导航！"},
      {270, "连接ZS服务器..."},
      {271, "连接RS服务器..."},
      {272, "与zs连接关闭"},
      {273, "读取本地信息失败！"},
      {511, "网络工作正常！"},
      {512, "初始化机器人设备..."},
      {513, "打开机器人设备失败！"},
      {514, "机器人设备读取数据失败！"},
      {515, "机器人设备发送数据失败！"},
      {516, "机器人设备控制失败！"},
      {517, "机器人驱动设备初始化响应异常！"},
      {518, "机器人驱动设备故障！"},
      {767, "机器人设备工作正常！"},
      {768, "初始化媒体设备..."},
      {769, "打开本地摄像头失败！"},
      {770, "打开探路摄像头失败！"},
      {771, "打开手持摄像头失败！"},
      {772, "打开本地音频设备失败！"},
      {773, "初始化本地设备失败！"},
      {774, "初始化本地媒体设备失败！"},
      {1023, "初始化媒体设备成功！"},
      {1024, "等待导航..."},
      {1025, "启动导航！"},
      {1026, "尚未收到远端视频流,请稍后"},
      {1027, "初始化数据通道..."},
      {1028, "数据流传输中断，请稍后再试！"},
      {1279, "数据流传输正常！"},
  };
  return texts;
}

// Every code from well below to well above the space: the 61 named ones give their text and
// its length, every other one an empty text and 0.
TEST(StatusTextTest, EveryCodeInAndAroundTheSpace) {
  ASSERT_EQ(Expected().size(), 61u);
  for (int code = -300; code <= 1600; ++code) {
    // Starting from a non-empty value shows that an unknown code clears the output rather than
    // leaving it alone.
    std::u16string text = u"stale";
    int n = StatusText(code, &text);
    auto it = Expected().find(code);
    if (it == Expected().end()) {
      ASSERT_EQ(n, 0) << code;
      ASSERT_TRUE(text.empty()) << code;
    } else {
      EXPECT_EQ(ToUtf8(text), it->second) << code;
      EXPECT_EQ(n, static_cast<int>(text.size())) << code;
    }
  }
  std::u16string text;
  // Codes far outside the table must also give 0.
  EXPECT_EQ(StatusText(1 << 30, &text), 0);
  EXPECT_EQ(StatusText(-(1 << 30), &text), 0);
}

TEST(StatusTextTest, LengthsCountUtf16UnitsAndPunctuationIsExact) {
  std::u16string text;
  // This text is seven characters followed by three ASCII dots, 10 UTF-16 units in all, so the
  // dots start at index 7.
  EXPECT_EQ(StatusText(STATUS_NET_INIT, &text), 10);
  EXPECT_EQ(text.substr(7), u"...");
  // Five characters and an ASCII exclamation mark give 6 units.
  EXPECT_EQ(StatusText(STATUS_RELOGIN_FAILED, &text), 6);
  EXPECT_EQ(text.back(), u'!');
  StatusText(STATUS_ACCOUNT_EXPIRED, &text);
  EXPECT_NE(text.find(u'\uFF0C'), std::u16string::npos);  // full-width comma
  EXPECT_EQ(text.back(), u'\uFF01');                      // full-width exclamation mark
  StatusText(STATUS_NO_SUCH_ACCOUNT, &text);
  EXPECT_NE(text.find(u','), std::u16string::npos);       // ASCII comma
}

}  // namespace
