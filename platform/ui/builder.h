// Builds control trees from skin XML.
//
// A skin file is either a window (<Window size="w,h" caption="l,t,r,b">, with <Font> and <Default>
// entries and one root control) or a single control tree (the items and rows that windows build
// and add at run time). Elements name control classes; attributes set the controls' properties.
// Names the toolkit does not know go to the builder callback first, so windows add their own
// control types.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/control.h"

namespace ui {

class PaintManager;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A new control for a class name, or nullptr to leave the name to the toolkit.
  virtual Control* CreateControl(std::string_view class_name) = 0;
};

class DialogBuilder {
 public:
  // Builds from a file (relative names are looked up in the resource folder). With a manager, a
  // <Window> element's attributes, fonts and defaults go to it. With a parent container, the
  // built root is added to it. Returns the root, or nullptr with GetError() telling why: a
  // missing or unreadable file, XML that is not well-formed, or a skin without any control.
  Control* Create(std::string_view file, IDialogBuilderCallback* callback = nullptr,
                  PaintManager* manager = nullptr, Control* parent = nullptr);
  // The same from XML text.
  Control* CreateFromString(std::string_view xml, IDialogBuilderCallback* callback = nullptr,
                            PaintManager* manager = nullptr, Control* parent = nullptr);
  const std::string& GetError() const { return error_; }
  // Elements skipped because no control type answered their name, in document order.
  const std::vector<std::string>& GetSkipped() const { return skipped_; }

  // The toolkit's own control for a class name (as written in the skins), or nullptr.
  static Control* CreateBuiltin(std::string_view class_name);

 private:
  Control* Build(const void* document, const std::string& source, IDialogBuilderCallback* callback,
                 PaintManager* manager, Control* parent);
  std::string error_;
  std::vector<std::string> skipped_;
};

}  // namespace ui
