/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP interface and writes digests as hex. One context
 * carries the running state: the constructor initialises it, update() may feed it many times and
 * finish() closes it, after which reset() must come before more input. A failed digest call ends
 * in internal_error.
 */
#include "kestro/utils/sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "kestro/utils/error.hpp"

namespace kestro {

namespace {
EVP_MD_CTX* context(const std::unique_ptr<void, Sha256::ContextFree>& ctx) { return static_cast<EVP_MD_CTX*>(ctx.get()); }

// The algorithm fetched once: initialising from the legacy constant fetches
// it again every time, under a lock that threads hashing at once contend for.
const EVP_MD* sha256_algorithm() {
  // Kept for the life of the process, so it is not freed; a null fetch falls back to the legacy
  // constant.
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}
}  // namespace

void Sha256::ContextFree::operator()(void* ctx) const noexcept { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  reset();
}

void Sha256::reset() {
  if (EVP_DigestInit_ex(context(ctx_), sha256_algorithm(), nullptr) != 1) internal_error("failed to initialise SHA-256");
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context(ctx_), bytes.data(), bytes.size()) != 1)
    internal_error("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(context(ctx_), out.data(), &len) != 1 || len != out.size())
    internal_error("SHA-256 finish failed");
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

// Two digits a byte, high half first: 0x0A gives `0a`, so 32 bytes fill the reserved 64.
std::string to_hex(const Sha256Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

bool is_lower_hex_digest(std::string_view text) {
  // Upper-case digits are refused, to match what to_hex writes.
  if (text.size() != 2 * std::tuple_size_v<Sha256Digest>) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace kestro
