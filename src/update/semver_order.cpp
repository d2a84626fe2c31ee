/*
 * Checks and ranks release versions on top of the general parser. Parsing accepts a version only
 * if its pre-release and build parts are well formed, and the ordering relies on that: comparing
 * numbers by length is right only without leading zeros.
 */
#include "update/semver_order.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace veldra_desktop {
namespace {

// Keeps empty pieces, so "a..b" gives three and a trailing dot gives an empty last one, which
// well_formed then refuses. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text = text.substr(dot + 1);
  }
}

bool numeric(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool well_formed(std::string_view part, bool pre) {
  if (part.empty()) return true;
  for (auto id : identifiers(part)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    // "0" passes and "01" does not; build parts may hold "01", since they are never ranked.
    if (pre && numeric(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Numeric identifiers rank by value (without leading zeros, a longer one is larger), below
// alphanumeric ones, which rank in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // "9" ranks below "10" by length alone, with no conversion that a long number could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b);
}

int sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

std::optional<SemVer> parse_release_version(const std::string& text) {
  auto v = parse_semver(text);
  if (!v || !well_formed(v->pre, true) || !well_formed(v->build, false)) return std::nullopt;
  return v;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto ia = identifiers(a.pre), ib = identifiers(b.pre);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
    if (int c = compare_identifier(ia[i], ib[i])) return sign(c);
  // With all shared identifiers equal, the shorter list ranks lower: "alpha" comes before
  // "alpha.1".
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  return 0;
}

}  // namespace veldra_desktop
