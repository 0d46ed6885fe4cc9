// The small text readers of the discovery answers: HTTP-style header lines
// (SSDP), element texts of description documents and WS-Discovery messages
// (a scanner, not an XML parser), and percent-decoding. Every input is a
// received text; the readers accept any bytes and read only inside them.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

// `text` without trailing CR, LF, space and tab, then without leading space and tab.
std::string TrimWhitespace(std::string_view text);

// Header lines split at CR LF (the last runs to the end): in each line with a
// colon, the lower-cased text before the first colon (not trimmed) names the
// trimmed text after it. Lines without a colon are skipped; a repeated name
// keeps its last value.
std::map<std::string, std::string> ParseHttpHeaders(std::string_view text);

// Adds a metadata entry {source, name, value, 55} for each of `names`, in
// order, whose header has a non-empty value.
void AppendHeaderMetadata(LocalDeviceDetection& record, const std::map<std::string, std::string>& headers,
                          std::span<const std::string_view> names, std::string_view source);

// Calls `visit` with the trimmed text of each element named `localName`
// (case-sensitive, any prefix up to a colon dropped) whose content is not
// empty and holds no markup, in document order, until `visit` returns false.
void ForEachXmlElementText(std::string_view xml, std::string_view localName,
                           const std::function<bool(std::string_view)>& visit);

// The texts that ForEachXmlElementText finds, in document order.
std::vector<std::string> ExtractXmlElementTexts(std::string_view xml, std::string_view localName);

// Adds {"ssdp", name, text, 55} for the first text of the element `name` in
// the description `body`, when there is one.
void AppendDescriptionField(LocalDeviceDetection& record, std::string_view body, std::string_view name);

// "%" and two hexadecimal digits become their byte and "+" a space; any
// other byte, and a "%" without two hexadecimal digits after it, stays.
std::string PercentDecode(std::string_view text);

// The metadata of a WS-Discovery answer, source "wsDiscovery": the texts of
// Address, Types, XAddrs, MetadataVersion and Scopes, then a "deviceName" for
// each scope token holding "/ThisDevice/name/" with a non-empty decoded rest.
void ParseWsDiscoveryMetadata(LocalDeviceDetection& record, std::string_view message);

}  // namespace quill
