// libcurl, loaded at the first HTTP request instead of at every start: the library and what
// it pulls in (TLS, LDAP, SSH, ...) add about 15 ms of symbol binding to a start that needs
// none of them. The functions keep curl's own signatures.
#pragma once

#include <curl/curl.h>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Loaded and initialised once, on first use from any thread; kept until the process ends.
// An error names the library and what the loader said.
const Result<CurlLibrary>& curl_library();

}  // namespace veldra_desktop::runtime
