#pragma once
// A video's transcript from the video service: the watch page (past its cookie-consent
// interstitial), the player key the page carries, the player endpoint's caption tracks, one
// track's timed text, and the transcript built from it. The pure steps are separate from the
// requests so they can be exercised without a network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/http/http.h"

namespace corvu::actions {

struct CaptionTrack {
  std::string url;
  std::string name;
  std::string language_code;
  bool is_generated = false;
};

struct CaptionLanguage {
  std::string language;
  std::string language_code;
};

struct CaptionLine {
  double start = 0;
  double dur = 0;
  std::string text;
};

struct Transcript {
  std::string video_id;
  std::string language;
  std::string language_code;
  bool is_generated = false;
  std::vector<CaptionLanguage> available_languages;
  std::vector<CaptionLine> lines;
  std::string text;
};
void to_json(OrderedJson& j, const Transcript& t);

inline constexpr std::size_t kTranscriptCap = 50'000;
inline constexpr std::string_view kTruncationNote = "\n\n[Transcript truncated at 50,000 characters]";

Result<std::vector<CaptionTrack>> parse_caption_tracks(const Json& player, const std::string& video_id);
std::optional<CaptionTrack> find_english_track(const std::vector<CaptionTrack>& tracks);
std::vector<CaptionLanguage> list_caption_languages(const std::vector<CaptionTrack>& tracks);
std::vector<CaptionLine> parse_timed_text(std::string_view xml);
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);
std::string decode_entities(std::string_view text);
struct BuiltTranscript {
  std::vector<CaptionLine> lines;
  std::string text;
};
BuiltTranscript build_transcript_text(std::vector<CaptionLine> lines, std::size_t cap);

std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end);
std::optional<std::string> extract_innertube_key(std::string_view page);

// Where the video service lives. Host names may carry a port ("127.0.0.1:8443").
struct CaptionSettings {
  std::string web_host = "www.youtube.com";
  std::string consent_host = "consent.youtube.com";
  std::optional<std::string> ca_file;
};
CaptionSettings caption_settings();
void set_caption_settings(CaptionSettings settings);

// The command body: the transcript, or one sentence.
Result<Transcript> fetch_captions(const std::string& video_id, const http::ClientFactory& make_client,
                                  const CaptionSettings& settings);

}  // namespace corvu::actions
