// Build-time generator: resolves the capability files into the command access table.
//   resolve_capabilities CONFIG_DIR OUT.cpp
// Reads CONFIG_DIR/permissions/*.json (permission lists) and CONFIG_DIR/capabilities/*.json
// (formats in config/permissions/README.md) and writes OUT.cpp defining
// veldra_desktop::command_access_table(). Any fault in the files (malformed JSON or entry,
// unknown or cyclic reference, a deny reference, a bad pattern) ends the build with a message
// naming the file and entry.
//
// Reference forms: "LIST:PERMISSION" or "LIST:default" (the list's default set); a bare name
// means the application's own list in a capability, and the same list inside a default set.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../src/runtime/result.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using veldra_desktop::fail;
using veldra_desktop::Result;
using veldra_desktop::Status;

struct Permission {
  std::string id;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionList {
  std::string id;
  std::string file;
  bool application = false;  // the app's own list: bare command names as keys
  std::string area;          // framework lists: keys are "plugin:AREA|CMD"
  std::map<std::string, Permission> permissions;
  std::optional<std::vector<std::string>> default_set;
};

struct Capability {
  std::string id;
  std::string file;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote;
  std::vector<std::string> permissions;
};

struct Grant {
  bool local = false;
  std::string url_pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct Catalogue {
  std::map<std::string, PermissionList> lists;
  std::string application;  // identifier of the app's own list, "" when none
};

const PermissionList* application_list(const Catalogue& cat) {
  auto it = cat.lists.find(cat.application);
  return it == cat.lists.end() ? nullptr : &it->second;
}

bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// --- reading JSON ----------------------------------------------------------------------------

Result<json> read_object(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return fail(path.string() + ": not valid JSON");
  if (!doc.is_object()) return fail(path.string() + ": expected a JSON object");
  return doc;
}

// Unknown keys are refused so that a misspelt key cannot silently drop a grant.
Status only_keys(const json& obj, const std::set<std::string>& known, const std::string& where) {
  for (const auto& [key, value] : obj.items()) {
    (void)value;
    if (!known.count(key)) return fail(where + ": unknown key \"" + key + "\"");
  }
  return {};
}

Result<std::string> string_field(const json& obj, const std::string& key, const std::string& where,
                                 bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return fail(where + ": missing \"" + key + "\"");
    return std::string();
  }
  if (!it->is_string()) return fail(where + ": \"" + key + "\" must be a string");
  return it->get<std::string>();
}

Result<bool> bool_field(const json& obj, const std::string& key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return fail(where + ": \"" + key + "\" must be true or false");
  return it->get<bool>();
}

// An absent key is an empty list; entries must be non-empty strings.
Result<std::vector<std::string>> strings_field(const json& obj, const std::string& key,
                                               const std::string& where) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) return fail(where + ": \"" + key + "\" must be an array of strings");
  for (const auto& entry : *it) {
    if (!entry.is_string() || entry.get<std::string>().empty())
      return fail(where + ": \"" + key + "\" must hold non-empty strings only");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

Result<std::vector<fs::path>> json_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("missing folder " + dir.string());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// --- permission lists ------------------------------------------------------------------------

Result<Permission> read_permission(const json& entry, const std::string& where) {
  if (!entry.is_object()) return fail(where + ": each permission must be an object");
  if (auto s = only_keys(entry, {"identifier", "description", "allow", "deny"}, where); !s)
    return fail(s.error());
  auto id = string_field(entry, "identifier", where, true);
  if (!id) return fail(id.error());
  std::string at = where + ", permission \"" + *id + "\"";
  if (!matches(*id, "[a-z0-9]+(-[a-z0-9]+)*") || *id == "default")
    return fail(at + ": identifier must be lower-case words joined by '-', and not \"default\"");
  auto allow = strings_field(entry, "allow", at);
  if (!allow) return fail(allow.error());
  auto deny = strings_field(entry, "deny", at);
  if (!deny) return fail(deny.error());
  if (allow->empty() && deny->empty()) return fail(at + ": allows and denies nothing");
  for (const auto* names : {&*allow, &*deny})
    for (const auto& cmd : *names) {
      if (!matches(cmd, "[a-z][a-z0-9_]*"))
        return fail(at + ": command \"" + cmd + "\" must be lower-case letters, digits and '_'");
      if (std::count(allow->begin(), allow->end(), cmd) &&
          std::count(deny->begin(), deny->end(), cmd))
        return fail(at + ": command \"" + cmd + "\" is both allowed and denied");
    }
  return Permission{*id, *allow, *deny};
}

Result<PermissionList> read_list(const fs::path& path) {
  auto doc = read_object(path);
  if (!doc) return fail(doc.error());
  std::string where = path.string();
  if (auto s = only_keys(
          *doc, {"identifier", "description", "application", "area", "permissions", "default"},
          where);
      !s)
    return fail(s.error());
  PermissionList list;
  list.file = where;
  auto id = string_field(*doc, "identifier", where, true);
  if (!id) return fail(id.error());
  if (!matches(*id, "[a-z0-9]+(-[a-z0-9]+)*(:[a-z0-9]+(-[a-z0-9]+)*)*"))
    return fail(where + ": list identifier \"" + *id + "\" must be words joined by '-' and ':'");
  list.id = *id;
  auto application = bool_field(*doc, "application", where);
  if (!application) return fail(application.error());
  list.application = *application;
  auto area = string_field(*doc, "area", where, false);
  if (!area) return fail(area.error());
  list.area = *area;
  if (list.application && !list.area.empty())
    return fail(where + ": the application's list has no framework area");
  if (!list.area.empty() && !matches(list.area, "[a-z0-9]+(-[a-z0-9]+)*"))
    return fail(where + ": area \"" + list.area + "\" must be lower-case words joined by '-'");

  if (auto it = doc->find("permissions"); it != doc->end()) {
    if (!it->is_array()) return fail(where + ": \"permissions\" must be an array");
    for (const auto& entry : *it) {
      auto perm = read_permission(entry, where);
      if (!perm) return fail(perm.error());
      if (list.permissions.count(perm->id))
        return fail(where + ": permission \"" + perm->id + "\" is defined twice");
      list.permissions.emplace(perm->id, std::move(*perm));
    }
  }
  if (!list.permissions.empty() && !list.application && list.area.empty())
    return fail(where + ": a framework list with permissions needs an \"area\"");
  if (doc->contains("default")) {
    auto set = strings_field(*doc, "default", where);
    if (!set) return fail(set.error());
    list.default_set = std::move(*set);
  }
  return list;
}

Result<Catalogue> read_catalogue(const fs::path& dir) {
  auto files = json_files(dir);
  if (!files) return fail(files.error());
  Catalogue cat;
  std::map<std::string, std::string> seen;
  for (const auto& file : *files) {
    auto list = read_list(file);
    if (!list) return fail(list.error());
    if (auto it = seen.find(list->id); it != seen.end())
      return fail(file.string() + ": list \"" + list->id + "\" is also defined in " + it->second);
    seen.emplace(list->id, file.string());
    cat.lists.emplace(list->id, std::move(*list));
  }
  for (const auto& [id, list] : cat.lists) {
    if (!list.application) continue;
    if (!cat.application.empty())
      return fail(list.file + ": a second application list besides " +
                  cat.lists.at(cat.application).file);
    cat.application = id;
  }
  return cat;
}

// --- capabilities ----------------------------------------------------------------------------

// Window and webview labels are glob patterns over label characters, '*' and '?'.
Status check_label_pattern(const std::string& pattern, const std::string& where) {
  if (!matches(pattern, "[A-Za-z0-9_:/*?-]+"))
    return fail(where + ": label pattern \"" + pattern +
                "\" may hold only letters, digits, '-', '_', ':', '/', '*' and '?'");
  return {};
}

// scheme://host:port[/path], where the port may be '*'; the check matches hosts exactly.
Status check_url_pattern(const std::string& pattern, const std::string& where) {
  static const std::regex form(
      "([a-z][a-z0-9+.-]*)://([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*):(\\*|[0-9]{1,5})(/[^\\s?#]*)?");
  std::smatch m;
  if (!std::regex_match(pattern, m, form))
    return fail(where + ": remote URL pattern \"" + pattern +
                "\" must read scheme://host:port[/path], port a number or '*'");
  if (m[4] != "*" && std::stoul(m[4].str()) > 65535)
    return fail(where + ": remote URL pattern \"" + pattern + "\" has a port above 65535");
  return {};
}

Result<Capability> read_capability(const fs::path& path) {
  auto doc = read_object(path);
  if (!doc) return fail(doc.error());
  std::string where = path.string();
  if (auto s = only_keys(
          *doc,
          {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"},
          where);
      !s)
    return fail(s.error());
  Capability cap;
  cap.file = where;
  auto id = string_field(*doc, "identifier", where, true);
  if (!id) return fail(id.error());
  if (!matches(*id, "[a-z0-9]+(-[a-z0-9]+)*"))
    return fail(where + ": capability identifier \"" + *id + "\" must be words joined by '-'");
  cap.id = *id;
  where += ", capability \"" + cap.id + "\"";
  auto windows = strings_field(*doc, "windows", where);
  if (!windows) return fail(windows.error());
  auto webviews = strings_field(*doc, "webviews", where);
  if (!webviews) return fail(webviews.error());
  auto local = bool_field(*doc, "local", where);
  if (!local) return fail(local.error());
  auto remote = strings_field(*doc, "remote", where);
  if (!remote) return fail(remote.error());
  auto permissions = strings_field(*doc, "permissions", where);
  if (!permissions) return fail(permissions.error());
  cap.windows = std::move(*windows);
  cap.webviews = std::move(*webviews);
  cap.local = *local;
  cap.remote = std::move(*remote);
  cap.permissions = std::move(*permissions);
  if (cap.windows.empty() && cap.webviews.empty()) return fail(where + ": names no window");
  if (!cap.local && cap.remote.empty()) return fail(where + ": admits neither local nor remote");
  if (cap.permissions.empty()) return fail(where + ": grants no permission");
  for (const auto* patterns : {&cap.windows, &cap.webviews})
    for (const auto& p : *patterns)
      if (auto s = check_label_pattern(p, where); !s) return fail(s.error());
  for (const auto& p : cap.remote)
    if (auto s = check_url_pattern(p, where); !s) return fail(s.error());
  return cap;
}

// Ordered by identifier, whatever the file names.
Result<std::vector<Capability>> read_capabilities(const fs::path& dir) {
  auto files = json_files(dir);
  if (!files) return fail(files.error());
  std::map<std::string, Capability> by_id;
  for (const auto& file : *files) {
    auto cap = read_capability(file);
    if (!cap) return fail(cap.error());
    if (auto it = by_id.find(cap->id); it != by_id.end())
      return fail(file.string() + ": capability \"" + cap->id + "\" is also defined in " +
                  it->second.file);
    by_id.emplace(cap->id, std::move(*cap));
  }
  if (by_id.empty()) return fail("no capability in " + dir.string());
  std::vector<Capability> out;
  for (auto& [id, cap] : by_id) out.push_back(std::move(cap));
  return out;
}

// --- resolution ------------------------------------------------------------------------------

struct Resolved {
  const PermissionList* list;
  const Permission* permission;
};

Status expand(const Catalogue& cat, const std::string& ref, const PermissionList* context,
              std::vector<std::string>& stack, std::vector<Resolved>& out) {
  std::string list_id, name;
  if (auto colon = ref.rfind(':'); colon != std::string::npos) {
    list_id = ref.substr(0, colon);
    name = ref.substr(colon + 1);
  } else if (context) {
    list_id = context->id;
    name = ref;
  } else {
    return fail("\"" + ref + "\": a bare reference needs the application's permission list");
  }
  auto it = cat.lists.find(list_id);
  if (it == cat.lists.end()) return fail("\"" + ref + "\": no permission list \"" + list_id + "\"");
  const PermissionList& list = it->second;

  if (name == "default") {
    if (!list.default_set)
      return fail("\"" + ref + "\": list \"" + list_id + "\" has no default set");
    if (std::find(stack.begin(), stack.end(), list_id) != stack.end()) {
      std::string cycle;
      for (const auto& s : stack) cycle += s + ":default -> ";
      return fail("default sets refer to each other: " + cycle + list_id + ":default");
    }
    stack.push_back(list_id);
    for (const auto& member : *list.default_set)
      if (auto s = expand(cat, member, &list, stack, out); !s)
        return fail(s.error() + "\n  in the default set of \"" + list_id + "\" (" + list.file +
                    ")");
    stack.pop_back();
    return {};
  }
  auto perm = list.permissions.find(name);
  if (perm == list.permissions.end())
    return fail("\"" + ref + "\": list \"" + list_id + "\" has no permission \"" + name + "\"");
  if (!perm->second.deny.empty())
    return fail("\"" + ref +
                "\" is a deny permission; the access table takes allow references only");
  out.push_back({&list, &perm->second});
  return {};
}

std::string table_key(const PermissionList& list, const std::string& cmd) {
  return list.application ? cmd : "plugin:" + list.area + "|" + cmd;
}

using Table = std::map<std::string, std::vector<Grant>>;

Status add_capability(const Catalogue& cat, const Capability& cap, Table& table) {
  std::vector<std::string> keys;
  for (const auto& ref : cap.permissions) {
    std::vector<Resolved> resolved;
    std::vector<std::string> stack;
    if (auto s = expand(cat, ref, application_list(cat), stack, resolved); !s)
      return fail(cap.file + ", capability \"" + cap.id + "\": " + s.error());
    for (const auto& r : resolved)
      for (const auto& cmd : r.permission->allow) {
        std::string key = table_key(*r.list, cmd);
        // One capability grants a command once, however many of its references name it.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      }
  }
  for (const auto& key : keys) {
    auto& grants = table[key];
    if (cap.local) grants.push_back({true, "", cap.windows, cap.webviews});
    for (const auto& url : cap.remote) grants.push_back({false, url, cap.windows, cap.webviews});
  }
  return {};
}

// --- output ----------------------------------------------------------------------------------

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string literal_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
  return out + "}";
}

std::string render(const std::vector<Capability>& caps, const Table& table, bool app_list) {
  std::ostringstream out;
  out << "// Generated by resolve_capabilities from config/capabilities and config/permissions;\n"
         "// do not edit. Capabilities in order:";
  for (const auto& cap : caps) out << " " << cap.id;
  out << ".\n#include \"config/app_config.hpp\"\n\nnamespace veldra_desktop {\n\n"
         "runtime::CommandAccessTable command_access_table() {\n"
         "  runtime::CommandAccessTable table;\n"
         "  table.app_list_declared = "
      << (app_list ? "true" : "false") << ";\n  table.allowed = {\n";
  for (const auto& [key, grants] : table) {
    out << "      {" << literal(key) << ",\n       {\n";
    for (const auto& g : grants)
      out << "           {.local = " << (g.local ? "true" : "false")
          << ", .url_pattern = " << literal(g.url_pattern)
          << ", .window_patterns = " << literal_list(g.windows)
          << ", .webview_patterns = " << literal_list(g.webviews) << "},\n";
    out << "       }},\n";
  }
  out << "  };\n  return table;\n}\n\n}  // namespace veldra_desktop\n";
  return out.str();
}

// Written beside the target and renamed, so a failed run leaves no half file for the build.
Status write_whole(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + tmp.string());
    out << text;
    out.flush();
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

Status run(const fs::path& config, const fs::path& target) {
  auto cat = read_catalogue(config / "permissions");
  if (!cat) return fail(cat.error());
  auto caps = read_capabilities(config / "capabilities");
  if (!caps) return fail(caps.error());
  Table table;
  for (const auto& cap : *caps)
    if (auto s = add_capability(*cat, cap, table); !s) return s;
  return write_whole(target, render(*caps, table, !cat->application.empty()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: resolve_capabilities CONFIG_DIR OUT.cpp\n";
    return 2;
  }
  if (auto s = run(argv[1], argv[2]); !s) {
    std::cerr << "resolve_capabilities: " << s.error() << "\n";
    return 1;
  }
  return 0;
}
