// The replies of outside services the program reads: the video service's watch page, player
// response and timed text (captions), and the update server's release record and signature file. The first byte
// picks the reader; for captions the rest is cut at NUL bytes into the answers of the service's
// requests, in their order (the watch page, again after a consent interstitial, the player
// response, the timed text). Beyond "no sanitizer report": every failure is one sentence, and
// what was read can be written out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/captions.h"
#include "config/app_config.h"
#include "platform/http/http.h"
#include "platform/updater/updater.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// Answers each request with the next part of the input (status 200); past the last part, 404.
class ScriptedClient final : public corvu::http::Client {
 public:
  explicit ScriptedClient(std::vector<std::string> parts) : parts_(std::move(parts)) {}
  corvu::Result<corvu::http::Response> send(const corvu::http::Request&) override {
    corvu::http::Response r;
    if (next_ >= parts_.size()) {
      r.status = 404;
      return r;
    }
    r.status = 200;
    r.body = parts_[next_++];
    return r;
  }

 private:
  std::vector<std::string> parts_;
  std::size_t next_ = 0;
};

void captions(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\0') {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  corvu::http::ClientFactory factory =
      [&](const corvu::http::ClientOptions&) -> corvu::Result<std::unique_ptr<corvu::http::Client>> {
    return std::unique_ptr<corvu::http::Client>(std::make_unique<ScriptedClient>(parts));
  };
  corvu::actions::CaptionSettings settings;
  settings.web_host = "video.invalid";
  settings.consent_host = "consent.video.invalid";
  auto t = corvu::actions::fetch_captions("dQw4w9WgXcQ", factory, settings);
  if (!t.ok()) {
    if (t.error().message.empty()) broken("a caption failure without a sentence");
    return;
  }
  corvu::OrderedJson j;
  corvu::actions::to_json(j, *t);
  (void)j.dump(-1, ' ', false, corvu::OrderedJson::error_handler_t::replace);
  if (t->text.size() > corvu::actions::kTranscriptCap * 4 + corvu::actions::kTruncationNote.size())
    broken("a transcript past its cap");
}

void release(std::string_view text) {
  auto r = corvu::updater::parse_release(text, "2.0.12", "linux-x86_64");
  if (!r.ok() && r.error().message.empty()) broken("a release refusal without a sentence");
}

// A signature file from the server, checked against the compiled-in key: the text before
// the first NUL is the signature file, the rest the package.
void signature(std::string_view text) {
  const auto cut = text.find('\0');
  const std::string_view sig = text.substr(0, cut);
  const std::string_view package = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  static const std::string kKey = corvu::config::app_config().updater.pubkey;
  auto r = corvu::updater::verify_signature(package, sig, kKey);
  if (!r.ok() && r.error().message.empty()) broken("a signature refusal without a sentence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      captions(text);
      break;
    case 1:
      signature(text);
      break;
    default:
      release(text);
      break;
  }
  return 0;
}
