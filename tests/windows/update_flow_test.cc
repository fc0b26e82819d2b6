// The update offer in the main window: the question, the download window, the digest check, the
// report and the installer's start.
#include "src/windows/update_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/common/utilities.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/mainframe.h"
#include "src/windows/sha1digest.h"
#include "windows/mainframe_fixture.h"

namespace {

using mainframe_test::FakeController;
using mainframe_test::MainFrameTest;
using mainframe_test::User;

class UpdateFlowTest : public MainFrameTest {};

// Builds an offer for `version` with a fixed installer URL on loopback port 1, the description
// "notes" and no SHA1. A `mandatory` of 1 marks an offer whose refusal ends the program, as
// RefusingAMandatoryOfferEndsTheProgram expects.
UpdateContext Offer(const std::string& version, int mandatory = 0) {
  UpdateContext offer;
  offer.request.new_version = AppVersion::Parse(version);
  offer.request.mandatory = mandatory;
  // The tests expect the download's target to take this URL's file name, in the fixture's folder:
  // dir_ + "PilotSetup.exe".
  offer.request.httpurl = "http://127.0.0.1:1/PilotSetup.exe";
  offer.request.description = "notes";
  return offer;
}

// An offer whose digest is that of an installer written into `folder`.
UpdateContext OfferOfInstallerIn(const std::string& folder, const std::string& version) {
  { std::ofstream(folder + "PilotSetup.exe") << "installer"; }
  UpdateContext offer = Offer(version);
  // The digest is read from the file just written, so the offer matches that installer byte for
  // byte. The optional result is dereferenced, so the file must be readable at this point.
  offer.request.SHA1 = *Sha1OfFile(folder + "PilotSetup.exe");
  return offer;
}

TEST_F(UpdateFlowTest, OffersNotNewerThanTheProgramAreIgnored) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const AppVersion own = GetFileVersion();
  // An offer equal to the program's own file version is not asked, even when mandatory. One build
  // higher, below, counts as newer and is asked. Each UpdateContext travels as a heap pointer in
  // the message's integer, and the test never deletes it.
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer(own.ToString(), 1))));
  EXPECT_EQ(asked_, 0);
  AppVersion next = own;
  next.build += 1;
  // ask_result_ is the answer the fixture's question gives. Refusing an optional offer must leave
  // the robot list and the window as they were.
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer(next.ToString()))));
  EXPECT_EQ(asked_, 1);
  // A refused optional offer changes nothing.
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(UpdateFlowTest, RefusingAMandatoryOfferEndsTheProgram) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0", 1))));
  EXPECT_EQ(controller_.closes, 1);
  EXPECT_FALSE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(UpdateFlowTest, AcceptedOfferDownloadsWithTheDownloadWindowShown) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  // ask_result_ is left at the fixture's default here, which this test expects to accept the
  // offer.
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  // While the download runs, the main frame is hidden and only the upgrade window is visible.
  EXPECT_FALSE(frame_->IsVisible());
  EXPECT_TRUE(frame_->upgrade_window()->IsVisible());
  std::unique_lock<std::mutex> lock(download_mutex_);
  // The download happens off the UI thread. The fixture records each one as "URL -> target" under
  // download_mutex_ and signals download_cv_, so the test waits up to 10 s for the first record
  // instead of polling.
  ASSERT_TRUE(
      download_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !downloads_.empty(); }));
  EXPECT_EQ(downloads_[0], "http://127.0.0.1:1/PilotSetup.exe -> " + dir_ + "PilotSetup.exe");
}

TEST_F(UpdateFlowTest, InstallerRunsOnlyWhenItsDigestMatches) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  { std::ofstream(dir_ + "PilotSetup.exe") << "installer"; }
  const std::string digest = *Sha1OfFile(dir_ + "PilotSetup.exe");
  // The lowercase copy differs from the digest only in the case of its hex letters. The second
  // case expects it to fail the check, so the comparison is case-sensitive.
  std::string lower = digest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  // Each case gives the offer's SHA1, the download result fed to OnUpdateResult, and the errorid
  // and errorinfo its single report must carry. A matching digest with result 0 reports 0. A
  // case-changed digest reports -2. A nonzero download result such as 0x2001 is reported with that
  // id.
  struct Case {
    std::string sha1;
    int download;
    int errorid;
    std::string info;
  } cases[] = {
      {digest, 0, 0, "Error ID : 0. 升级成功"},
      {lower, 0, -2, "Error ID : -2. 软件包校验错"},
      {digest, 0x2001, 0x2001, "Error ID : -1. 下载文件失败"},
  };
  // A refused offer starts no download, so each result is fed in by hand. The report is still
  // checked against that offer's SHA1.
  ask_result_ = DialogWnd::kRefused;
  for (const Case& c : cases) {
    UpdateContext offer = Offer("255.0.0.0");
    offer.request.SHA1 = c.sha1;
    Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
    // Reports are cleared after the offer's message, so only the one from OnUpdateResult is
    // counted.
    controller_.reports.clear();
    flow().OnUpdateResult(c.download);
    ASSERT_EQ(controller_.reports.size(), 1u);
    EXPECT_EQ(controller_.reports[0].errorid, c.errorid);
    EXPECT_EQ(controller_.reports[0].errorinfo, c.info);
  }
  // The server's echo of a failure starts nothing and returns to the list 5 s later.
  frame_->HideForDownload();
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(-2)));
  EXPECT_TRUE(launched_.empty());
  Advance(4950);
  EXPECT_FALSE(frame_->IsVisible());
  Advance(100);
  EXPECT_TRUE(frame_->IsVisible());
  EXPECT_FALSE(frame_->upgrade_window()->IsVisible());

  // A matching installer is started in the program's folder and the program closes.
  UpdateContext offer = Offer("255.0.0.0");
  offer.request.SHA1 = digest;
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
  // Both steps are needed. OnUpdateResult(0) verifies the digest, and only then does UPDATE_RESULT
  // 0 start the installer, once, in dir_, and destroy the main window.
  flow().OnUpdateResult(0);
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_EQ(launched_, std::vector<std::string>{dir_});
  EXPECT_FALSE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(UpdateFlowTest, AnInstallerThatCannotBeReadIsNeverVerified) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  // An offer without a digest and no installer file: an empty digest must not pass as a match.
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  flow().OnUpdateResult(0);
  ASSERT_EQ(controller_.reports.size(), 1u);
  EXPECT_EQ(controller_.reports[0].errorid, -2);
  // Nor is anything started when a success comes back for it.
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(UpdateFlowTest, ASecondOfferWhileTheQuestionIsOpenAsksNothing) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  // during_ask_ runs while the question is open. An offer sent from there must not raise a second
  // question, so asked_ stays at 1.
  during_ask_ = [this] {
    frame_->OnUiMessage(UI_MESSAGE_UPDATE_AVAILABLE,
                        reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.1"))));
  };
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  EXPECT_EQ(asked_, 1);
  // Once the question is answered, the next offer is asked again.
  during_ask_ = nullptr;
  // After the answer, a new offer is asked again, which shows the open-question state is cleared.
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.2"))));
  EXPECT_EQ(asked_, 2);
}

TEST_F(UpdateFlowTest, AnOfferThatArrivesWhileTheQuestionIsOpenLeavesTheAcceptedOneAlone) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const UpdateContext first = OfferOfInstallerIn(dir_, "255.0.0.0");
  // The second offer carries a different URL and a different digest from the installer on disk.
  // The report of 0 at the end can therefore hold only if the first offer's digest is the one
  // checked.
  UpdateContext second = Offer("255.0.0.1");
  second.request.httpurl = "http://127.0.0.1:1/other.exe";
  second.request.SHA1 = std::string(40, '0');
  during_ask_ = [&] {
    frame_->OnUiMessage(UI_MESSAGE_UPDATE_AVAILABLE,
                        reinterpret_cast<intptr_t>(new UpdateContext(second)));
  };
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(first)));
  EXPECT_EQ(asked_, 1);
  // The operator accepted the first offer: its installer is fetched and checked.
  EXPECT_EQ(flow().offer().request.httpurl, first.request.httpurl);
  {
    std::unique_lock<std::mutex> lock(download_mutex_);
    ASSERT_TRUE(download_cv_.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return !downloads_.empty(); }));
    EXPECT_EQ(downloads_[0], first.request.httpurl + " -> " + dir_ + "PilotSetup.exe");
  }
  flow().OnUpdateResult(0);
  ASSERT_EQ(controller_.reports.size(), 1u);
  EXPECT_EQ(controller_.reports[0].errorid, 0);
}

TEST_F(UpdateFlowTest, AFailedLaunchLeavesTheDownloadWindow) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const UpdateContext offer = OfferOfInstallerIn(dir_, "255.0.0.0");
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
  flow().OnUpdateResult(0);
  // With launch_ok_ false the fixture's launch fails. The attempt is still recorded once, the main
  // window survives, and the upgrade window stays visible.
  launch_ok_ = false;
  frame_->HideForDownload();
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
  EXPECT_TRUE(frame_->upgrade_window()->IsVisible());
}

}  // namespace
