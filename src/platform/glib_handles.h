#pragma once
// Owning handles for GLib objects, for the platform backends only (core code never sees GLib).
// The GTK, AT-SPI and libsecret backends hand objects and errors across C calls; these release
// them on every path out.

#include <glib-object.h>

#include <memory>
#include <string>

namespace corvu::platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// One reference to a GObject (or anything released with g_object_unref).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A GError out-parameter that frees what it caught: `call(..., err.out())`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { clear(); }

  GError** out() {
    clear();
    return &e_;
  }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string text() const { return e_ && e_->message ? e_->message : "unknown error"; }
  void clear() {
    if (e_) g_error_free(e_);
    e_ = nullptr;
  }

 private:
  GError* e_ = nullptr;
};

}  // namespace corvu::platform
