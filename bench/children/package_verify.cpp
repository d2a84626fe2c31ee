// bench_package_verify PACKAGE SIGNATURE PUBKEY SIGNED-NAME: verifies the package file as the
// update does (from the file, one reader), in a process of its own, like `minisign -V`.
// SIGNATURE and PUBKEY are files holding base64 of the signature's and the key's text. The
// exit status says whether it held: 0 verified, 1 refused, 2 bad arguments.
#include <fstream>
#include <iterator>
#include <string>

#include "update/ui_package_verify.hpp"

namespace {

std::string read_text(const char* file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto ok = veldra_desktop::verify_ui_package(
      std::filesystem::path(argv[1]), read_text(argv[2]), read_text(argv[3]), argv[4]);
  return ok.ok() ? 0 : 1;
}
