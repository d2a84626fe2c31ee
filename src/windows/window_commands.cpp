/*
 * Ties the window commands' names to the functions that carry them out. Each row names a command
 * and gives a handler, which reads its arguments by the names declared in that row and resolves
 * the call's reply itself. Rows that set the window flag work on the calling window. Commands
 * without a result of their own reply null once their work has returned.
 */
#include "windows/window_commands.hpp"

#include "core/command_table.hpp"
#include "os/os.hpp"
#include "windows/aux_requests.hpp"
#include "windows/aux_windows.hpp"
#include "windows/snapping.hpp"
#include "windows/tab_drag.hpp"
#include "windows/tab_moves.hpp"

namespace veldra_desktop {

// An action other than "None" and "Minimize" falls through to switching between maximized and
// normal size.
void toggle_zoom(const runtime::WindowPtr& window) {
  std::string action = os::double_click_action();
  if (action == "None") return;
  if (action == "Minimize") {
    (void)window->minimize();
    return;
  }
  // The query can fail; a window whose state is unknown is treated as not maximized and gets
  // maximized.
  auto maximized = window->is_maximized();
  if (maximized && *maximized)
    (void)window->unmaximize();
  else
    (void)window->maximize();
}

// A name in a row's argument list must match the string its handler passes to args, so change both
// together.
void register_window_commands(CommandTable& table) {
  using M = CommandMode;
  using T = ArgType;
  table.add({.name = "tab_drag",
             .window = true,
             .args = {{"phase", T::String}, {"carry", T::Boolean}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               call.reply->resolve(
                   tab_drag(app, call.window, args.string("phase"), args.boolean("carry")));
             }});
  table.add({.name = "snap_window",
             .window = true,
             .args = {{"x", T::Number}, {"y", T::Number}, {"w", T::Number}, {"h", T::Number}},
             .handler = [](App&, const CommandCall& call, const ReadArgs& args) {
               // The four numbers go on in the order x, y, w, h; the page learns nothing of the
               // outcome, as the reply is null either way.
               snap_to_work_area(call.window, args.number("x"), args.number("y"), args.number("w"),
                                 args.number("h"));
               call.reply->resolve(nullptr);
             }});
  table.add({.name = "tear_off",
             .mode = M::Async,
             .window = true,
             .args = {{"path", T::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               // Replies false when the document is refused, the cursor is off every monitor or no
               // window could be made.
               call.reply->resolve(tear_off_command(app, call.window, args.string("path")));
             }});
  table.add({.name = "dock_tab",
             .mode = M::Async,
             .window = true,
             .args = {{"path", T::String}, {"target", T::String}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               // The target is a label such as tab_drag replies. That window may have closed
               // since, and then the reply is false.
               call.reply->resolve(
                   dock_tab_command(app, call.window, args.string("path"), args.string("target")));
             }});
  // Does not set the window flag, since the handler never uses the calling window. The tab may be
  // left out.
  table.add({.name = "open_window",
             .mode = M::Async,
             .args = {{"which", T::String}, {"tab", T::OptionalString}},
             .handler = [](App& app, const CommandCall& call, const ReadArgs& args) {
               open_aux_window(app, args.string("which"), args.optional_string("tab"));
               call.reply->resolve(nullptr);
             }});
  table.add({.name = "aux_close",
             .window = true,
             .handler = [](App&, const CommandCall& call, const ReadArgs&) {
               // The label check keeps a main window from closing itself through this command;
               // such a call does nothing and still gets its null.
               if (is_aux_label(call.window->label())) (void)call.window->close();
               call.reply->resolve(nullptr);
             }});
  table.add({.name = "toggle_zoom",
             .window = true,
             .handler = [](App&, const CommandCall& call, const ReadArgs&) {
               toggle_zoom(call.window);
               call.reply->resolve(nullptr);
             }});
}

}  // namespace veldra_desktop
