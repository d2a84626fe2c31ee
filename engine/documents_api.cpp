/*
 * Serves the document list and the reading and writing of single documents. A read or write first
 * resolves the requested path, then checks it against the current grants, and only after that
 * opens the file, using the same resolved path for both. The route handlers hold just a pointer to
 * the shared context.
 */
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
  // A missing parameter, a malformed path and a path whose folder does not exist all end here too,
  // with the same answer as a forbidden one.
  if (!path || !may_read(*path, context.dir, current_grants(context))) {
    res.status = 403;
    return;
  }
  std::error_code ec;
  // Folders and devices count as missing.
  if (!fs::is_regular_file(*path, ec)) {
    res.status = 404;
    return;
  }
  auto size = fs::file_size(*path, ec);
  // Exactly 67108864 bytes still pass. If the size cannot be had, the read goes ahead and reports
  // its own error.
  if (!ec && size > MAX_DOCUMENT_BYTES) {
    res.status = 413;
    return;
  }
  auto bytes = read_document(*path);
  if (!bytes) {
    res.status = 500;
    res.set_content(bytes.error(), "text/plain; charset=utf-8");
    return;
  }
  no_store(res);
  res.set_content(std::move(*bytes), "application/octet-stream");
}

void put_document(const httplib::Request& req, httplib::Response& res,
                  const EngineContext& context) {
  auto path = requested(req);
  std::error_code ec;
  // A file that does not exist yet passes, so a grant can create it; an existing folder or device
  // is refused.
  if (!path || !may_write(*path, current_grants(context)) ||
      (fs::exists(*path, ec) && !fs::is_regular_file(*path, ec))) {
    res.status = 403;
    return;
  }
  if (auto written = write_document(*path, req.body); !written) {
    res.status = 500;
    res.set_content(written.error(), "text/plain; charset=utf-8");
    return;
  }
  res.status = 204;
}

}  // namespace

void install_documents_api(httplib::Server& server, const EngineContext& context) {
  const EngineContext* ctx = &context;
  // This limit holds for the whole server, not just the routes below.
  server.set_payload_max_length(MAX_DOCUMENT_BYTES);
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
