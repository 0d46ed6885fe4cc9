// COM initialisation and the WMI client calls that read one class: the
// locator (CoCreateInstance of CLSID_WbemLocator), ConnectServer,
// CoSetProxyBlanket, ExecQuery in WQL and the forward-only enumerator's Next
// with its time-out, and IWbemClassObject::Get into a VARIANT.
//
// Simulated: the only provider is the DNS client cache, class
// MSFT_DNSClientCache in ROOT\StandardCimv2, queried with "SELECT <properties>
// FROM MSFT_DNSClientCache" (other namespaces: WBEM_E_INVALID_NAMESPACE,
// other classes: WBEM_E_INVALID_CLASS, other text: WBEM_E_INVALID_QUERY). Its
// instances are the list a ScopedDnsClientCache installs (none installed: an
// empty cache); each step can be made to fail, and the enumerator can time
// out after some objects. COM apartments are kept per thread and the process
// security once per process, with the platform's answers. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119);
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_S_TIMEDOUT = 0x00040004;
inline constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);

enum class ComApartment { Multithreaded, SingleThreaded };

inline constexpr std::uint32_t RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr std::uint32_t RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr std::uint32_t RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr std::uint32_t RPC_C_AUTHN_WINNT = 10;
inline constexpr std::uint32_t RPC_C_AUTHZ_NONE = 0;
inline constexpr std::uint32_t EOAC_NONE = 0;
inline constexpr std::int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr std::int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;

// CoInitializeEx: S_OK the first time on a thread, S_FALSE again in the same
// apartment, RPC_E_CHANGED_MODE in the other. Each success needs its
// CoUninitialize.
HRESULT CoInitializeEx(ComApartment apartment);
void CoUninitialize();
// CoInitializeSecurity for the process: S_OK once, RPC_E_TOO_LATE after.
HRESULT CoInitializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities);

// VARIANT, the types a class property can have.
struct Variant {
  enum class Type : std::uint16_t {
    Empty = 0,    // VT_EMPTY
    Null = 1,     // VT_NULL
    Int16 = 2,    // VT_I2
    Int32 = 3,    // VT_I4
    String = 8,   // VT_BSTR
    Bool = 11,    // VT_BOOL
    Int8 = 16,    // VT_I1
    UInt8 = 17,   // VT_UI1
    UInt16 = 18,  // VT_UI2
    UInt32 = 19,  // VT_UI4
    Int64 = 20,   // VT_I8
  };
  Type type = Type::Empty;
  std::u16string text;
  std::int64_t number = 0;

  static Variant Text(std::u16string value) { return Variant{Type::String, std::move(value), 0}; }
  static Variant Integer(Type type, std::int64_t value) { return Variant{type, {}, value}; }
};

class WbemClassObject {
 public:
  explicit WbemClassObject(std::map<std::u16string, Variant, std::less<>> properties)
      : properties_(std::move(properties)) {}
  // IWbemClassObject::Get: the property's value; WBEM_E_NOT_FOUND for a name
  // the object lacks.
  HRESULT Get(std::u16string_view name, Variant* value) const;

 private:
  std::map<std::u16string, Variant, std::less<>> properties_;
};

class WbemEnumerator {
 public:
  struct State;
  explicit WbemEnumerator(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // IEnumWbemClassObject::Next for one object: S_OK with it, WBEM_S_FALSE
  // at the end (nothing returned), WBEM_S_TIMEDOUT (nothing returned) when
  // the time-out passes, or a failure.
  HRESULT Next(std::int32_t timeoutMs, std::unique_ptr<WbemClassObject>* object, std::uint32_t* returned);

 private:
  std::shared_ptr<State> state_;
};

class WbemServices {
 public:
  HRESULT ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t flags,
                    std::unique_ptr<WbemEnumerator>* enumerator);
  bool blanketSet = false;
};

class WbemLocator {
 public:
  // ConnectServer without user, password, locale or authority.
  HRESULT ConnectServer(std::u16string_view ns, std::unique_ptr<WbemServices>* services);
};

// CoCreateInstance(CLSID_WbemLocator, in-process server, IID_IWbemLocator).
// Fails with E_UNEXPECTED (CO_E_NOTINITIALIZED's stand-in) on a thread that
// has not initialised COM.
HRESULT CreateWbemLocator(std::unique_ptr<WbemLocator>* locator);

// CoSetProxyBlanket on the services object.
HRESULT CoSetProxyBlanket(WbemServices& services, std::uint32_t authnService, std::uint32_t authzService,
                          std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities);

// The steps of a cache read a test can make fail.
enum class WmiStep { CreateLocator, ConnectServer, SetProxyBlanket, ExecQuery, Next };

// One MSFT_DNSClientCache instance with the five properties it is read for.
std::map<std::u16string, Variant, std::less<>> DnsCacheInstance(std::u16string_view name, std::u16string_view data,
                                                                std::int32_t type, std::int32_t status,
                                                                std::uint32_t timeToLive);

// Installs the DNS client cache for its lifetime; restores the previous one
// after.
class ScopedDnsClientCache {
 public:
  using Instance = std::map<std::u16string, Variant, std::less<>>;
  explicit ScopedDnsClientCache(std::vector<Instance> instances = {});
  ~ScopedDnsClientCache();
  ScopedDnsClientCache(const ScopedDnsClientCache&) = delete;
  ScopedDnsClientCache& operator=(const ScopedDnsClientCache&) = delete;

  void Replace(std::vector<Instance> instances);
  // Every call of the step fails with `error` from now on (S_OK ends it).
  void FailStep(WmiStep step, HRESULT error);
  // After `objects` objects Next times out (WBEM_S_TIMEDOUT, nothing
  // returned) instead of giving the next one.
  void TimeOutAfter(std::size_t objects);
  // Queries run against this cache.
  std::uint32_t Queries() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State> previous_;
};

}  // namespace quill::platform
