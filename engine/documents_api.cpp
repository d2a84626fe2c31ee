#include "documents_api.hpp"

#include <nlohmann/json.hpp>

#include "document_access.hpp"
#include "document_file.hpp"

namespace veldra_engine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void no_store(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

// The resolved path the request names, or none (the caller refuses it).
std::optional<fs::path> requested(const httplib::Request& req) {
  if (!req.has_param("path")) return std::nullopt;
  auto path = request_path(req.get_param_value("path", 0));
  if (!path) return std::nullopt;
  return resolve_path(*path);
}

// A failed request says why in words a page can act on: {"error": reason}.
void refuse(httplib::Response& res, int status, std::string_view reason) {
  no_store(res);
  res.status = status;
  res.set_content(json{{"error", reason}}.dump(), "application/json");
}

// A name that is not UTF-8 reaches the page with its bad bytes replaced (U+FFFD), so the
// page asks for a name that does not exist.
bool has_replacement_character(const fs::path& path) {
  return path.string().find("\xEF\xBF\xBD") != std::string::npos;
}

std::string_view write_failure(veldra_desktop::ErrorKind kind) {
  switch (kind) {
    case veldra_desktop::ErrorKind::ReadOnly:
      return "read-only";
    case veldra_desktop::ErrorKind::Disk:
      return "disk-full";
    default:
      return "failed";
  }
}

// The order matters: waiting grant lines are taken in before the lists are copied. The copy lets
// the access check run without holding the store's lock.
GrantLists current_grants(const EngineContext& context) {
  context.grants->catch_up();
  return context.grants->snapshot();
}

void list_files(httplib::Response& res, const EngineContext& context) {
  json list = json::array();
  for (const auto& doc : list_documents(context.dir, context.list_depth))
    list.push_back({{"path", doc.path}, {"name", doc.name}});
  no_store(res);
  // File names need not be valid UTF-8, and dump would throw on such bytes by default; here they
  // become the replacement character.
  res.set_content(list.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void get_document(const httplib::Request& req, httplib::Response& res,
                  const EngineContext& context) {
  auto path = requested(req);
  std::error_code ec;
  // Such a name was never granted in this form; say what went wrong rather than refuse.
  if (auto named =
          req.has_param("path") ? request_path(req.get_param_value("path", 0)) : std::nullopt;
      named && has_replacement_character(*named) && !fs::exists(*named, ec)) {
    return refuse(res, 404, "not-utf8");
  }
  if (!path || !may_read(*path, context.dir, current_grants(context)))
    return refuse(res, 403, "forbidden");
  if (!fs::is_regular_file(*path, ec)) return refuse(res, 404, "not-found");
  auto size = fs::file_size(*path, ec);
  if (!ec && size > MAX_DOCUMENT_BYTES) return refuse(res, 413, "too-large");
  auto bytes = read_document(*path);
  if (!bytes) return refuse(res, 500, "failed");
  no_store(res);
  res.set_content(std::move(*bytes), "application/octet-stream");
}

void put_document(const httplib::Request& req, httplib::Response& res,
                  const EngineContext& context) {
  auto path = requested(req);
  std::error_code ec;
  if (!path || !may_write(*path, context.dir, current_grants(context)) ||
      (fs::exists(*path, ec) && !fs::is_regular_file(*path, ec))) {
    return refuse(res, 403, "forbidden");
  }
  if (auto written = write_document(*path, req.body); !written)
    return refuse(res, 500, write_failure(written.error_kind()));
  res.status = 204;
}

}  // namespace

void install_documents_api(httplib::Server& server, const EngineContext& context) {
  const EngineContext* ctx = &context;
  server.set_payload_max_length(MAX_DOCUMENT_BYTES);
  // Refusals made before a route runs (the token check, a body over the limit) say why too.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/api/", 0) != 0 || !res.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, res.status,
               res.status == 413   ? "too-large"
               : res.status == 403 ? "forbidden"
                                   : "failed");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.Get("/api/files",
             [ctx](const httplib::Request&, httplib::Response& res) { list_files(res, *ctx); });
  server.Get("/api/doc", [ctx](const httplib::Request& req, httplib::Response& res) {
    get_document(req, res, *ctx);
  });
  server.Put("/api/doc", [ctx](const httplib::Request& req, httplib::Response& res) {
    put_document(req, res, *ctx);
  });
}

}  // namespace veldra_engine
