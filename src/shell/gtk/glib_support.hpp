#pragma once

// What the GTK files share of GLib: owning a GObject, and handing work to the main thread.

#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace zelvo::shell::gtk {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

// Runs `work` on the main thread: at once when called there, else at the loop's next turn.
inline void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zelvo::shell::gtk
