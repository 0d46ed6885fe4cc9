// Serves the embedded frontend on the program's scheme
// (quillmarrow://app/...): the resolver's file, decoded afresh per request,
// documents with the context's content security policy as their first head
// element. Requests of any other host fail. Runs on the UI thread.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <span>
#include <string>

#include "app/embedded_files.h"

namespace quill::ui_lib {

// Registers the scheme; before the application object exists.
void register_frontend_scheme();

// The document with a <meta http-equiv="Content-Security-Policy"> element
// right after its <head> tag (or at its start when it has none).
std::string with_content_security_policy(const std::string& document, const std::string& policy);

class FrontendSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  FrontendSchemeHandler(std::span<const EmbeddedFile> files, std::string policy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::span<const EmbeddedFile> files_;
  std::string policy_;
};

}  // namespace quill::ui_lib
