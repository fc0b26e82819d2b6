// The scene's pictures by name. Code asks for an image id such as "IMAGE_CONTROL_FOWARD" in a
// state (plain, normal, hover, focus, disabled); the manager finds the PNG file under the skins'
// render folder, decodes it once and lends the same bitmap for the rest of the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/render/render_bitmap.h"

// The state argument of GetImage. States 0 and 1 name the same file but are kept apart.
enum ImageState : unsigned {
  IMAGE_STATE_PLAIN = 0,
  IMAGE_STATE_NORMAL = 1,
  IMAGE_STATE_OVER = 2,
  IMAGE_STATE_FOCUS = 3,
  IMAGE_STATE_DISABLE = 4,
};

class cVxResourceManager {
 public:
  // Decodes a picture file; nullptr (with a reason in `error`) when it cannot.
  using ImageLoader =
      std::function<std::unique_ptr<RenderBitmap>(const std::string& path, std::string* error)>;

  // The process's manager, made on the first call and never destroyed. User-interface thread.
  static cVxResourceManager* Instance();

  // A manager of its own (tests); `loader` empty means picture files decoded from disk.
  explicit cVxResourceManager(ImageLoader loader = ImageLoader());
  cVxResourceManager(const cVxResourceManager&) = delete;
  cVxResourceManager& operator=(const cVxResourceManager&) = delete;

  // The folder that image files are found under, with its trailing slash. False (and nothing
  // changes) for none or an empty text.
  bool SetBaseFolder(const char* folder);
  const std::string& GetBaseFolder() const { return base_folder_; }

  // The bitmap of `id` in `state`, loaded on first use from `path` when one is given and not
  // empty, else from the file the id resolves to. nullptr on any failure (logged; nothing is
  // kept, so a later call tries again). The manager owns the bitmap; it stays valid as long as the
  // manager lives. An entry is made once per id and state: a later explicit path for the same id
  // and state gets the bitmap already held.
  RenderBitmap* GetImage(const char* id, unsigned state, const char* path = nullptr);

  // The file of `id` in `state`: base folder, the category's folder, the id's base name, the
  // state word and ".png". False (and `path` untouched) for an id of no known category.
  bool ResolveImagePath(const char* id, unsigned state, std::string* path) const;

  size_t CachedCount() const { return cache_.size(); }

  // Every id with a base name of its own, in id order: the pictures the skins must ship.
  static std::vector<std::string> ListedIds();

 private:
  ImageLoader loader_;
  std::string base_folder_;
  std::map<std::string, std::unique_ptr<RenderBitmap>> cache_;
};
