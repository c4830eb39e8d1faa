/*
 * Looks up embedded front-end files by key, unpacks them and gathers the script hashes for a page.
 * Both look-ups are binary searches over spans the table does not own, so they work only while
 * those spans are sorted by key. load_asset goes through find, and an unknown key and a damaged
 * stream both come out as nullopt.
 */
#include "config/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace corvu::config {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> AssetTable::load_asset(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(entry->data.size(), 64));
  std::size_t avail_in = entry->data.size();
  const std::uint8_t* next_in = entry->data.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // The buffer doubles whenever it is full: 10 compressed bytes start it at 64, then 128, 256
    // and so on up to kMaxAssetBytes. Breaking out at the limit leaves a non-success result, which
    // becomes nullopt below.
    if (written == out.size()) {
      if (out.size() >= kMaxAssetBytes) break;
      out.resize(std::min(out.size() * 2, kMaxAssetBytes));
    }
    std::size_t avail_out = out.size() - written;
    // Taken afresh on each pass, because resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end also mean damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::vector<HashSource> AssetTable::document_hashes(std::string_view key) const {
  std::vector<HashSource> out(script_hashes.begin(), script_hashes.end());
  auto it = std::lower_bound(documents.begin(), documents.end(), key,
                             [](const DocumentHashes& d, std::string_view k) { return d.key < k; });
  if (it != documents.end() && it->key == key) out.insert(out.end(), it->sources.begin(), it->sources.end());
  return out;
}

}  // namespace corvu::config
