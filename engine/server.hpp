// The engine's HTTP routes:
//   GET /app/<file>   the interface folder's files (404 for anything outside it); a correct
//                     ?auth= also sets the token cookie.
//   GET /api/grants   {"list":[...],"allow":[...]}
//   GET /api/info     {"dir":"<folder>","name":"<its last component>"}
//   the document routes of documents_api.hpp
// Every /api/ path needs the token, as cookie or ?auth=, else 403.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "grants.hpp"

namespace veldra_engine {

struct EngineContext {
  std::filesystem::path ui_root;  // canonical
  std::filesystem::path dir;
  std::uint16_t port = 0;  // the bound one
  std::string token;
  GrantStore* grants = nullptr;
  std::uint32_t list_depth = 0;  // subfolder levels /api/files descends
};

// context must outlive server.
void install_routes(httplib::Server& server, const EngineContext& context);

// The name a folder is shown under: its last component, trailing separators ignored.
std::string folder_name(const std::filesystem::path& dir);

}  // namespace veldra_engine
