#include "discovery/discovery_text.h"

#include <array>
#include <optional>
#include <utility>

namespace quill {
namespace {

constexpr std::int32_t kTextEvidence = 55;

bool IsTrailingBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t'; }
bool IsScopeSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Where a tag name ends: at ">", "/", whitespace or the end of the text.
std::size_t TagNameEnd(std::string_view xml, std::size_t start) {
  std::size_t at = start;
  while (at < xml.size()) {
    const char c = xml[at];
    if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    ++at;
  }
  return at;
}

std::string_view LocalNameOf(std::string_view tagName) {
  const std::size_t colon = tagName.find(':');
  return colon == std::string_view::npos ? tagName : tagName.substr(colon + 1);
}

}  // namespace

std::string TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsTrailingBlank(text.back())) text.remove_suffix(1);
  while (!text.empty() && IsLeadingBlank(text.front())) text.remove_prefix(1);
  return std::string(text);
}

std::map<std::string, std::string> ParseHttpHeaders(std::string_view text) {
  std::map<std::string, std::string> headers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = LowerAscii(c);
      headers.insert_or_assign(std::move(name), TrimWhitespace(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return headers;
}

void AppendHeaderMetadata(LocalDeviceDetection& record, const std::map<std::string, std::string>& headers,
                          std::span<const std::string_view> names, std::string_view source) {
  for (const std::string_view name : names) {
    const auto found = headers.find(std::string(name));
    if (found == headers.end() || found->second.empty()) continue;
    record.metadata.push_back({std::string(source), std::string(name), found->second, kTextEvidence});
  }
}

void ForEachXmlElementText(std::string_view xml, std::string_view localName,
                           const std::function<bool(std::string_view)>& visit) {
  std::size_t at = 0;
  while (true) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) return;
    std::size_t nameStart = open + 1;
    // Closing tags, declarations and processing instructions name no element.
    if (nameStart < xml.size() && (xml[nameStart] == '!' || xml[nameStart] == '/' || xml[nameStart] == '?')) {
      at = nameStart + 1;
      continue;
    }
    const std::size_t nameEnd = TagNameEnd(xml, nameStart);
    at = nameEnd;
    if (LocalNameOf(xml.substr(nameStart, nameEnd - nameStart)) != localName) continue;
    const std::size_t tagEnd = xml.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) return;
    const std::size_t close = xml.find("</", tagEnd + 1);
    if (close == std::string_view::npos) return;
    const std::string content = TrimWhitespace(xml.substr(tagEnd + 1, close - tagEnd - 1));
    at = close + 2;
    if (!content.empty() && content.find('<') == std::string::npos && !visit(content)) return;
  }
}

std::vector<std::string> ExtractXmlElementTexts(std::string_view xml, std::string_view localName) {
  std::vector<std::string> texts;
  ForEachXmlElementText(xml, localName, [&texts](std::string_view text) {
    texts.emplace_back(text);
    return true;
  });
  return texts;
}

void AppendDescriptionField(LocalDeviceDetection& record, std::string_view body, std::string_view name) {
  ForEachXmlElementText(body, name, [&](std::string_view text) {
    record.metadata.push_back({"ssdp", std::string(name), std::string(text), kTextEvidence});
    return false;
  });
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      const auto high = HexValue(text[i + 1]);
      const auto low = HexValue(text[i + 2]);
      if (high && low) {
        decoded += static_cast<char>((*high << 4) | *low);
        i += 2;
        continue;
      }
    }
    decoded += c;
  }
  return decoded;
}

void ParseWsDiscoveryMetadata(LocalDeviceDetection& record, std::string_view message) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kElements = {{
      {"Address", "endpointAddress"},
      {"Types", "types"},
      {"XAddrs", "xAddrs"},
      {"MetadataVersion", "metadataVersion"},
      {"Scopes", "scopes"},
  }};
  std::vector<std::string> scopes;
  for (const auto& [element, key] : kElements) {
    for (std::string& text : ExtractXmlElementTexts(message, element)) {
      record.metadata.push_back({"wsDiscovery", std::string(key), text, kTextEvidence});
      if (element == "Scopes") scopes.push_back(std::move(text));
    }
  }
  static constexpr std::string_view kNameMarker = "/ThisDevice/name/";
  for (const std::string& scopeText : scopes) {
    const std::string_view text = scopeText;
    std::size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && IsScopeSeparator(text[at])) ++at;
      std::size_t end = at;
      while (end < text.size() && !IsScopeSeparator(text[end])) ++end;
      const std::string_view token = text.substr(at, end - at);
      at = end;
      const std::size_t marker = token.find(kNameMarker);
      if (marker == std::string_view::npos) continue;
      std::string name = PercentDecode(token.substr(marker + kNameMarker.size()));
      if (!name.empty()) record.metadata.push_back({"wsDiscovery", "deviceName", std::move(name), kTextEvidence});
    }
  }
}

}  // namespace quill
