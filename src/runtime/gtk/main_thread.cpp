#include "runtime/gtk/main_thread.hpp"

#include <glib.h>

namespace veldra_desktop::runtime::gtk {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void attach_idle(std::function<void()> fn) {
  // An explicit source, not g_main_context_invoke: that would run fn on the calling thread
  // whenever the main loop is not iterating at the moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

MainThread::MainThread() : LoopHandoff(attach_idle) {
  claim();
}

}  // namespace veldra_desktop::runtime::gtk
