#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace halvo {

// The symbols the views name (by the platform's symbol names, "xmark", "checkmark") drawn from
// the embedded icon font. One map; an unknown name logs once and draws a placeholder.
namespace Symbols {

struct Entry {
    const char* name;     // the symbol name views use
    const char* iconName; // the icon font's own name for the glyph
    char16_t codepoint;
};

const std::vector<Entry>& map();
std::optional<char16_t> codepoint(const QString& name);
// The family of the icon font.
QString fontFamily();
// The text that draws `name` in the icon font; the placeholder glyph (and one log line) when the
// name is not in the map.
QString glyph(const QString& name);
// The glyph drawn for a name that is not in the map.
inline constexpr char16_t placeholder = 0xe8fd; // help_outline

} // namespace Symbols

} // namespace halvo
