// Writes DNS-format messages for the tests, the fuzz seeds and the
// benchmark, from RFC 1035's tables rather than the code under test: names
// uncompressed, class IN, TTL 120, and the counts as the caller states them
// (so a test can make them lie).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quill::testing {

class DnsMessageWriter {
 public:
  // A response (QR set) by default.
  explicit DnsMessageWriter(std::uint16_t answers, std::uint16_t flags = 0x8400, std::uint16_t questions = 0,
                            std::uint16_t authority = 0, std::uint16_t additional = 0) {
    for (const std::uint16_t value : {std::uint16_t{0}, flags, questions, answers, authority, additional}) {
      Uint16(value);
    }
  }

  DnsMessageWriter& Question(std::string_view name, std::uint16_t type) {
    Name(name);
    Uint16(type);
    Uint16(1);
    return *this;
  }

  DnsMessageWriter& A(std::string_view owner, std::array<std::uint8_t, 4> address) {
    return Record(owner, 1, {address.begin(), address.end()});
  }

  DnsMessageWriter& Ptr(std::string_view owner, std::string_view target) {
    return Record(owner, 12, Encoded(target));
  }

  DnsMessageWriter& Srv(std::string_view owner, std::string_view target, std::uint16_t port) {
    std::vector<std::uint8_t> data = {0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8),
                                      static_cast<std::uint8_t>(port & 0xFF)};
    const std::vector<std::uint8_t> name = Encoded(target);
    data.insert(data.end(), name.begin(), name.end());
    return Record(owner, 33, data);
  }

  DnsMessageWriter& Txt(std::string_view owner, std::initializer_list<std::string_view> strings) {
    std::vector<std::uint8_t> data;
    for (const std::string_view text : strings) {
      data.push_back(static_cast<std::uint8_t>(text.size()));
      data.insert(data.end(), text.begin(), text.end());
    }
    return Record(owner, 16, data);
  }

  // A record with the given data; `declaredLength` replaces its RDLENGTH when not negative.
  DnsMessageWriter& Record(std::string_view owner, std::uint16_t type, const std::vector<std::uint8_t>& data,
                           int declaredLength = -1) {
    Name(owner);
    Uint16(type);
    Uint16(1);
    Uint16(0);
    Uint16(120);
    Uint16(static_cast<std::uint16_t>(declaredLength < 0 ? data.size() : declaredLength));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  DnsMessageWriter& Raw(std::initializer_list<std::uint8_t> raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  static std::vector<std::uint8_t> Encoded(std::string_view name) {
    std::vector<std::uint8_t> out;
    while (!name.empty()) {
      const std::size_t dot = name.find('.');
      const std::string_view label = name.substr(0, dot);
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
      name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out.push_back(0);
    return out;
  }

 private:
  void Name(std::string_view name) {
    const std::vector<std::uint8_t> encoded = Encoded(name);
    bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  }

  void Uint16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }

  std::vector<std::uint8_t> bytes_;
};

// The printer's announcement: printer.local at `address`, its instance
// Office Printer._ipp._tcp.local with PTR, SRV and TXT (ty=LaserJet,
// md=LaserJet 400).
inline std::vector<std::uint8_t> PrinterAnnouncement(std::array<std::uint8_t, 4> address) {
  return DnsMessageWriter(4)
      .Ptr("_ipp._tcp.local", "Office Printer._ipp._tcp.local")
      .Srv("Office Printer._ipp._tcp.local", "printer.local", 631)
      .Txt("Office Printer._ipp._tcp.local", {"ty=LaserJet", "md=LaserJet 400"})
      .A("printer.local", address)
      .Bytes();
}

}  // namespace quill::testing
