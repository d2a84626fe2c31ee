// The native texts: written in Chinese, shown in English when the App's ENGLISH_UI is set.
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace veldra_desktop {

struct Translation {
  std::string_view zh;
  std::string_view en;
};

// The fixed table; compared as whole byte strings.
std::span<const Translation> translations();

struct App;

// The English text for a key when english is set, else the text itself. Allocates nothing:
// returns static text or a view of the argument.
std::string_view tr(bool english, std::string_view text);
// The same in the application's language (its ENGLISH_UI).
std::string_view tr(const App& app, std::string_view text);

}  // namespace veldra_desktop
