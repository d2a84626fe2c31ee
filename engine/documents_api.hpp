// The engine's document routes (the token check in front of every /api/ path applies):
//   GET /api/files        [{"path":"<absolute>","name":"<file name>"}, ...]: the documents
//                         under the folder, to the list depth
//   GET /api/doc?path=P   the bytes of P: a document under the folder, or a granted path
//   PUT /api/doc?path=P   replaces P with the request body: an existing document P may read,
//                         or any P granted "allow"
// P is absolute. A refused path gives 403, an allowed but missing file 404. Every failure
// carries {"error": reason}: "forbidden", "not-found", "not-utf8" (a name whose bad bytes
// the shell replaced), "too-large", "read-only", "disk-full" or "failed".
#pragma once

#include <httplib.h>

#include "server.hpp"

namespace veldra_engine {

// context must outlive server.
void install_documents_api(httplib::Server& server, const EngineContext& context);

}  // namespace veldra_engine
