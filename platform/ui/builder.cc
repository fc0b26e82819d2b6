/*
 * Turns skin XML into trees of controls. Create reads a file and CreateFromString takes text; each
 * clears the last error and skipped names, parses with pugixml and hands the document to Build.
 * Build reads a <Window> element's size, caption, minimum size, fonts and class defaults into the
 * paint manager and builds its first control element as the root; any other top element is built
 * as the root itself. BuildNode makes each element's control through the callback or
 * CreateBuiltin, builds and adds its children, then sets its attributes, so a subtree is complete
 * before its parent's attributes apply.
 */
#include "platform/ui/builder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "platform/ui/combo.h"
#include "platform/ui/edit.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/logging.h"

namespace ui {

// A linear search of a fixed table in which the first entry that NameEqualsNoCase matches wins;
// "CheckBox" makes an Option, so both names give the same control. Any other name gives nullptr,
// which BuildNode records as skipped.
Control* DialogBuilder::CreateBuiltin(std::string_view name) {
  struct Entry {
    std::string_view name;
    Control* (*make)();
  };
  static const Entry kTypes[] = {
      {"Control", [] { return static_cast<Control*>(new Control); }},
      {"Container", [] { return static_cast<Control*>(new Container); }},
      {"VerticalLayout", [] { return static_cast<Control*>(new VerticalLayout); }},
      {"HorizontalLayout", [] { return static_cast<Control*>(new HorizontalLayout); }},
      {"Label", [] { return static_cast<Control*>(new Label); }},
      {"Text", [] { return static_cast<Control*>(new Text); }},
      {"Button", [] { return static_cast<Control*>(new Button); }},
      {"Option", [] { return static_cast<Control*>(new Option); }},
      {"CheckBox", [] { return static_cast<Control*>(new Option); }},
      {"Progress", [] { return static_cast<Control*>(new Progress); }},
      {"Edit", [] { return static_cast<Control*>(new Edit); }},
      {"RichEdit", [] { return static_cast<Control*>(new RichEdit); }},
      {"Combo", [] { return static_cast<Control*>(new Combo); }},
      {"List", [] { return static_cast<Control*>(new List); }},
      {"ListContainerElement", [] { return static_cast<Control*>(new ListContainerElement); }},
      {"ListLabelElement", [] { return static_cast<Control*>(new ListLabelElement); }},
  };
  for (const Entry& e : kTypes) {
    if (NameEqualsNoCase(e.name, name)) return e.make();
  }
  return nullptr;
}

Control* DialogBuilder::Create(std::string_view file, IDialogBuilderCallback* callback,
                               PaintManager* manager, Control* parent) {
  error_.clear();
  skipped_.clear();
  std::string path = PaintManager::ResolvePath(file);
  // The path is resolved before opening, so the error names the path that was actually tried.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = "cannot open skin file '" + path + "': " + std::strerror(errno);
    LOG(LS_ERROR) << error_;
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  pugi::xml_document doc;
  std::string xml = text.str();
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    error_ = "skin file '" + path + "' is not well-formed XML: " + r.description() +
             " at byte " + std::to_string(r.offset);
    LOG(LS_ERROR) << error_;
    return nullptr;
  }
  return Build(&doc, path, callback, manager, parent);
}

Control* DialogBuilder::CreateFromString(std::string_view xml, IDialogBuilderCallback* callback,
                                         PaintManager* manager, Control* parent) {
  error_.clear();
  skipped_.clear();
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    error_ = std::string("skin text is not well-formed XML: ") + r.description() + " at byte " +
             std::to_string(r.offset);
    LOG(LS_ERROR) << error_;
    return nullptr;
  }
  return Build(&doc, "<text>", callback, manager, parent);
}

namespace {

// State shared by the whole recursive build; skipped points at the builder's skipped_, so every
// level appends to one list in document order.
struct Context {
  IDialogBuilderCallback* callback;
  PaintManager* manager;
  std::vector<std::string>* skipped;
};

// Window-level entries that are never built as controls; Build handles Font and Default before
// this test, so only Image and Include reach it there and are passed over.
bool IsWindowEntry(std::string_view name) {
  return name == "Font" || name == "Default" || name == "Image" || name == "Include";
}

// The manager's defaults for the element's name apply first and the element's own attributes
// after, so an attribute written in the element overrides a default. A <CheckBox> therefore gets
// the CheckBox defaults, though it is an Option.
void ApplyAttributes(Control* control, const pugi::xml_node& node, PaintManager* manager,
                     std::string_view class_name) {
  if (manager) {
    std::string defaults = manager->GetDefaultAttributeList(class_name);
    if (!defaults.empty()) control->ApplyAttributeList(defaults);
  }
  for (pugi::xml_attribute a : node.attributes()) control->SetAttribute(a.name(), a.value());
}

Control* BuildNode(const pugi::xml_node& node, Context& ctx);

// A control that is not a Container, or whose Add refuses, cannot keep a built child: the child's
// whole subtree is deleted, since nothing else holds it. Text and comment nodes, and children that
// named no type, are passed over.
void BuildChildren(const pugi::xml_node& node, Control* control, Context& ctx) {
  auto* container = static_cast<Container*>(control->GetInterface("Container"));
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    Control* c = BuildNode(child, ctx);
    if (!c) continue;
    if (!container || !container->Add(c)) {
      LOG(LS_WARNING) << "skin element <" << child.name() << "> inside <" << node.name()
                      << ">, which holds no children; dropped";
      delete c;
    }
  }
}

Control* BuildNode(const pugi::xml_node& node, Context& ctx) {
  std::string_view name = node.name();
  Control* control = nullptr;
  // The window's own types come first, so that it can also replace a toolkit type.
  if (ctx.callback) control = ctx.callback->CreateControl(name);
  if (!control) control = DialogBuilder::CreateBuiltin(name);
  // An unknown name drops the element together with everything below it; only its own name goes
  // into the skipped list.
  if (!control) {
    ctx.skipped->push_back(std::string(name));
    LOG(LS_WARNING) << "skin element <" << name << "> names no control type; skipped";
    return nullptr;
  }
  // Children first, so that attributes like "selected" of a combo see its items; a control's
  // own attributes then apply on top.
  if (ctx.manager) control->SetManager(ctx.manager, nullptr);
  BuildChildren(node, control, ctx);
  ApplyAttributes(control, node, ctx.manager, name);
  return control;
}

}  // namespace

// document is the pugi::xml_document that Create or CreateFromString parsed; source is used only
// in messages.
Control* DialogBuilder::Build(const void* document, const std::string& source,
                              IDialogBuilderCallback* callback, PaintManager* manager,
                              Control* parent) {
  const auto& doc = *static_cast<const pugi::xml_document*>(document);
  pugi::xml_node top = doc.document_element();
  Context ctx{callback, manager, &skipped_};
  Control* root = nullptr;
  // Only a top element named exactly "Window" (case counts here, unlike control names) is read as
  // a window.
  if (top && std::string_view(top.name()) == "Window") {
    // Values that ParseSize or ParseRect reject leave the manager's setting as it was.
    if (manager) {
      for (pugi::xml_attribute a : top.attributes()) {
        std::string_view n = a.name();
        if (n == "size") {
          if (auto s = ParseSize(a.value())) manager->SetInitSize(*s);
        } else if (n == "caption") {
          if (auto r = ParseRect(a.value())) manager->SetCaptionRect(*r);
        } else if (n == "mininfo") {
          if (auto s = ParseSize(a.value())) manager->SetMinInfo(*s);
        }
      }
    }
    for (pugi::xml_node child : top.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view n = child.name();
      if (n == "Font") {
        if (manager) {
          FontInfo f;
          // A <Font> without attributes gets the default family, size 12, not bold, and id -1.
          f.family = child.attribute("name").as_string("WenQuanYi Micro Hei");
          f.size = child.attribute("size").as_int(12);
          f.bold = child.attribute("bold").as_bool(false);
          manager->AddFont(child.attribute("id").as_int(-1), f,
                           child.attribute("default").as_bool(false));
        }
      } else if (n == "Default") {
        if (manager) {
          manager->AddDefaultAttributeList(child.attribute("name").as_string(),
                                           child.attribute("value").as_string());
        }
      } else if (IsWindowEntry(n)) {
        continue;
      } else if (!root) {
        // If the first control element names no type, root stays null and the next element is
        // tried as the root.
        root = BuildNode(child, ctx);
      } else {
        // Later control elements are neither built nor recorded as skipped.
        LOG(LS_WARNING) << "skin '" << source << "' has more than one root control; <" << n
                        << "> ignored";
      }
    }
  } else if (top) {
    // A document without any element leaves top empty, so root stays null and the error below is
    // set.
    root = BuildNode(top, ctx);
  }
  if (!root) {
    error_ = "skin '" + source + "' holds no control that could be built";
    LOG(LS_ERROR) << error_;
    return nullptr;
  }
  // When the parent's container accepts root, the parent holds it; when it refuses, the tree is
  // deleted and nullptr is returned.
  if (parent) {
    auto* container = static_cast<Container*>(parent->GetInterface("Container"));
    if (!container || !container->Add(root)) {
      delete root;
      error_ = "skin '" + source + "': the parent control cannot hold the built root";
      return nullptr;
    }
  }
  return root;
}

}  // namespace ui
