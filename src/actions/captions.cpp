/*
 * Fetches a video's transcript in at most four requests: the watch page, the same page again with
 * a consent cookie if the consent form came back, the player endpoint with the key found in the
 * page, and the timed text of one track. fetch_captions runs them in that order on one client and
 * ends at the first failure with a sentence for the user. The parsers between the requests are
 * pure functions over the received text. Hosts and CA file live in one process-wide slot behind a
 * mutex, and caption_settings() hands out a copy, so a later change leaves that copy alone.
 */
#include "actions/captions.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "actions/text_units.h"
#include "common/json_limits.h"
#include "common/utf8.h"

namespace corvu::actions {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/128.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kRateLimited = "YouTube is rate-limiting this request (429). Try again shortly.";

// Testing with contains first makes a missing path a null pointer. The result points into j and is
// valid only while j lives unchanged.
const Json* at_pointer(const Json& j, const char* pointer) {
  const Json::json_pointer p(pointer);
  if (!j.contains(p)) return nullptr;
  return &j.at(p);
}

// An absent path, a value of another type and a lookup that throws all end as nullopt, so callers
// treat a malformed reply like a missing field.
std::optional<std::string> string_at(const Json& j, const char* pointer) {
  const Json* v = nullptr;
  try {
    v = at_pointer(j, pointer);
  } catch (...) {
    return std::nullopt;
  }
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// One pass from left to right; text joined by a removal is not searched again, so taking "ab" out
// of "aabb" leaves "ab". The needle must not be empty, because the position would then stop
// advancing.
std::string remove_all(std::string_view s, std::string_view needle) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto hit = s.find(needle, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at));
    at = hit + needle.size();
  }
  out.append(s.substr(at));
  return out;
}

// The number forms of a timed-text attribute: sign, digits with an optional fraction and
// exponent, or inf/infinity/nan; nothing around it.
double attribute_number(const std::optional<std::string>& value) {
  // The form is checked by hand because strtod alone would also take leading blanks, hexadecimal
  // and trailing text. "1.5e3" gives 1500, while "12s", a lone sign and a missing attribute give
  // 0.
  if (!value || value->empty()) return 0;
  const std::string& v = *value;
  std::size_t i = 0;
  if (v[i] == '+' || v[i] == '-') ++i;
  const std::string rest = ascii_lower(std::string_view(v).substr(i));
  const bool negative = v[0] == '-';
  if (rest == "inf" || rest == "infinity") return negative ? -INFINITY : INFINITY;
  if (rest == "nan") return NAN;
  std::size_t digits = 0, k = i;
  while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k, ++digits;
  if (k < v.size() && v[k] == '.') {
    ++k;
    while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k, ++digits;
  }
  // Digits are counted on both sides of the point together: "5." and ".5" pass, "." does not.
  if (digits == 0) return 0;
  if (k < v.size() && (v[k] == 'e' || v[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < v.size() && (v[e] == '+' || v[e] == '-')) ++e;
    std::size_t exp_digits = 0;
    while (e < v.size() && v[e] >= '0' && v[e] <= '9') ++e, ++exp_digits;
    if (exp_digits == 0) return 0;
    k = e;
  }
  if (k != v.size()) return 0;
  // The scan has accepted the whole string by now, so strtod reads it to the end. A huge exponent
  // such as 1e999 still comes back as infinity, which to_json handles.
  return std::strtod(v.c_str(), nullptr);
}

// An unsigned 32-bit number: one optional "+", then digits of the base only.
std::optional<std::uint32_t> parse_u32(std::u32string_view s, int base) {
  if (!s.empty() && s[0] == U'+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // The sum is wider than the result and is tested after each digit, so it is at most 0xFFFFFFFF
  // before the next multiplication and cannot wrap. 4294967295 passes, 4294967296 does not.
  std::uint64_t v = 0;
  for (char32_t c : s) {
    int d = -1;
    if (c >= U'0' && c <= U'9')
      d = static_cast<int>(c - U'0');
    else if (base == 16 && c >= U'a' && c <= U'f')
      d = static_cast<int>(c - U'a' + 10);
    else if (base == 16 && c >= U'A' && c <= U'F')
      d = static_cast<int>(c - U'A' + 10);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<char32_t> reference_char(std::u32string_view name) {
  if (name == U"lt") return U'<';
  if (name == U"gt") return U'>';
  if (name == U"amp") return U'&';
  if (name == U"quot") return U'"';
  if (name == U"apos") return U'\'';
  std::optional<std::uint32_t> n;
  // The length test asks for at least one digit after "#x". A bare "#x" drops to the decimal
  // branch, where "x" is no digit, and is refused there. "#39" and "#x27" both give an apostrophe.
  if (name.size() > 2 && name[0] == U'#' && (name[1] == U'x' || name[1] == U'X')) {
    n = parse_u32(name.substr(2), 16);
  } else if (name.size() > 1 && name[0] == U'#') {
    n = parse_u32(name.substr(1), 10);
  } else {
    return std::nullopt;
  }
  // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
  // form, so such a reference is left undecoded.
  if (!n || *n > 0x10FFFF || (*n >= 0xD800 && *n <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*n);
}

}  // namespace

void to_json(OrderedJson& j, const Transcript& t) {
  const auto number = [](double v) -> OrderedJson {
    // JSON has no infinity or NaN, and attribute_number can return either for a line's start or
    // dur, so they are written as null.
    if (!std::isfinite(v)) return nullptr;
    return v;
  };
  j = OrderedJson::object();
  j["video_id"] = t.video_id;
  j["language"] = t.language;
  j["language_code"] = t.language_code;
  j["is_generated"] = t.is_generated;
  OrderedJson langs = OrderedJson::array();
  for (const auto& l : t.available_languages) {
    OrderedJson e = OrderedJson::object();
    e["language"] = l.language;
    e["language_code"] = l.language_code;
    langs.push_back(std::move(e));
  }
  j["available_languages"] = std::move(langs);
  OrderedJson lines = OrderedJson::array();
  for (const auto& l : t.lines) {
    OrderedJson e = OrderedJson::object();
    e["start"] = number(l.start);
    e["dur"] = number(l.dur);
    e["text"] = l.text;
    lines.push_back(std::move(e));
  }
  j["lines"] = std::move(lines);
  j["text"] = t.text;
}

Result<std::vector<CaptionTrack>> parse_caption_tracks(const Json& player, const std::string& video_id) {
  // A reply without a status goes on to the caption list; only a status other than "OK" ends here.
  // The tests run from specific to general on the lower-cased reason, and a LOGIN_REQUIRED that
  // mentions neither a bot check nor age falls through to the later sentences, the last of which
  // quotes the reason if there is one.
  if (auto status = string_at(player, "/playabilityStatus/status"); status && *status != "OK") {
    const std::string reason = string_at(player, "/playabilityStatus/reason").value_or("");
    const std::string lower = utf8::unicode_lower(reason);
    if (*status == "LOGIN_REQUIRED" && lower.find("not a bot") != std::string::npos)
      return Error("YouTube is blocking this as an automated request (bot check).");
    if (*status == "LOGIN_REQUIRED" && lower.find("age") != std::string::npos)
      return Error("This video (" + video_id + ") is age-restricted and can't be read this way.");
    if (lower.find("unavailable") != std::string::npos) return Error("This video (" + video_id + ") is unavailable.");
    return Error("This video (" + video_id + ") is not playable right now" +
                 (reason.empty() ? std::string() : " (" + reason + ")") + ".");
  }
  const Json* list = nullptr;
  try {
    list = at_pointer(player, "/captions/playerCaptionsTracklistRenderer/captionTracks");
  } catch (...) {
    list = nullptr;
  }
  // A missing list is an error here, but a list that is empty or holds no usable element returns
  // an empty vector. Callers have to test for that themselves, as fetch_captions does.
  if (!list || !list->is_array()) return Error("Captions are disabled for this video (" + video_id + ").");
  std::vector<CaptionTrack> tracks;
  for (const auto& el : *list) {
    if (!el.is_object()) continue;
    const auto base = el.find("baseUrl");
    const auto code = el.find("languageCode");
    // A track needs both an address and a language code; one without them is skipped and the rest
    // are still read. The name is optional and falls back to the code below.
    if (base == el.end() || !base->is_string() || code == el.end() || !code->is_string()) continue;
    CaptionTrack t;
    t.language_code = code->get<std::string>();
    t.name = string_at(el, "/name/runs/0/text").value_or(t.language_code);
    const auto kind = el.find("kind");
    t.is_generated = kind != el.end() && kind->is_string() && kind->get<std::string>() == "asr";
    // parse_timed_text looks for text elements with start and dur attributes, so the request for
    // the srv3 format is dropped from the address.
    t.url = remove_all(base->get<std::string>(), "&fmt=srv3");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

// The first match in list order wins, so "en-GB" listed before "en" is chosen, and generated
// tracks rank the same as others. The comparison is case-sensitive.
std::optional<CaptionTrack> find_english_track(const std::vector<CaptionTrack>& tracks) {
  for (const auto& t : tracks)
    if (t.language_code == "en" || (t.language_code.size() > 2 && t.language_code.starts_with("en-"))) return t;
  return std::nullopt;
}

std::vector<CaptionLanguage> list_caption_languages(const std::vector<CaptionTrack>& tracks) {
  std::vector<CaptionLanguage> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) out.push_back({t.name, t.language_code});
  return out;
}

// Finds double-quoted values only and returns them raw, without decoding entities. An attribute
// whose closing quote is missing counts as absent, while an empty value comes back as an empty
// string.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  const auto at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + needle.size();
  const auto end = tag.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(from, end - from));
}

// Decodes exactly one level: "&amp;lt;" becomes "&lt;", not "<". parse_timed_text relies on this
// by calling it twice.
std::string decode_entities(std::string_view text) {
  std::u32string c;
  for (std::size_t i = 0; i < text.size();) c.push_back(next_scalar(text, i));
  std::string out;
  out.reserve(text.size());
  const std::u32string_view view(c);
  for (std::size_t i = 0; i < c.size();) {
    if (c[i] != U'&') {
      append_utf8(out, c[i++]);
      continue;
    }
    const auto semi = view.find(U';', i + 1);
    if (semi == std::u32string_view::npos) {
      out.push_back('&');
      ++i;
      continue;
    }
    // The name runs to the next semicolon, however far off. If it is unknown, just the "&" is
    // written and the scan resumes one character later, so a real reference inside that stretch is
    // still found: "&x&lt;" gives "&x<".
    if (auto ch = reference_char(view.substr(i + 1, semi - i - 1))) {
      append_utf8(out, *ch);
      i = semi + 1;
    } else {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

std::vector<CaptionLine> parse_timed_text(std::string_view xml) {
  std::vector<CaptionLine> lines;
  std::size_t pos = 0;
  while (true) {
    const auto open = xml.find("<text", pos);
    if (open == std::string_view::npos) break;
    const auto after = open + 5;
    if (after >= xml.size()) break;
    // A space or ">" has to follow the name, so longer element names that begin with "text" are
    // passed over.
    if (xml[after] != ' ' && xml[after] != '>') {
      pos = after;
      continue;
    }
    const auto close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(open, close - open);
    const std::string trimmed_tag = [&] {
      std::string t(tag);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
      return t;
    }();
    // A self-closing element has no body. Without the jump past it, the search for a closing tag
    // would find the next element's and attach that text to this start time.
    const bool self_closing = !trimmed_tag.empty() && trimmed_tag.back() == '/';
    const double start = attribute_number(tag_attribute(tag, "start"));
    const double dur = attribute_number(tag_attribute(tag, "dur"));
    if (self_closing) {
      pos = close + 1;
      continue;
    }
    const auto end = xml.find("</text>", close + 1);
    // An element that is never closed ends the scan; the lines gathered so far are still returned.
    if (end == std::string_view::npos) break;
    // Caption text can be escaped twice: "&amp;#39;" becomes "&#39;" and then an apostrophe.
    // Decoding comes before the tag removal below, so formatting tags that arrived escaped are
    // removed too.
    const std::string decoded = decode_entities(decode_entities(xml.substr(close + 1, end - close - 1)));
    std::string text;
    bool in_tag = false;
    // Copies what lies outside angle brackets and drops the brackets themselves. Each scalar is
    // copied as its original bytes, from..i, so nothing is encoded again.
    for (std::size_t i = 0; i < decoded.size();) {
      const std::size_t from = i;
      const char32_t ch = next_scalar(decoded, i);
      if (ch == U'<') {
        in_tag = true;
      } else if (ch == U'>') {
        in_tag = false;
      } else if (!in_tag) {
        text.append(decoded, from, i - from);
      }
    }
    // Elements left with no text, such as those holding only formatting tags, make no line.
    if (!text.empty()) lines.push_back({start, dur, std::move(text)});
    pos = end + 7;
  }
  return lines;
}

// Joins the lines with single spaces and, when the result is longer than cap bytes, keeps whole
// lines from the start. With cap 10 and the lines "hello", "world" and "x", the full text is 13
// bytes; "hello" fits, adding "world" needs 11, so one line remains. Cutting between lines keeps
// multi-byte characters whole.
BuiltTranscript build_transcript_text(std::vector<CaptionLine> lines, std::size_t cap) {
  std::string full;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) full.push_back(' ');
    full += lines[i].text;
  }
  if (full.size() <= cap) return {std::move(lines), std::move(full)};
  std::string text;
  std::size_t kept = 0;
  for (const auto& line : lines) {
    const std::size_t needed = text.size() + (text.empty() ? 0 : 1) + line.text.size();
    if (needed > cap) break;
    if (!text.empty()) text.push_back(' ');
    text += line.text;
    ++kept;
  }
  // The list is cut to the same lines as the text, so the two agree. The note is added on top of
  // cap, and a first line longer than cap leaves no lines and the note alone.
  lines.resize(kept);
  text += kTruncationNote;
  return {std::move(lines), std::move(text)};
}

// Takes the first start marker and the first end marker after it. Markers that touch give an empty
// string, which is distinct from nullopt for a marker not found.
std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end) {
  const auto a = text.find(start);
  if (a == std::string_view::npos) return std::nullopt;
  const auto from = a + start.size();
  const auto b = text.find(end, from);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, b - from));
}

// Steps over the marker, the colon and the opening quote one by one, so spacing between them does
// not matter: a value written as : "abc" gives abc.
std::optional<std::string> extract_innertube_key(std::string_view page) {
  constexpr std::string_view kMarker = "\"INNERTUBE_API_KEY\"";
  const auto m = page.find(kMarker);
  if (m == std::string_view::npos) return std::nullopt;
  const auto colon = page.find(':', m + kMarker.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const auto q1 = page.find('"', colon + 1);
  if (q1 == std::string_view::npos) return std::nullopt;
  const auto q2 = page.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(q1 + 1, q2 - q1 - 1));
}

namespace {

// Function-local statics are built on first use, so the settings can be reached even while other
// statics are being initialised. settings_slot() is to be touched only with this mutex held.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
CaptionSettings& settings_slot() {
  static CaptionSettings s;
  return s;
}

bool valid_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

Result<std::string> fetch_page(http::Client& client, const std::string& url, const std::optional<std::string>& cookie) {
  http::Request req;
  req.url = url;
  req.headers.emplace_back("Accept-Language", "en-US");
  if (cookie) req.headers.emplace_back("Cookie", *cookie);
  auto res = client.send(req);
  if (!res) return Error("Could not reach YouTube: " + res.error().message);
  // 429 is picked out first for its own sentence. The body error is looked at only for a 2xx
  // reply, so any other status is reported by its number even if its body broke off.
  if (res->status == 429) return Error(std::string(kRateLimited));
  if (res->status >= 200 && res->status <= 299) {
    if (res->body_error) return Error("Could not read YouTube's response: " + *res->body_error);
    return utf8::lossy(res->body);
  }
  return Error("YouTube returned an unexpected status (" + http::status_text(res->status) + ").");
}

}  // namespace

CaptionSettings caption_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_slot();
}

void set_caption_settings(CaptionSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(settings);
}

Result<Transcript> fetch_captions(const std::string& raw_id, const http::ClientFactory& make_client,
                                  const CaptionSettings& settings) {
  // Surrounding blanks are trimmed first, so a pasted id with a trailing space still passes the
  // strict length test below.
  const std::string id(utf8::trim(raw_id));
  if (id.empty()) return Error("No YouTube video id provided.");
  // The id goes into an address and a request body: only the service's own id form is accepted.
  if (!valid_video_id(id))
    return Error("\"" + id + "\" is not a YouTube video id (11 letters, digits, dashes or underscores).");
  http::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.total_timeout = std::chrono::seconds(20);
  options.max_redirects = 10;
  options.ca_file = settings.ca_file;
  auto client_or = make_client(options);
  if (!client_or) return Error("Could not start an HTTP client: " + client_or.error().message);
  // The client is owned by client_or, so client_or has to stay in scope until the last request is
  // done.
  http::Client& client = **client_or;

  const std::string watch = "https://" + settings.web_host + "/watch?v=" + id;
  CORVU_TRY(std::string page, fetch_page(client, watch, std::nullopt));
  // The consent page is recognised by its form's target address. The form's "v" value goes into
  // the cookie and the page is asked for once more; a second consent page is an error, so this
  // cannot loop.
  const std::string consent_marker = "action=\"https://" + settings.consent_host + "/s\"";
  if (page.find(consent_marker) != std::string::npos) {
    auto value = text_between(page, "name=\"v\" value=\"", "\"");
    if (!value) return Error("Could not build the consent cookie YouTube's interstitial required.");
    CORVU_TRY(std::string second, fetch_page(client, watch, "CONSENT=YES+" + *value));
    if (second.find(consent_marker) != std::string::npos)
      return Error("YouTube's cookie-consent interstitial could not be satisfied.");
    page = std::move(second);
  }
  auto key = extract_innertube_key(page);
  if (!key)
    return Error("YouTube's watch page did not carry the expected data \xE2\x80\x94 it may have changed its format.");

  OrderedJson body = OrderedJson::object();
  body["context"] = OrderedJson::object();
  body["context"]["client"] = OrderedJson::object();
  body["context"]["client"]["clientName"] = "ANDROID";
  body["context"]["client"]["clientVersion"] = "20.10.38";
  body["videoId"] = id;
  http::Request player_req;
  player_req.method = "POST";
  player_req.url = "https://" + settings.web_host + "/youtubei/v1/player?key=" + *key;
  player_req.headers.emplace_back("Content-Type", "application/json");
  player_req.body = body.dump();
  auto player_res = client.send(player_req);
  if (!player_res) return Error("Could not reach YouTube's player endpoint: " + player_res.error().message);
  if (player_res->status == 429) return Error(std::string(kRateLimited));
  if (player_res->status < 200 || player_res->status > 299)
    return Error("YouTube's player endpoint returned an unexpected status (" + http::status_text(player_res->status) +
                 ").");
  if (player_res->body_error) return Error("YouTube's player response was unreadable: " + *player_res->body_error);
  auto parsed_player = parse_json_limited(player_res->body);
  if (!parsed_player) return Error("YouTube's player response was unreadable: " + parsed_player.error().message);
  const Json& player = *parsed_player;

  CORVU_TRY(std::vector<CaptionTrack> tracks, parse_caption_tracks(player, id));
  // front() below needs at least one track, and parse_caption_tracks may succeed with none.
  if (tracks.empty()) return Error("Captions are disabled for this video (" + id + ").");
  Transcript t;
  t.video_id = id;
  t.available_languages = list_caption_languages(tracks);
  // Without an English track, the first one listed is taken in whatever language it has.
  const CaptionTrack chosen = find_english_track(tracks).value_or(tracks.front());
  // Both refusals come before the request, so nothing is sent for such a track. The host prefix
  // ends in a slash, so a longer host name that merely begins with web_host does not match.
  if (chosen.url.find("&exp=xpe") != std::string::npos)
    return Error("This video's captions require a proof-of-origin token this flow does not have.");
  // The track address comes from the remote reply: it is fetched only from the service's own host.
  if (!chosen.url.starts_with("https://" + settings.web_host + "/"))
    return Error("The caption track's address is not on YouTube's own https host, so it was not fetched.");
  http::Request track_req;
  track_req.url = chosen.url;
  auto track_res = client.send(track_req);
  if (!track_res) return Error("Could not fetch the caption track: " + track_res.error().message);
  if (track_res->body_error) return Error("The caption track response was unreadable: " + *track_res->body_error);
  // Invalid bytes are replaced before parsing, so the scalar walks work on valid UTF-8.
  auto built = build_transcript_text(parse_timed_text(utf8::lossy(track_res->body)), kTranscriptCap);
  t.language = chosen.name;
  t.language_code = chosen.language_code;
  t.is_generated = chosen.is_generated;
  t.lines = std::move(built.lines);
  t.text = std::move(built.text);
  return t;
}

}  // namespace corvu::actions
