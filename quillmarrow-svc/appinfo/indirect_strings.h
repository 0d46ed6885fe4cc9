// Indirect resource strings ("@..." and "ms-resource:..." texts that
// packages use for their names) resolved for display. Stateless; any
// thread; a failure gives an empty text, never the raw indirect text.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// SHLoadIndirectString of shlwapi.dll (loaded at each use); empty when the
// component is missing or the text does not resolve.
std::u16string LoadIndirectString(std::u16string_view text);

// A text beginning with "ms-resource:" (any case) whole; else what lies
// between the first "?" and the last "}"; else empty.
std::u16string ExtractResourceReference(std::u16string_view text);

// Plain texts unchanged; "@" texts through LoadIndirectString; otherwise the
// reference looked up in the package root's resources.pri. Empty when
// nothing resolves.
std::u16string ResolveIndirectString(std::u16string_view text, std::u16string_view packageRoot);

}  // namespace quill
