// Status and error codes of the platform: HRESULT, NTSTATUS and Win32 error
// values with the numbers the platform defines, the mappings between them, and
// the message text of every code the system logs.
#pragma once

#include <cstdint>
#include <string>

namespace quill::platform {

using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using Win32Error = std::uint32_t;

// X(name, value, message) lists. The message is the platform's text for the
// code, without a trailing line end. One list per kind; each value appears once.
#define QUILL_WIN32_ERRORS(X)                                                                      \
  X(ERROR_SUCCESS, 0, "The operation completed successfully.")                                     \
  X(ERROR_INVALID_FUNCTION, 1, "Incorrect function.")                                              \
  X(ERROR_FILE_NOT_FOUND, 2, "The system cannot find the file specified.")                         \
  X(ERROR_PATH_NOT_FOUND, 3, "The system cannot find the path specified.")                         \
  X(ERROR_ACCESS_DENIED, 5, "Access is denied.")                                                   \
  X(ERROR_INVALID_HANDLE, 6, "The handle is invalid.")                                             \
  X(ERROR_NOT_ENOUGH_MEMORY, 8, "Not enough memory resources are available to process this command.") \
  X(ERROR_INVALID_DATA, 13, "The data is invalid.")                                                \
  X(ERROR_OUTOFMEMORY, 14, "Not enough memory resources are available to complete this operation.") \
  X(ERROR_NOT_SAME_DEVICE, 17, "The system cannot move the file to a different disk drive.")      \
  X(ERROR_NO_MORE_FILES, 18, "There are no more files.")                                           \
  X(ERROR_NOT_READY, 21, "The device is not ready.")                                               \
  X(ERROR_BAD_COMMAND, 22, "The device does not recognize the command.")                           \
  X(ERROR_CRC, 23, "Data error (cyclic redundancy check).")                                        \
  X(ERROR_WRITE_FAULT, 29, "The system cannot write to the specified device.")                     \
  X(ERROR_READ_FAULT, 30, "The system cannot read from the specified device.")                     \
  X(ERROR_GEN_FAILURE, 31, "A device attached to the system is not functioning.")                  \
  X(ERROR_SHARING_VIOLATION, 32,                                                                   \
    "The process cannot access the file because it is being used by another process.")            \
  X(ERROR_LOCK_VIOLATION, 33,                                                                      \
    "The process cannot access the file because another process has locked a portion of the file.") \
  X(ERROR_HANDLE_EOF, 38, "Reached the end of the file.")                                          \
  X(ERROR_NOT_SUPPORTED, 50, "The request is not supported.")                                      \
  X(ERROR_BAD_NETPATH, 53, "The network path was not found.")                                      \
  X(ERROR_NETNAME_DELETED, 64, "The specified network name is no longer available.")               \
  X(ERROR_FILE_EXISTS, 80, "The file exists.")                                                     \
  X(ERROR_INVALID_PARAMETER, 87, "The parameter is incorrect.")                                    \
  X(ERROR_BROKEN_PIPE, 109, "The pipe has been ended.")                                            \
  X(ERROR_OPEN_FAILED, 110, "The system cannot open the device or file specified.")             \
  X(ERROR_BUFFER_OVERFLOW, 111, "The file name is too long.")                                      \
  X(ERROR_SEM_TIMEOUT, 121, "The semaphore timeout period has expired.")                           \
  X(ERROR_CALL_NOT_IMPLEMENTED, 120, "This function is not supported on this system.")            \
  X(ERROR_MOD_NOT_FOUND, 126, "The specified module could not be found.")                        \
  X(ERROR_PROC_NOT_FOUND, 127, "The specified procedure could not be found.")                    \
  X(ERROR_DISK_FULL, 112, "There is not enough space on the disk.")                                \
  X(ERROR_INSUFFICIENT_BUFFER, 122, "The data area passed to a system call is too small.")         \
  X(ERROR_INVALID_NAME, 123, "The filename, directory name, or volume label syntax is incorrect.") \
  X(ERROR_DIR_NOT_EMPTY, 145, "The directory is not empty.")                                       \
  X(ERROR_BAD_ARGUMENTS, 160, "One or more arguments are not correct.")                            \
  X(ERROR_BUSY, 170, "The requested resource is in use.")                                          \
  X(ERROR_ALREADY_EXISTS, 183, "Cannot create a file when that file already exists.")              \
  X(ERROR_BAD_EXE_FORMAT, 193, "%1 is not a valid Win32 application.")                            \
  X(ERROR_FILENAME_EXCED_RANGE, 206, "The filename or extension is too long.")                     \
  X(ERROR_PIPE_BUSY, 231, "All pipe instances are busy.")                                          \
  X(ERROR_NO_DATA, 232, "The pipe is being closed.")                                               \
  X(ERROR_PIPE_NOT_CONNECTED, 233, "No process is on the other end of the pipe.")                  \
  X(ERROR_MORE_DATA, 234, "More data is available.")                                               \
  X(ERROR_NO_MORE_ITEMS, 259, "No more data is available.")                                        \
  X(ERROR_DIRECTORY, 267, "The directory name is invalid.")                                        \
  X(ERROR_MR_MID_NOT_FOUND, 317,                                                                   \
    "The system cannot find message text for message number 0x%1 in the message file for %2.")     \
  X(ERROR_INVALID_ADDRESS, 487, "Attempt to access invalid address.")                              \
  X(ERROR_ARITHMETIC_OVERFLOW, 534, "Arithmetic result exceeded 32 bits.")                         \
  X(ERROR_PIPE_CONNECTED, 535, "There is a process on other end of the pipe.")                     \
  X(ERROR_PIPE_LISTENING, 536, "Waiting for a process to open the other end of the pipe.")          \
  X(ERROR_OPERATION_ABORTED, 995,                                                                  \
    "The I/O operation has been aborted because of either a thread exit or an application request.") \
  X(ERROR_IO_INCOMPLETE, 996, "Overlapped I/O event is not in a signaled state.")                  \
  X(ERROR_IO_PENDING, 997, "Overlapped I/O operation is in progress.")                             \
  X(ERROR_NOACCESS, 998, "Invalid access to memory location.")                                     \
  X(ERROR_BADDB, 1009, "The configuration registry database is corrupt.")                        \
  X(ERROR_INVALID_SERVICE_CONTROL, 1052, "The requested control is not valid for this service.")  \
  X(ERROR_SERVICE_REQUEST_TIMEOUT, 1053,                                                           \
    "The service did not respond to the start or control request in a timely fashion.")           \
  X(ERROR_SERVICE_NO_THREAD, 1054, "A thread could not be created for the service.")               \
  X(ERROR_SERVICE_ALREADY_RUNNING, 1056, "An instance of the service is already running.")         \
  X(ERROR_SERVICE_DISABLED, 1058,                                                                  \
    "The service cannot be started, either because it is disabled or because it has no enabled "   \
    "devices associated with it.")                                                                 \
  X(ERROR_SERVICE_DOES_NOT_EXIST, 1060, "The specified service does not exist as an installed service.") \
  X(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, 1061,                                                        \
    "The service cannot accept control messages at this time.")                                    \
  X(ERROR_SERVICE_NOT_ACTIVE, 1062, "The service has not been started.")                           \
  X(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 1063, "The service process could not connect to the service controller.") \
  X(ERROR_EXCEPTION_IN_SERVICE, 1064, "An exception occurred in the service when handling the control request.") \
  X(ERROR_SERVICE_SPECIFIC_ERROR, 1066, "The service has returned a service-specific error code.") \
  X(ERROR_PROCESS_ABORTED, 1067, "The process terminated unexpectedly.")                           \
  X(ERROR_SERVICE_MARKED_FOR_DELETE, 1072, "The specified service has been marked for deletion.")  \
  X(ERROR_SERVICE_EXISTS, 1073, "The specified service already exists.")                           \
  X(ERROR_SERVICE_NOT_IN_EXE, 1083,                                                                \
    "The executable program that this service is configured to run in does not implement the service.") \
  X(ERROR_SHUTDOWN_IN_PROGRESS, 1115, "A system shutdown is in progress.")                         \
  X(ERROR_DEVICE_NOT_CONNECTED, 1167, "The device is not connected.")                              \
  X(ERROR_NOT_FOUND, 1168, "Element not found.")                                                   \
  X(ERROR_RESOURCE_DATA_NOT_FOUND, 1812, "The specified image file did not contain a resource section.") \
  X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, "The specified resource type cannot be found in the image file.") \
  X(ERROR_RESOURCE_NAME_NOT_FOUND, 1814, "The specified resource name cannot be found in the image file.") \
  X(ERROR_CANCELLED, 1223, "The operation was canceled by the user.")                              \
  X(ERROR_RETRY, 1237, "The operation could not be completed. A retry should be performed.")       \
  X(ERROR_REVISION_MISMATCH, 1306, "Indicates two revision levels are incompatible.")              \
  X(ERROR_PRIVILEGE_NOT_HELD, 1314, "A required privilege is not held by the client.")             \
  X(ERROR_NONE_MAPPED, 1332, "No mapping between account names and security IDs was done.")     \
  X(ERROR_INVALID_SID, 1337, "The security ID structure is invalid.")                              \
  X(ERROR_INVALID_SECURITY_DESCR, 1338, "The security descriptor structure is invalid.")         \
  X(ERROR_INTERNAL_ERROR, 1359, "An internal error occurred.")                                     \
  X(ERROR_NO_SYSTEM_RESOURCES, 1450, "Insufficient system resources exist to complete the requested service.") \
  X(RPC_S_SERVER_UNAVAILABLE, 1722, "The RPC server is unavailable.")                            \
  X(RPC_S_CALL_FAILED, 1726, "The remote procedure call failed.")                                 \
  X(ERROR_TIMEOUT, 1460, "This operation returned because the timeout period expired.")            \
  X(ERROR_CANT_RESOLVE_FILENAME, 1921, "The name of the file cannot be resolved by the system.") \
  X(ERROR_WINHTTP_TIMEOUT, 12002, "The operation timed out")                                       \
  X(ERROR_WINHTTP_INVALID_URL, 12005, "The URL is invalid.")                                       \
  X(ERROR_WINHTTP_OPERATION_CANCELLED, 12017, "The operation was canceled")                        \
  X(ERROR_WINHTTP_HEADER_NOT_FOUND, 12150, "The requested header could not be located")            \
  X(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 12006, "The URL does not use a recognized protocol") \
  X(ERROR_WINHTTP_NAME_NOT_RESOLVED, 12007, "The server name or address could not be resolved")   \
  X(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, 12019, "The operation cannot be carried out in the handle's current state.") \
  X(ERROR_WINHTTP_CONNECTION_ERROR, 12030, "The connection with the server was terminated abnormally") \
  X(ERROR_WINHTTP_CANNOT_CONNECT, 12029, "A connection with the server could not be established")  \
  X(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 12152, "The server response could not be parsed.")      \
  X(ERROR_WINHTTP_SECURE_FAILURE, 12175, "A security error occurred")                              \
  X(ERROR_INVALID_STATE, 5023, "The group or resource is not in the correct state to perform the requested operation.") \
  X(ERROR_SUCCESS_REBOOT_REQUIRED, 3010, "The requested operation is successful. Changes will not be effective until the system is rebooted.") \
  X(ERROR_INSTALL_FAILURE, 1603, "Fatal error during installation.")                               \
  X(ERROR_GENERAL_SYNTAX, 0xE0000003, "The syntax of the INF is invalid.")                         \
  X(ERROR_WRONG_INF_STYLE, 0xE0000100, "The style of the INF is different than what was requested.") \
  X(ERROR_SECTION_NOT_FOUND, 0xE0000101, "The required section was not found in the INF.")          \
  X(ERROR_LINE_NOT_FOUND, 0xE0000102, "The required line was not found in the INF.")

#define QUILL_HRESULTS(X)                                                                          \
  X(S_OK, 0x00000000, "The operation completed successfully.")                                     \
  X(S_FALSE, 0x00000001, "Success, with a false result.")                                          \
  X(E_NOTIMPL, 0x80004001, "Not implemented")                                                      \
  X(E_NOINTERFACE, 0x80004002, "No such interface supported")                                      \
  X(E_POINTER, 0x80004003, "Invalid pointer")                                                      \
  X(E_ABORT, 0x80004004, "Operation aborted")                                                      \
  X(E_FAIL, 0x80004005, "Unspecified error")                                                       \
  X(E_UNEXPECTED, 0x8000FFFF, "Catastrophic failure")                                              \
  X(E_ACCESSDENIED, 0x80070005, "Access is denied.")                                               \
  X(E_HANDLE, 0x80070006, "The handle is invalid.")                                                \
  X(E_OUTOFMEMORY, 0x8007000E, "Not enough memory resources are available to complete this operation.") \
  X(E_INVALIDARG, 0x80070057, "The parameter is incorrect.")                                       \
  X(E_BOUNDS, 0x8000000B, "The operation attempted to access data outside the valid range")       \
  X(E_ILLEGAL_METHOD_CALL, 0x8000000E, "A method was called at an unexpected time.")             \
  X(WEB_E_INVALID_JSON_STRING, 0x83750007, "Invalid JSON string.")                                \
  X(WEB_E_JSON_VALUE_NOT_FOUND, 0x83750009, "The requested JSON value was not found.")          \
  X(TRUST_E_PROVIDER_UNKNOWN, 0x800B0001, "Unknown trust provider.")                               \
  X(TRUST_E_SUBJECT_FORM_UNKNOWN, 0x800B0003, "The form specified for the subject is not one supported or known by the specified trust provider.") \
  X(TRUST_E_NOSIGNATURE, 0x800B0100, "No signature was present in the subject.")                   \
  X(CERT_E_EXPIRED, 0x800B0101, "A required certificate is not within its validity period when verifying against the current system clock or the timestamp in the signed file.") \
  X(CERT_E_UNTRUSTEDROOT, 0x800B0109, "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust provider.") \
  X(CERT_E_CHAINING, 0x800B010A, "A certificate chain could not be built to a trusted root authority.") \
  X(CERT_E_REVOKED, 0x800B010C, "A certificate was explicitly revoked by its issuer.")             \
  X(TRUST_E_BAD_DIGEST, 0x80096010, "The digital signature of the object did not verify.")        \
  X(CRYPT_E_NO_REVOCATION_CHECK, 0x80092012, "The revocation function was unable to check revocation for the certificate.") \
  X(CRYPT_E_REVOCATION_OFFLINE, 0x80092013, "The revocation function was unable to check revocation because the revocation server was offline.") \
  X(CRYPT_E_ASN1_BADTAG, 0x8009310B, "ASN1 bad tag value met.")                                    \
  X(FWP_E_CALLOUT_NOT_FOUND, 0x80320001, "The callout does not exist.")                            \
  X(FWP_E_CONDITION_NOT_FOUND, 0x80320002, "The filter condition does not exist.")                 \
  X(FWP_E_FILTER_NOT_FOUND, 0x80320003, "The filter does not exist.")                              \
  X(FWP_E_LAYER_NOT_FOUND, 0x80320004, "The layer does not exist.")                                \
  X(FWP_E_PROVIDER_NOT_FOUND, 0x80320005, "The provider does not exist.")                          \
  X(FWP_E_PROVIDER_CONTEXT_NOT_FOUND, 0x80320006, "The provider context does not exist.")          \
  X(FWP_E_SUBLAYER_NOT_FOUND, 0x80320007, "The sublayer does not exist.")                          \
  X(FWP_E_NOT_FOUND, 0x80320008, "The object does not exist.")                                     \
  X(FWP_E_ALREADY_EXISTS, 0x80320009, "An object with that GUID or LUID already exists.")          \
  X(FWP_E_IN_USE, 0x8032000A, "The object is referenced by other objects so cannot be deleted.")   \
  X(FWP_E_DYNAMIC_SESSION_IN_PROGRESS, 0x8032000B,                                                 \
    "The call is not allowed from within a dynamic session.")                                      \
  X(FWP_E_WRONG_SESSION, 0x8032000C, "The call was made from the wrong session so cannot be completed.") \
  X(FWP_E_NO_TXN_IN_PROGRESS, 0x8032000D, "The call must be made from within an explicit transaction.") \
  X(FWP_E_TXN_IN_PROGRESS, 0x8032000E, "The call is not allowed from within an explicit transaction.") \
  X(FWP_E_TXN_ABORTED, 0x8032000F, "The explicit transaction has been forcibly cancelled.")         \
  X(FWP_E_SESSION_ABORTED, 0x80320010, "The session has been cancelled.")                          \
  X(FWP_E_TIMEOUT, 0x80320012, "The operation timed out.")                                       \
  X(FWP_E_NET_EVENTS_DISABLED, 0x80320013, "The net events are disabled.")                        \
  X(FWP_E_INCOMPATIBLE_LAYER, 0x80320014, "The call is not supported at the specified filtering layer.") \
  X(FWP_E_LIFETIME_MISMATCH, 0x80320016, "A persistent object cannot reference a non-persistent object.") \
  X(FWP_E_BUILTIN_OBJECT, 0x80320017, "The object is built in so cannot be deleted.")            \
  X(FWP_E_INVALID_ENUMERATOR, 0x8032001D, "The enumerator is not valid.")                         \
  X(FWP_E_NULL_DISPLAY_NAME, 0x80320023, "The displayData.name field cannot be null.")            \
  X(FWP_E_INVALID_ACTION_TYPE, 0x80320024, "The action type is not one of the allowed action types for a filter.") \
  X(FWP_E_INVALID_WEIGHT, 0x80320025, "The filter weight is not valid.")                          \
  X(FWP_E_CALLOUT_NOTIFICATION_FAILED, 0x80320037, "The callout's notify function refused the filter.")

#define QUILL_NTSTATUSES(X)                                                                        \
  X(STATUS_SUCCESS, 0x00000000, ERROR_SUCCESS)                                                     \
  X(STATUS_TIMEOUT, 0x00000102, ERROR_TIMEOUT)                                                     \
  X(STATUS_PENDING, 0x00000103, ERROR_IO_PENDING)                                                  \
  X(STATUS_BUFFER_OVERFLOW, 0x80000005, ERROR_MORE_DATA)                                           \
  X(STATUS_DEVICE_BUSY, 0x80000011, ERROR_BUSY)                                                    \
  X(STATUS_NO_MORE_ENTRIES, 0x8000001A, ERROR_NO_MORE_ITEMS)                                       \
  X(STATUS_UNSUCCESSFUL, 0xC0000001, ERROR_GEN_FAILURE)                                            \
  X(STATUS_NOT_IMPLEMENTED, 0xC0000002, ERROR_INVALID_FUNCTION)                                    \
  X(STATUS_INVALID_HANDLE, 0xC0000008, ERROR_INVALID_HANDLE)                                       \
  X(STATUS_INVALID_PARAMETER, 0xC000000D, ERROR_INVALID_PARAMETER)                                 \
  X(STATUS_NO_SUCH_DEVICE, 0xC000000E, ERROR_FILE_NOT_FOUND)                                       \
  X(STATUS_INVALID_DEVICE_REQUEST, 0xC0000010, ERROR_INVALID_FUNCTION)                             \
  X(STATUS_NO_MEMORY, 0xC0000017, ERROR_NOT_ENOUGH_MEMORY)                                         \
  X(STATUS_ACCESS_DENIED, 0xC0000022, ERROR_ACCESS_DENIED)                                         \
  X(STATUS_BUFFER_TOO_SMALL, 0xC0000023, ERROR_INSUFFICIENT_BUFFER)                                \
  X(STATUS_OBJECT_NAME_NOT_FOUND, 0xC0000034, ERROR_FILE_NOT_FOUND)                                \
  X(STATUS_OBJECT_NAME_COLLISION, 0xC0000035, ERROR_ALREADY_EXISTS)                                \
  X(STATUS_OBJECT_PATH_NOT_FOUND, 0xC000003A, ERROR_PATH_NOT_FOUND)                                \
  X(STATUS_DATA_ERROR, 0xC000003E, ERROR_CRC)                                                      \
  X(STATUS_SHARING_VIOLATION, 0xC0000043, ERROR_SHARING_VIOLATION)                                 \
  X(STATUS_REVISION_MISMATCH, 0xC0000059, ERROR_REVISION_MISMATCH)                                 \
  X(STATUS_INVALID_SID, 0xC0000078, ERROR_INVALID_SID)                                             \
  X(STATUS_INTEGER_OVERFLOW, 0xC0000095, ERROR_ARITHMETIC_OVERFLOW)                                \
  X(STATUS_INSUFFICIENT_RESOURCES, 0xC000009A, ERROR_NO_SYSTEM_RESOURCES)                          \
  X(STATUS_DEVICE_NOT_READY, 0xC00000A3, ERROR_NOT_READY)                                          \
  X(STATUS_NOT_SUPPORTED, 0xC00000BB, ERROR_NOT_SUPPORTED)                                         \
  X(STATUS_IMAGE_ALREADY_LOADED, 0xC000010E, ERROR_SERVICE_ALREADY_RUNNING)                        \
  X(STATUS_NAME_TOO_LONG, 0xC0000106, ERROR_FILENAME_EXCED_RANGE)                                  \
  X(STATUS_CANCELLED, 0xC0000120, ERROR_OPERATION_ABORTED)                                         \
  X(STATUS_INVALID_DEVICE_STATE, 0xC0000184, ERROR_BAD_COMMAND)                                    \
  X(STATUS_NOT_FOUND, 0xC0000225, ERROR_NOT_FOUND)                                                 \
  X(STATUS_RETRY, 0xC000022D, ERROR_RETRY)                                                         \
  X(STATUS_FWP_CALLOUT_NOT_FOUND, 0xC0220001, FWP_E_CALLOUT_NOT_FOUND)                             \
  X(STATUS_FWP_FILTER_NOT_FOUND, 0xC0220003, FWP_E_FILTER_NOT_FOUND)                               \
  X(STATUS_FWP_ALREADY_EXISTS, 0xC0220009, FWP_E_ALREADY_EXISTS)                                   \
  X(STATUS_FWP_IN_USE, 0xC022000A, FWP_E_IN_USE)                                                   \
  X(STATUS_FWP_CONDITION_NOT_FOUND, 0xC0220002, FWP_E_CONDITION_NOT_FOUND)                          \
  X(STATUS_FWP_LAYER_NOT_FOUND, 0xC0220004, FWP_E_LAYER_NOT_FOUND)                                  \
  X(STATUS_FWP_PROVIDER_NOT_FOUND, 0xC0220005, FWP_E_PROVIDER_NOT_FOUND)                            \
  X(STATUS_FWP_PROVIDER_CONTEXT_NOT_FOUND, 0xC0220006, FWP_E_PROVIDER_CONTEXT_NOT_FOUND)            \
  X(STATUS_FWP_SUBLAYER_NOT_FOUND, 0xC0220007, FWP_E_SUBLAYER_NOT_FOUND)                            \
  X(STATUS_FWP_NOT_FOUND, 0xC0220008, FWP_E_NOT_FOUND)                                              \
  X(STATUS_FWP_DYNAMIC_SESSION_IN_PROGRESS, 0xC022000B, FWP_E_DYNAMIC_SESSION_IN_PROGRESS)          \
  X(STATUS_FWP_WRONG_SESSION, 0xC022000C, FWP_E_WRONG_SESSION)                                      \
  X(STATUS_FWP_NO_TXN_IN_PROGRESS, 0xC022000D, FWP_E_NO_TXN_IN_PROGRESS)                            \
  X(STATUS_FWP_TXN_IN_PROGRESS, 0xC022000E, FWP_E_TXN_IN_PROGRESS)                                  \
  X(STATUS_FWP_TXN_ABORTED, 0xC022000F, FWP_E_TXN_ABORTED)                                          \
  X(STATUS_FWP_SESSION_ABORTED, 0xC0220010, FWP_E_SESSION_ABORTED)                                  \
  X(STATUS_FWP_TIMEOUT, 0xC0220012, FWP_E_TIMEOUT)                                                  \
  X(STATUS_FWP_NET_EVENTS_DISABLED, 0xC0220013, FWP_E_NET_EVENTS_DISABLED)                          \
  X(STATUS_FWP_INCOMPATIBLE_LAYER, 0xC0220014, FWP_E_INCOMPATIBLE_LAYER)                            \
  X(STATUS_FWP_LIFETIME_MISMATCH, 0xC0220016, FWP_E_LIFETIME_MISMATCH)                              \
  X(STATUS_FWP_BUILTIN_OBJECT, 0xC0220017, FWP_E_BUILTIN_OBJECT)                                    \
  X(STATUS_FWP_INVALID_ENUMERATOR, 0xC022001D, FWP_E_INVALID_ENUMERATOR)                            \
  X(STATUS_FWP_NULL_DISPLAY_NAME, 0xC0220023, FWP_E_NULL_DISPLAY_NAME)                              \
  X(STATUS_FWP_INVALID_ACTION_TYPE, 0xC0220024, FWP_E_INVALID_ACTION_TYPE)                          \
  X(STATUS_FWP_INVALID_WEIGHT, 0xC0220025, FWP_E_INVALID_WEIGHT)                                    \
  X(STATUS_FWP_CALLOUT_NOTIFICATION_FAILED, 0xC0220037, FWP_E_CALLOUT_NOTIFICATION_FAILED)

#define QUILL_DECLARE_WIN32(name, value, text) inline constexpr Win32Error name = value;
#define QUILL_DECLARE_HRESULT(name, value, text) \
  inline constexpr HRESULT name = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
#define QUILL_DECLARE_NTSTATUS(name, value, win32) \
  inline constexpr NTSTATUS name = static_cast<NTSTATUS>(static_cast<std::uint32_t>(value));
QUILL_WIN32_ERRORS(QUILL_DECLARE_WIN32)
QUILL_HRESULTS(QUILL_DECLARE_HRESULT)
QUILL_NTSTATUSES(QUILL_DECLARE_NTSTATUS)
#undef QUILL_DECLARE_WIN32
#undef QUILL_DECLARE_HRESULT
#undef QUILL_DECLARE_NTSTATUS

inline constexpr std::uint32_t FACILITY_WIN32 = 7;

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool NtSuccess(NTSTATUS status) { return status >= 0; }
constexpr bool Win32Failed(Win32Error error) { return error != ERROR_SUCCESS; }
// Severity "error": the top two bits set.
constexpr bool IsNtError(NTSTATUS status) { return (static_cast<std::uint32_t>(status) >> 30) == 3; }

constexpr std::uint32_t HresultFacility(HRESULT hr) {
  return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF;
}
constexpr std::uint32_t HresultCode(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFF; }

// HRESULT_FROM_WIN32: values that are already HRESULTs (high bit set) and 0
// pass unchanged; others become 0x8007xxxx from their low 16 bits.
constexpr HRESULT HresultFromWin32(Win32Error error) {
  if (static_cast<HRESULT>(error) <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// NTSTATUS_FROM_WIN32: a Win32 error as a status of the FACILITY_NTWIN32
// facility (0xC007xxxx), which maps back to the error itself.
constexpr NTSTATUS NtStatusFromWin32(Win32Error error) {
  if (error == ERROR_SUCCESS) return STATUS_SUCCESS;
  return static_cast<NTSTATUS>((error & 0xFFFFu) | 0xC0070000u);
}

// The Win32 error the platform reports for a failed kernel request. Statuses
// of the filtering engine come back as its HRESULT-style codes, those of the
// FACILITY_NTWIN32 facility as their Win32 error; a status the table does not
// know gives ERROR_MR_MID_NOT_FOUND, as on the platform.
Win32Error Win32ErrorFromNtStatus(NTSTATUS status);

// HRESULT_FROM_WIN32 of Win32ErrorFromNtStatus.
HRESULT HresultFromNtStatus(NTSTATUS status);

// The platform's message text for a Win32 error or an HRESULT (for an HRESULT
// of the Win32 facility, the Win32 text of its code). Empty for a code the
// table does not know, as the platform gives no text for it.
std::u16string SystemMessageText(HRESULT code);

// The symbolic name of a code ("ERROR_ACCESS_DENIED", "E_FAIL"), or empty.
std::string Win32ErrorName(Win32Error error);
std::string HresultName(HRESULT code);
std::string NtStatusName(NTSTATUS status);

}  // namespace quill::platform
