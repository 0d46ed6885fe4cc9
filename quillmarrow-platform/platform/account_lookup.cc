#include "platform/account_lookup.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "platform/account_sids.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

std::atomic<std::int64_t> lookupDelayMs{0};  // ScopedAccountLookupDelay

struct Account {
  std::u16string name;
  std::u16string domain;
  SidNameUse use;
};

struct WellKnownAccount {
  Sid sid;
  std::u16string_view name;
  std::u16string_view domain;
  SidNameUse use;
};

const std::vector<WellKnownAccount>& WellKnownAccounts() {
  static const std::vector<WellKnownAccount> accounts = {
      {LocalSystemSid(), u"SYSTEM", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
      {LocalServiceSid(), u"LOCAL SERVICE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
      {NetworkServiceSid(), u"NETWORK SERVICE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
      {Sid::Make(SECURITY_NT_AUTHORITY, {4}), u"INTERACTIVE", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
      {AuthenticatedUsersSid(), u"Authenticated Users", u"NT AUTHORITY", SidNameUse::WellKnownGroup},
      {AllServicesSid(), u"ALL SERVICES", u"NT SERVICE", SidNameUse::WellKnownGroup},
      {EveryoneSid(), u"Everyone", u"", SidNameUse::WellKnownGroup},
      {BuiltinAdministratorsSid(), u"Administrators", u"BUILTIN", SidNameUse::Alias},
      {BuiltinUsersSid(), u"Users", u"BUILTIN", SidNameUse::Alias},
  };
  return accounts;
}

std::optional<Account> FindWellKnown(const Sid& sid) {
  for (const auto& account : WellKnownAccounts()) {
    if (account.sid == sid) {
      return Account{std::u16string(account.name), std::u16string(account.domain), account.use};
    }
  }
  return std::nullopt;
}

bool IsServiceSid(const Sid& sid) {
  return sid.IdentifierAuthority() == SECURITY_NT_AUTHORITY &&
         sid.SubAuthorityCount() == SECURITY_SERVICE_ID_RID_COUNT &&
         sid.SubAuthority(0) == SECURITY_SERVICE_ID_BASE_RID;
}

std::optional<Account> FindService(const Sid& sid) {
  if (!IsServiceSid(sid)) {
    return std::nullopt;
  }
  RegistryValue names;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, kServiceNamesKey, kServiceNamesValue, names) !=
          ERROR_SUCCESS ||
      names.type != REG_MULTI_SZ) {
    return std::nullopt;
  }
  for (const auto& name : names.texts) {
    if (!name.empty() && DeriveServiceSid(name) == sid) {
      return Account{name, u"NT SERVICE", SidNameUse::WellKnownGroup};
    }
  }
  return std::nullopt;
}

// The uid of S-1-5-21-1000-1000-1000-<uid>.
std::optional<std::uint32_t> HostUid(const Sid& sid) {
  if (sid.SubAuthorityCount() != 5 || sid.IdentifierAuthority() != SECURITY_NT_AUTHORITY) {
    return std::nullopt;
  }
  const std::uint32_t uid = sid.SubAuthority(4);
  if (uid == 0 || !(HostUserSid(uid) == sid)) {
    return std::nullopt;
  }
  return uid;
}

std::optional<std::u16string> HostUserName(std::uint32_t uid) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  // ERANGE: the entry needs more room; the database bounds its entries.
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) {
    return std::nullopt;
  }
  return Utf8ToUtf16Strict(entry.pw_name);
}

std::optional<Account> FindHostUser(const Sid& sid) {
  const auto uid = HostUid(sid);
  if (!uid) {
    return std::nullopt;
  }
  auto name = HostUserName(*uid);
  if (!name || name->empty()) {
    return std::nullopt;
  }
  return Account{std::move(*name), ComputerName(), SidNameUse::User};
}

std::optional<Account> FindAccount(const Sid& sid) {
  if (auto account = FindWellKnown(sid)) {
    return account;
  }
  if (auto account = FindService(sid)) {
    return account;
  }
  return FindHostUser(sid);
}

// Writes `text` and its terminator; the caller checked that it fits.
void WriteText(const std::u16string& text, char16_t* buffer) {
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
}

}  // namespace

std::u16string ComputerName() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) {
    host = {};
  }
  std::string_view name(host.data());
  name = name.substr(0, name.find('.'));
  return ToUpper(Utf8ToUtf16(name));
}

ScopedAccountLookupDelay::ScopedAccountLookupDelay(std::chrono::milliseconds delay) {
  lookupDelayMs.store(delay.count());
}

ScopedAccountLookupDelay::~ScopedAccountLookupDelay() { lookupDelayMs.store(0); }

Win32Error LookupAccountSid(const Sid& sid, char16_t* name, std::uint32_t* nameLength, char16_t* domain,
                            std::uint32_t* domainLength, SidNameUse* use) {
  if (nameLength == nullptr || domainLength == nullptr || use == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (const std::int64_t delay = lookupDelayMs.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  const auto account = FindAccount(sid);
  if (!account) {
    return ERROR_NONE_MAPPED;
  }
  const auto nameNeeded = static_cast<std::uint32_t>(account->name.size() + 1);
  const auto domainNeeded = static_cast<std::uint32_t>(account->domain.size() + 1);
  const std::uint32_t nameRoom = name ? *nameLength : 0;
  const std::uint32_t domainRoom = domain ? *domainLength : 0;
  if (nameRoom < nameNeeded || domainRoom < domainNeeded) {
    *nameLength = nameNeeded;
    *domainLength = domainNeeded;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  WriteText(account->name, name);
  WriteText(account->domain, domain);
  *nameLength = nameNeeded - 1;
  *domainLength = domainNeeded - 1;
  *use = account->use;
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
