#include "firewall/runtime_filter_request.h"

namespace quill {

AppFwRequest RuntimeFilterRequestFromRule(const FirewallRule& rule) {
  AppFwRequest request;
  request.appId = rule.appId;
  request.appIdentityId = rule.appIdentityId;
  request.imagePath = rule.appPath;
  request.identityKind = static_cast<RequestIdentityKind>(rule.containerKind);
  request.packageSid = rule.packageSid;
  if (!rule.serviceSid.empty()) request.serviceSids.push_back(rule.serviceSid);
  return request;
}

}  // namespace quill
