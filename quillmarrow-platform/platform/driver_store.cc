#include "platform/driver_store.h"

#include <string>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/folder_security.h"
#include "platform/inf_file.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {

namespace {

constexpr std::size_t kMaxDriverFileSize = 64u << 20;
constexpr std::u16string_view kDriversDirId = u"12";
constexpr std::u16string_view kDriversPrefix = u"%12%\\";

struct PackageService {
  std::u16string name;
  std::uint32_t startType = SERVICE_DEMAND_START;
  std::u16string binary;  // a file of the package
};

struct DriverPackage {
  std::vector<std::u16string> files;
  std::vector<PackageService> services;
};

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (const char16_t unit : name) {
    if (unit < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(unit) != std::u16string_view::npos) return false;
  }
  return true;
}

std::u16string Join(std::u16string_view folder, std::u16string_view name) {
  return std::u16string(folder) + u"\\" + std::u16string(name);
}

// The INF's folder and its file name.
void SplitInfPath(std::u16string_view infPath, std::u16string& folder, std::u16string& name) {
  const std::size_t slash = infPath.find_last_of(u"\\/");
  folder = std::u16string(infPath.substr(0, slash == std::u16string_view::npos ? 0 : slash));
  name = std::u16string(slash == std::u16string_view::npos ? infPath : infPath.substr(slash + 1));
}

Win32Error ReadFile(std::u16string_view path, std::size_t limit, std::string& contents) {
  std::string host;
  if (const Win32Error error = VolumeTable::Current().Resolve(path, host); error != ERROR_SUCCESS) return error;
  return ReadHostFileUpTo(host, limit, contents);
}

Win32Error WriteFile(std::u16string_view folder, std::u16string_view name, std::string_view contents) {
  if (const Win32Error error = CreateFolderTree(folder); error != ERROR_SUCCESS) return error;
  WritableFile file;
  if (const Win32Error error = OpenFileForWriting(Join(folder, name), CreateDisposition::CreateAlways, file);
      error != ERROR_SUCCESS) {
    return error;
  }
  if (const Win32Error error = file.Write(contents); error != ERROR_SUCCESS) return error;
  return file.Close();
}

Win32Error ReadCopyFiles(const InfFile& inf, DriverPackage& package) {
  const std::vector<InfLine>* install = inf.Section(u"DefaultInstall");
  for (const InfLine& line : *install) {
    if (!EqualsOrdinalIgnoreCase(line.key, u"CopyFiles")) continue;
    for (const std::u16string& sectionName : line.values) {
      const std::vector<InfLine>* files = inf.Section(sectionName);
      if (files == nullptr) return ERROR_SECTION_NOT_FOUND;
      const auto destination = inf.Value(u"DestinationDirs", sectionName);
      const auto fallback = inf.Value(u"DestinationDirs", u"DefaultDestDir");
      if (!destination && !fallback) return ERROR_LINE_NOT_FOUND;
      if (destination.value_or(fallback.value_or(u"")) != kDriversDirId) return ERROR_NOT_SUPPORTED;
      for (const InfLine& file : *files) {
        if (!file.key.empty()) return ERROR_GENERAL_SYNTAX;
        if (!IsPlainFileName(file.values.front())) return ERROR_INVALID_NAME;
        package.files.push_back(file.values.front());
      }
    }
  }
  return ERROR_SUCCESS;
}

bool IsPackageFile(const DriverPackage& package, std::u16string_view name) {
  for (const std::u16string& file : package.files) {
    if (EqualsOrdinalIgnoreCase(file, name)) return true;
  }
  return false;
}

Win32Error ReadService(const InfFile& inf, const InfLine& line, const DriverPackage& package,
                       PackageService& service) {
  if (line.values.size() < 3 || !IsPlainFileName(line.values[0])) return ERROR_GENERAL_SYNTAX;
  service.name = line.values[0];
  const std::u16string& section = line.values[2];
  if (inf.Section(section) == nullptr) return ERROR_SECTION_NOT_FOUND;
  const auto type = inf.Value(section, u"ServiceType");
  const auto start = inf.Value(section, u"StartType");
  const auto binary = inf.Value(section, u"ServiceBinary");
  if (!type || !start || !binary) return ERROR_LINE_NOT_FOUND;
  if (*type != u"1") return ERROR_NOT_SUPPORTED;
  if (*start == u"2") service.startType = SERVICE_AUTO_START;
  else if (*start == u"3") service.startType = SERVICE_DEMAND_START;
  else if (*start == u"4") service.startType = SERVICE_DISABLED;
  else return ERROR_NOT_SUPPORTED;
  if (binary->size() <= kDriversPrefix.size() ||
      !EqualsOrdinalIgnoreCase(std::u16string_view(*binary).substr(0, kDriversPrefix.size()), kDriversPrefix)) {
    return ERROR_NOT_SUPPORTED;
  }
  service.binary = binary->substr(kDriversPrefix.size());
  return IsPackageFile(package, service.binary) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

Win32Error ReadPackage(std::string_view infText, DriverPackage& package) {
  InfFile inf;
  if (const Win32Error error = InfFile::Parse(infText, inf); error != ERROR_SUCCESS) return error;
  const auto signature = inf.Value(u"Version", u"Signature");
  if (!signature || !EqualsOrdinalIgnoreCase(*signature, u"$Windows NT$")) return ERROR_WRONG_INF_STYLE;
  if (inf.Section(u"DefaultInstall") == nullptr) return ERROR_SECTION_NOT_FOUND;
  if (const Win32Error error = ReadCopyFiles(inf, package); error != ERROR_SUCCESS) return error;
  if (const std::vector<InfLine>* services = inf.Section(u"DefaultInstall.Services")) {
    for (const InfLine& line : *services) {
      if (!EqualsOrdinalIgnoreCase(line.key, u"AddService")) continue;
      PackageService service;
      if (const Win32Error error = ReadService(inf, line, package, service); error != ERROR_SUCCESS) return error;
      package.services.push_back(std::move(service));
    }
  }
  return ERROR_SUCCESS;
}

Win32Error CreateServices(const DriverPackage& package) {
  ServiceHandle manager;
  if (const Win32Error error = OpenServiceManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, manager);
      error != ERROR_SUCCESS) {
    return error;
  }
  for (const PackageService& service : package.services) {
    ServiceHandle created;
    const Win32Error error =
        CreateKernelService(manager, service.name, service.startType, Join(kDriversFolder, service.binary), 0, created);
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_EXISTS) return error;
  }
  return ERROR_SUCCESS;
}

Win32Error DeleteServices(const DriverPackage& package) {
  ServiceHandle manager;
  if (const Win32Error error = OpenServiceManager(SC_MANAGER_CONNECT, manager); error != ERROR_SUCCESS) return error;
  for (const PackageService& service : package.services) {
    ServiceHandle opened;
    Win32Error error = OpenService(manager, service.name, DELETE, opened);
    if (error == ERROR_SUCCESS) error = DeleteService(opened);
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_DOES_NOT_EXIST) return error;
  }
  return ERROR_SUCCESS;
}

Win32Error RemoveIfPresent(std::u16string_view path) {
  const Win32Error error = RemoveFile(path);
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace

Win32Error InstallDriverPackage(std::u16string_view infPath, bool& needReboot) {
  needReboot = false;
  std::u16string folder, infName;
  SplitInfPath(infPath, folder, infName);
  std::string infText;
  if (const Win32Error error = ReadFile(infPath, kMaxInfSize, infText); error != ERROR_SUCCESS) {
    return error == ERROR_INVALID_DATA ? ERROR_GENERAL_SYNTAX : error;
  }
  DriverPackage package;
  if (const Win32Error error = ReadPackage(infText, package); error != ERROR_SUCCESS) return error;
  std::vector<std::string> contents(package.files.size());
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    if (const Win32Error error = ReadFile(Join(folder, package.files[i]), kMaxDriverFileSize, contents[i]);
        error != ERROR_SUCCESS) {
      return error;
    }
  }
  const std::u16string store = Join(kDriverStoreFolder, AsciiLower(infName));
  if (const Win32Error error = WriteFile(store, AsciiLower(infName), infText); error != ERROR_SUCCESS) return error;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    for (const std::u16string_view target : {std::u16string_view(store), kDriversFolder}) {
      if (const Win32Error error = WriteFile(target, package.files[i], contents[i]); error != ERROR_SUCCESS) {
        return error;
      }
    }
  }
  return CreateServices(package);
}

Win32Error UninstallDriverPackage(std::u16string_view infPath, bool& needReboot) {
  needReboot = false;
  std::u16string folder, infName;
  SplitInfPath(infPath, folder, infName);
  if (!IsPlainFileName(infName)) return ERROR_INVALID_NAME;
  const std::u16string store = Join(kDriverStoreFolder, AsciiLower(infName));
  const std::u16string storedInf = Join(store, AsciiLower(infName));
  std::string infText;
  if (const Win32Error error = ReadFile(storedInf, kMaxInfSize, infText); error != ERROR_SUCCESS) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_NOT_FOUND : error;
  }
  DriverPackage package;
  if (const Win32Error error = ReadPackage(infText, package); error != ERROR_SUCCESS) return error;
  if (const Win32Error error = DeleteServices(package); error != ERROR_SUCCESS) return error;
  for (const std::u16string& file : package.files) {
    if (const Win32Error error = RemoveIfPresent(Join(kDriversFolder, file)); error != ERROR_SUCCESS) return error;
    if (const Win32Error error = RemoveIfPresent(Join(store, file)); error != ERROR_SUCCESS) return error;
  }
  if (const Win32Error error = RemoveIfPresent(storedInf); error != ERROR_SUCCESS) return error;
  return RemoveEmptyDirectory(store);
}

}  // namespace quill::platform
