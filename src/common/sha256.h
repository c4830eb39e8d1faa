#pragma once
// SHA-256 digests as lower-case hex, whole or fed in pieces (large files are never held whole).

#include <memory>
#include <string>
#include <string_view>

namespace corvu {

std::string sha256_hex(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the digest could not be started (out of memory); updates are then ignored.
  bool ok() const { return ctx_ != nullptr; }
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace corvu
