/*
 * Sets up the update dialog once its skin is loaded. OnInit finds the controls by name, sets the
 * fixed texts and makes the release text read-only. OnNotify turns button clicks into the modal
 * result, and SetMessage fills in the release text.
 */
#include "src/windows/dialogwnd.h"

void DialogWnd::OnInit() {
  ui::PaintManager* pm = GetPaintManager();
  tip_ = pm->FindControl("tip");
  detail_ = pm->FindControl("detail");
  ui::Control* msg = pm->FindControl("upgrade_msg");
  upgrade_msg_ = msg ? static_cast<ui::RichEdit*>(msg->GetInterface("RichEdit")) : nullptr;
  upgrade_btn_ = pm->FindControl("upgradtBtn");
  no_upgrade_btn_ = pm->FindControl("unupgradtBtn");
  if (tip_) tip_->SetText("发现新版本，是否要更新？");
  if (detail_) detail_->SetText("了解详情");
  if (upgrade_msg_) upgrade_msg_->SetReadOnly(true);
}

void DialogWnd::OnNotify(ui::TNotifyUI& msg) {
  if (msg.type != "click") return;
  const std::string& name = msg.sender_name;
  if (name == "upgradtBtn") {
    Close(kAccepted);
  } else if (name == "unupgradtBtn") {
    Close(kRefused);
  } else if (name == "detail") {
    // Each click on the details link flips the release text by its own visibility flag.
    if (upgrade_msg_) upgrade_msg_->SetVisible(!upgrade_msg_->IsOwnVisible());
  }
}

void DialogWnd::SetMessage(std::string_view text) {
  if (upgrade_msg_ && !text.empty()) upgrade_msg_->SetText(text);
}
