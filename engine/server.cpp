/*
 * Sets up the engine's routes and the token check in front of them. The check runs before routing
 * and covers paths that begin with "/api/"; interface files are served without a token. Loading an
 * interface file with a correct query token sets the cookie that later API requests can use
 * instead. The handlers read one shared context through a pointer.
 */
#include "server.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "documents_api.hpp"
#include "ui_files.hpp"

namespace veldra_engine {

namespace {

using nlohmann::json;

bool has_valid_query_token(const httplib::Request& req, const EngineContext& context) {
  // Only the first "auth" counts, as the shell reads it.
  return req.has_param("auth") && token_matches(req.get_param_value("auth", 0), context.token);
}

bool authorized(const httplib::Request& req, const EngineContext& context) {
  if (has_valid_query_token(req, context)) return true;
  // Browsers do not keep cookies apart by port, so the name is looked up for this engine's own
  // port.
  auto cookie = find_cookie(req.get_header_value("Cookie"), auth_cookie_name(context.port));
  return cookie && token_matches(*cookie, context.token);
}

// Bytes that are not valid UTF-8, as a folder name may hold, are replaced; dump would otherwise
// throw.
void send_json(httplib::Response& res, const json& body) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void serve_ui_file(const httplib::Request& req, httplib::Response& res,
                   const EngineContext& context) {
  auto file = resolve_ui_file(context.ui_root, req.matches[1].str());
  std::string body;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
    // A read that breaks off is answered as a missing file rather than with half the content.
    if (in.bad()) file.reset();
  }
  if (!file) {
    res.status = 404;
    return;
  }
  // A request without the correct query token must not be given the cookie, because this route is
  // open to callers who have no token.
  if (has_valid_query_token(req, context))
    res.set_header("Set-Cookie", auth_cookie(context.port, context.token));
  // The browser may keep a copy but has to ask again before using it.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(body), content_type_for(*file).c_str());
}

}  // namespace

// "/home/a/" gives "a". For "/" the loop stops at one character and the last component is empty,
// so the text itself is returned.
std::string folder_name(const std::filesystem::path& dir) {
  std::string text = dir.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = std::filesystem::path(text).filename().string();
  return name.empty() ? text : name;
}

void install_routes(httplib::Server& server, const EngineContext& context) {
  const EngineContext* ctx = &context;
  server.set_pre_routing_handler([ctx](const httplib::Request& req, httplib::Response& res) {
    // rfind with position 0 tests only the start of the path. Handled ends the request, so no
    // route runs after the 403.
    if (req.path.rfind("/api/", 0) == 0 && !authorized(req, *ctx)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(R"(/app/(.+))", [ctx](const httplib::Request& req, httplib::Response& res) {
    serve_ui_file(req, res, *ctx);
  });
  server.Get("/api/grants", [ctx](const httplib::Request&, httplib::Response& res) {
    GrantLists lists = ctx->grants->snapshot();
    send_json(res, json{{"list", lists.list}, {"allow", lists.allow}});
  });
  server.Get("/api/info", [ctx](const httplib::Request&, httplib::Response& res) {
    send_json(res, json{{"dir", ctx->dir.string()}, {"name", folder_name(ctx->dir)}});
  });
  install_documents_api(server, context);
}

}  // namespace veldra_engine
