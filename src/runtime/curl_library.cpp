/*
 * Opens libcurl with dlopen, fills a table of function pointers from it and runs curl's global
 * initialisation, all inside the first call of curl_library. The outcome, table or error, is held
 * in a function-local static that later callers share. Requests reach curl through that table
 * rather than through linked symbols.
 */
#include "runtime/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace veldra_desktop::runtime {
namespace {

// The library's ABI name, the same since curl 7.16 (Debian's libcurl4).
constexpr const char* CURL_SONAME = "libcurl.so.4";

// The slot's own type, taken from curl's header, drives the cast, so name and slot must belong
// together. Only the first absent name is kept for the error text.
template <class F>
bool bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

Result<CurlLibrary> load() {
  void* handle = dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    return fail(ErrorKind::Network,
                std::string("cannot load ") + CURL_SONAME + (why ? std::string(": ") + why : ""));
  }
  CurlLibrary lib{};
  std::string missing;
  bind(handle, "curl_global_init", lib.global_init, missing);
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_perform", lib.easy_perform, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bind(handle, "curl_url", lib.url, missing);
  bind(handle, "curl_url_set", lib.url_set, missing);
  bind(handle, "curl_url_get", lib.url_get, missing);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind(handle, "curl_free", lib.free, missing);
  // Checked before any pointer is called: global_init and easy_strerror below may otherwise be
  // null.
  if (!missing.empty())
    return fail(ErrorKind::Network, std::string(CURL_SONAME) + " has no " + missing);
  // Not thread-safe in older versions: done here, inside the one initialisation.
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(ErrorKind::Network,
                std::string("cannot initialise ") + CURL_SONAME + ": " + lib.easy_strerror(rc));
  return lib;
}

}  // namespace

// Threads arriving during the first load wait for it. A failed load is kept too and is not tried
// again.
const Result<CurlLibrary>& curl_library() {
  static const Result<CurlLibrary> lib = load();
  return lib;
}

}  // namespace veldra_desktop::runtime
