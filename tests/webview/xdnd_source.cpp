/*
 * Plays the dragging side of an XDND drop on an X connection of its own, so that the target deals
 * with a separate client. A drop claims the selection, announces the drag, repeats position
 * messages until one is accepted, then drops and waits for the closing message. The data does not
 * travel in these messages: the target requests it from the selection owner, and wait_message
 * answers such requests while it polls for the next reply.
 */
#include "xdnd_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace veldra_test {
namespace {

class DragSource {
 public:
  explicit DragSource(std::string data) : data_(std::move(data)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    for (const char* name : {"XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                             "XdndSelection", "XdndActionCopy", "text/uri-list"}) {
      atoms_[name] = XInternAtom(display_, name, False);
    }
  }
  ~DragSource() {
    if (display_) XCloseDisplay(display_);
  }

  bool drop(::Window target, int x, int y) {
    if (!display_) return false;
    // Claimed before the first message, because the target may request the data while it is still
    // deciding.
    XSetSelectionOwner(display_, atoms_["XdndSelection"], source_, CurrentTime);
    const long source = static_cast<long>(source_);
    // Protocol version 5 stands in the top byte; bit 0 is clear, so the types are listed in the
    // message itself.
    send(target, "XdndEnter", {source, 5L << 24, static_cast<long>(atoms_["text/uri-list"]), 0, 0});
    // Moves on the spot until the target accepts, as a hand does; a target may decline
    // while it is still fetching the data to decide.
    bool accepted = false;
    for (int i = 0; i < 40 && !accepted; ++i) {
      // x takes the high 16 bits and y the low ones: (300, 200) gives 0x012C00C8.
      send(target, "XdndPosition",
           {source, 0, (long(x) << 16) | y, CurrentTime,
            static_cast<long>(atoms_["XdndActionCopy"])});
      auto status = wait_message("XdndStatus");
      // Bit 0 of the second word says whether the target would accept a drop here.
      accepted = status && (status->data.l[1] & 1);
      if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!accepted) return false;
    send(target, "XdndDrop", {source, 0, CurrentTime, 0, 0});
    auto finished = wait_message("XdndFinished");
    return finished && (finished->data.l[1] & 1);
  }

 private:
  void send(::Window target, const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target;
    event.xclient.message_type = atoms_[type];
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, target, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Serves the data while waiting.
  std::optional<XClientMessageEvent> wait_message(const char* type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // XNextEvent blocks on an empty queue and would overrun the deadline, so it is called only
      // with an event pending.
      if (!XPending(display_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
      if (event.type == ClientMessage && event.xclient.message_type == atoms_[type]) {
        return event.xclient;
      }
    }
    return std::nullopt;
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused; it stays for targets other than
    // text/uri-list.
    reply.xselection.property = None;
    if (request.target == atoms_["text/uri-list"]) {
      // The data must be in the property before the notification goes out, which tells the
      // requestor to read it.
      XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(data_.data()),
                      static_cast<int>(data_.size()));
      reply.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  std::string data_;
  Display* display_ = nullptr;
  ::Window source_ = 0;
  std::map<std::string, Atom> atoms_;
};

}  // namespace

unsigned long x11_window_id(GdkWindow* window) {
  return gdk_x11_window_get_xid(window);
}

// The temporary source lives until drop returns, so its connection closes only after the exchange
// is over.
bool xdnd_drop(unsigned long target, int x, int y, const std::string& uri_list) {
  return DragSource(uri_list).drop(target, x, y);
}

}  // namespace veldra_test
