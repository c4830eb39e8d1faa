#include "common/ids.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <random>

namespace corvu {
namespace {

void fill_random(std::array<unsigned char, 16>& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes.size()) {
    // getrandom is missing only on ancient kernels; random_device reads the same source there.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fill_random(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace corvu
