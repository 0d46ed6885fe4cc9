#include "upload/report_upload.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "package/report_package.h"
#include "platform/folder_handles.h"
#include "platform/open_file.h"

namespace quill::report::upload {

namespace {

struct Address {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string object_name;  // path, then "?" and the query when there is one
  bool has_user_info = false;
};

// An absolute URL of the form scheme://authority/path?query.
std::optional<Address> ParseAddress(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  Address address;
  for (const char c : text.substr(0, scheme_end)) address.scheme.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    address.has_user_info = true;
    authority = authority.substr(at + 1);
  }
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  address.host = std::string(authority);
  const std::size_t fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  const std::size_t query = rest.find('?');
  const std::string_view path = rest.substr(0, query);
  address.object_name = path.empty() ? std::string(1, '/') : std::string(path);
  if (query != std::string_view::npos) address.object_name.append(rest.substr(query));
  return address;
}

UploadResult MapStatus(std::uint32_t status) {
  switch (status) {
    case 201:
      return UploadOutcome::created;
    case 200:
      return UploadOutcome::already_received;
    case 413:
      return std::string("The report is too large to upload.");
    case 429:
      return std::string("Too many reports were submitted recently. Please try again in a minute.");
    default:
      return std::string("The report could not be uploaded. Please try again or save the ZIP locally.");
  }
}

std::optional<platform::OpenFile> OpenPackage(std::u16string_view zip_path) {
  platform::FolderHandle folder;
  std::u16string name;
  platform::OpenFile file;
  if (platform::FolderHandle::OpenParent(zip_path, folder, name) != platform::ERROR_SUCCESS ||
      folder.OpenChildFile(name, file) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

UploadResult upload_report_to(std::string_view address_text, const platform::HttpTimeouts& timeouts,
                              std::u16string_view zip_path, std::string_view report_id, std::uint64_t package_size) {
  const std::optional<Address> address = ParseAddress(address_text);
  if (!address) return std::string("The report upload address is invalid.");
  if (address->scheme != "https") return std::string("The report upload address must use HTTPS.");
  if (address->host.empty() || address->has_user_info) return std::string("The report upload address is invalid.");
  if (package_size == 0 || package_size > package::MAX_PACKAGE_BYTES) {
    return std::string("The report package has an invalid size.");
  }
  std::optional<platform::OpenFile> zip = OpenPackage(zip_path);
  if (!zip) return std::string("The report package could not be opened for upload.");

  const std::string connection_failed = "Quillmarrow could not establish the report upload connection.";
  platform::HttpSession session;
  if (platform::HttpSession::Open(kUserAgent, session) != platform::ERROR_SUCCESS) return connection_failed;
  if (session.SetTimeouts(timeouts) != platform::ERROR_SUCCESS) {
    return std::string("The report upload connection could not be configured.");
  }
  platform::HttpRequest request;
  if (platform::HttpRequest::Open(session, address->host, address->port.value_or(443), "POST", address->object_name,
                                  platform::HttpSecurity::Secure, request) != platform::ERROR_SUCCESS) {
    return connection_failed;
  }
  const std::string headers = fmt::format(
      "Content-Type: application/zip\r\nX-Quillmarrow-Report-Schema: 1\r\nX-Quillmarrow-Report-Id: {}\r\n"
      "X-Quillmarrow-Version: 1.0.4.0\r\n",
      report_id);
  if (request.Send(headers, package_size) != platform::ERROR_SUCCESS) {
    return std::string("Quillmarrow could not start the report upload.");
  }
  std::array<char, kBodyChunkBytes> chunk{};
  for (;;) {
    std::size_t read = 0;
    if (zip->Read(chunk, read) != platform::ERROR_SUCCESS) {
      return std::string("The report package could not be read during upload.");
    }
    if (read == 0) break;
    std::uint64_t written = 0;
    if (request.WriteData(std::string_view(chunk.data(), read), written) != platform::ERROR_SUCCESS ||
        written != read) {
      return std::string("The report upload was interrupted.");
    }
  }
  if (request.ReceiveResponse() != platform::ERROR_SUCCESS) {
    return std::string("Quillmarrow did not receive a response from the report server.");
  }
  std::uint32_t status = 0;
  if (request.StatusCode(status) != platform::ERROR_SUCCESS) {
    return std::string("The report server response was invalid.");
  }
  return MapStatus(status);
}

UploadResult upload_report(std::u16string_view zip_path, std::string_view report_id, std::uint64_t package_size) {
  return upload_report_to(REPORT_UPLOAD_ADDRESS, kUploadTimeouts, zip_path, report_id, package_size);
}

void run_upload_worker(UploadJob job) {
  auto completion = std::make_unique<UploadCompletion>(
      UploadCompletion{job.report_id, upload_report(job.zip_path, job.report_id, job.package_size)});
  // A window that is gone refuses the post; the completion is then freed here.
  if (job.post) job.post(std::move(completion));
}

}  // namespace quill::report::upload
