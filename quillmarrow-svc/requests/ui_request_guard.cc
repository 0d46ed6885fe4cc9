#include "requests/ui_request_guard.h"

#include <exception>
#include <string>

#include "common/reply_format.h"
#include "common/service_log.h"
#include "platform/error.h"

namespace quill {
namespace {

UiReply Failed(std::string message) { return UiReply{false, std::move(message), {}}; }

// A Windows error is a standard exception too, so it is caught first.
UiReply RunLogged(const UiErrorGroup& group, const std::function<UiReply()>& operation) {
  try {
    return operation();
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Warning, group.logText, error);
    return Failed(FormatHresultError(error));
  } catch (const std::exception& error) {
    ServiceLog::Warn("{}: {}", group.logText, error.what());
    return Failed(error.what());
  }
}

UiReply RunStandardOnly(const UiErrorGroup& group, const std::function<UiReply()>& operation) {
  try {
    return operation();
  } catch (const platform::HresultError&) {
    throw;
  } catch (const std::exception& error) {
    ServiceLog::Warn("{}: {}", group.logText, error.what());
    return Failed(error.what());
  }
}

UiReply RunUnlogged(const std::function<UiReply()>& operation) {
  try {
    return operation();
  } catch (const platform::HresultError& error) {
    return Failed(FormatHresultError(error));
  } catch (const std::exception& error) {
    return Failed(error.what());
  }
}

UiReply RunRouter(const std::function<UiReply()>& operation) {
  try {
    return operation();
  } catch (const std::exception& error) {
    return Failed(error.what());
  } catch (...) {
    return Failed(std::string(kRouterFailureText));
  }
}

}  // namespace

UiReply RunGuarded(const UiErrorGroup& group, const std::function<UiReply()>& operation) {
  switch (group.guard) {
    case UiGuard::Logged: return RunLogged(group, operation);
    case UiGuard::StandardOnly: return RunStandardOnly(group, operation);
    case UiGuard::Unlogged: return RunUnlogged(operation);
    case UiGuard::Router: return RunRouter(operation);
    case UiGuard::Unguarded: break;
  }
  return operation();
}

}  // namespace quill
